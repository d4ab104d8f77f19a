/*
 * Keeps a field's value and its register's shadow in step, and queues field writes in a list of
 * fixed capacity. It works in memory only.
 */
#include "driver/bridge/register_field.h"

void SetFieldValue(RegisterField& field, USHORT* shadow, ULONG registerCount, USHORT value) {
  const ULONG mask = FieldMask(field);
  const ULONG shift = field.shift & 0x1F;
  field.value = (USHORT)(value & mask);
  if (field.registerAddress >= registerCount) return;
  USHORT& cell = shadow[field.registerAddress];
  // Clears and refills this field's bits only; fields sharing the register keep theirs.
  cell = (USHORT)(((ULONG)field.value << shift) | (cell & ~(mask << shift)));
}

void TakeFieldFromByte(RegisterField& field, USHORT* shadow, ULONG registerCount, USHORT byte) {
  const ULONG shift = field.shift & 0x1F;
  SetFieldValue(field, shadow, registerCount, (USHORT)(((ULONG)byte >> shift) & FieldMask(field)));
}

bool FieldList::Add(ULONG field, USHORT value) {
  if (count >= kCapacity) return false;
  entries[count].field = field;
  entries[count].value = value;
  ++count;
  return true;
}
