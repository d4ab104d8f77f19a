// The numbered register-field model shared by the bridge, the configuration memory and the sensors:
// one row per bit field of a register space, a shadow copy of the registers, and batches of field
// writes that go out as one register run.
#pragma once

#include "driver/platform/types.h"

enum class FieldAccess : LONG {
  ReadOnly = 0,
  WriteOnly = 1,
  ReadWrite = 2,
};

// One row of a field table. The 12-byte layout is shared by every field table of the driver.
struct RegisterField {
  USHORT registerAddress;  // kNoRegister marks an empty row
  UCHAR shift;             // lowest bit of the field; only the low 5 bits count
  UCHAR width;             // 1..16 bits
  USHORT value;            // current value, always already masked
  FieldAccess access;
};
ORB_ASSERT_SIZE(RegisterField, 12);

constexpr USHORT kNoRegister = 0xFFFF;

inline bool FieldIsReadable(const RegisterField& field) {
  return field.access == FieldAccess::ReadOnly || field.access == FieldAccess::ReadWrite;
}

inline bool FieldIsWritable(const RegisterField& field) {
  return field.access == FieldAccess::WriteOnly || field.access == FieldAccess::ReadWrite;
}

inline USHORT FieldMask(const RegisterField& field) { return (USHORT)((1UL << field.width) - 1); }

// Sets the field and merges it into its shadow register (16-bit arithmetic). A row whose register
// lies outside the shadow only keeps the value.
void SetFieldValue(RegisterField& field, USHORT* shadow, ULONG registerCount, USHORT value);

// Takes the field's bits from a register byte as received (or as the caller wants it written) and
// merges them into the shadow.
void TakeFieldFromByte(RegisterField& field, USHORT* shadow, ULONG registerCount, USHORT byte);

// A batch of field writes built on the caller's stack and sent as one register run.
struct FieldListEntry {
  ULONG field;
  USHORT value;
};

class FieldList {
 public:
  static constexpr ULONG kCapacity = 512;

  FieldList() : count(0) {}
  void Clear() { count = 0; }
  // Appends one entry; once kCapacity entries are held it refuses and leaves the list as it was.
  bool Add(ULONG field, USHORT value);
  ULONG Count() const { return count; }
  const FieldListEntry& Entry(ULONG index) const { return entries[index]; }

 private:
  ULONG count;
  FieldListEntry entries[kCapacity];
};

// ---------------------------------------------------------------- building field tables
// A register map is written as groups: one group is one field in each of the registers
// firstRegister, firstRegister + step, ... lastRegister, at bits highBit..lowBit. The field of
// register r is numbered firstField + (r - firstRegister), so a map whose even and odd registers
// carry different bits is written as two interleaved groups with step 2.
struct FieldGroup {
  USHORT firstRegister;
  USHORT lastRegister;
  USHORT step;
  UCHAR highBit;
  UCHAR lowBit;
  FieldAccess access;
  ULONG firstField;
};

template <ULONG N>
struct FieldTable {
  RegisterField rows[N];
};

// Expands the groups into a table of N rows, every value 0. Rows no group fills stay empty.
template <ULONG N, size_t G>
constexpr FieldTable<N> BuildFieldTable(const FieldGroup (&groups)[G]) {
  FieldTable<N> table{};
  for (ULONG i = 0; i < N; ++i) table.rows[i] = RegisterField{kNoRegister, 0, 0, 0, FieldAccess::ReadWrite};
  for (size_t g = 0; g < G; ++g) {
    const FieldGroup& group = groups[g];
    for (ULONG r = group.firstRegister; r <= group.lastRegister; r += group.step) {
      const ULONG number = group.firstField + (r - group.firstRegister);
      if (number < N)
        table.rows[number] = RegisterField{(USHORT)r, group.lowBit, (UCHAR)(group.highBit - group.lowBit + 1), 0,
                                           group.access};
    }
  }
  return table;
}

// True when the groups fill each of the N rows exactly once, every field fits its register and the
// register space, fields of one register do not overlap, and the numbering runs in register order,
// lowest bits first: the properties a reader checks against the register map.
template <ULONG N, size_t G>
constexpr bool FieldTableIsSound(const FieldGroup (&groups)[G], ULONG registerCount, ULONG registerBits) {
  bool filled[N] = {};
  for (size_t g = 0; g < G; ++g) {
    const FieldGroup& group = groups[g];
    if (group.step == 0 || group.lastRegister < group.firstRegister) return false;
    if ((group.lastRegister - group.firstRegister) % group.step != 0) return false;
    if (group.highBit < group.lowBit || group.highBit >= registerBits) return false;
    if (group.lastRegister >= registerCount) return false;
    for (ULONG r = group.firstRegister; r <= group.lastRegister; r += group.step) {
      const ULONG number = group.firstField + (r - group.firstRegister);
      if (number >= N || filled[number]) return false;
      filled[number] = true;
    }
  }
  for (ULONG i = 0; i < N; ++i)
    if (!filled[i]) return false;
  const FieldTable<N> table = BuildFieldTable<N>(groups);
  for (ULONG i = 1; i < N; ++i) {
    const RegisterField& previous = table.rows[i - 1];
    const RegisterField& row = table.rows[i];
    if (row.registerAddress < previous.registerAddress) return false;
    if (row.registerAddress == previous.registerAddress && row.shift < previous.shift + previous.width) return false;
  }
  return true;
}
