// Building registry paths and value names in fixed wide-character buffers. A text that does not fit
// is never cut short silently: the builder remembers the overflow and the caller refuses the result.
#pragma once

#include "driver/platform/types.h"

class WideText {
 public:
  // `capacity` counts characters including the terminator.
  WideText(WCHAR* buffer, ULONG capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = 0;
  }

  WideText& Append(PCWSTR text) {
    for (; text != nullptr && *text != 0; ++text) Put(*text);
    return *this;
  }

  // Appends `count` characters that need not be terminated.
  WideText& Append(PCWSTR text, ULONG count) {
    for (ULONG i = 0; i < count && text[i] != 0; ++i) Put(text[i]);
    return *this;
  }

  // Decimal digits, padded with zeros to at least `minDigits` ("%04d" is minDigits 4).
  WideText& AppendDecimal(ULONG value, ULONG minDigits = 1) {
    WCHAR digits[10];
    ULONG count = 0;
    do {
      digits[count++] = static_cast<WCHAR>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (ULONG pad = count; pad < minDigits; ++pad) Put('0');
    while (count > 0) Put(digits[--count]);
    return *this;
  }

  bool Overflowed() const { return overflow_; }
  ULONG Length() const { return length_; }  // characters, without the terminator
  PCWSTR Text() const { return buffer_; }

 private:
  void Put(WCHAR c) {
    if (length_ + 1 >= capacity_) {
      overflow_ = true;
      return;
    }
    buffer_[length_++] = c;
    buffer_[length_] = 0;
  }

  WCHAR* buffer_;
  ULONG capacity_;
  ULONG length_ = 0;
  bool overflow_ = false;
};

inline ULONG WideLength(PCWSTR text) {
  ULONG n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
}
