/*
 * Converts text strictly between UTF-16 and UTF-8 and upper-cases it for name comparison. The
 * UTF-8 readers step through a string with DecodeUtf8, which moves the position forward only when
 * it accepts a character; AppendUtf8 writes characters back out. The converters clear their output
 * first and stop at the first malformed sequence, whereas FoldCase carries on past it. The only
 * shared state is the locale, created on first need by FoldingLocale.
 */
#include "host/registry/text_encoding.h"

#include <locale.h>
#include <wctype.h>

namespace host {
namespace {

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one character at `*pos`; false on a malformed sequence.
bool DecodeUtf8(std::string_view text, size_t* pos, char32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t i = *pos;
  unsigned char lead = byte(i);
  size_t extra;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    *c = lead;
    *pos = i + 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    // `minimum` is the smallest value that needs this many bytes. It lets the final check turn
    // down overlong forms: C0 80 decodes to 0, below 0x80.
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // The last continuation byte sits at i + extra, so a sequence cut short by the end of the text
  // fails before anything is read past it.
  if (i + extra >= text.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *c = value;
  *pos = i + 1 + extra;
  return true;
}

// Upper-casing follows the C library's Unicode tables; without a UTF-8 locale only ASCII folds.
locale_t FoldingLocale() {
  // Created once, on the first non-ASCII character, and kept for the life of the process. A failed
  // newlocale leaves 0, which is cached too.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

char32_t UpperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  locale_t locale = FoldingLocale();
  if (locale == static_cast<locale_t>(0)) return c;
  wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
  // A folding that would leave the valid range (it does not, but the table is not ours) is ignored.
  if (upper > 0x10FFFF || (upper >= 0xD800 && upper <= 0xDFFF)) return c;
  return static_cast<char32_t>(upper);
}

}  // namespace

bool Utf16ToUtf8(const WCHAR* text, size_t units, std::string* out) {
  out->clear();
  out->reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units) return false;
      char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Joins the low ten bits of each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8(c, out);
  }
  return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  out->clear();
  out->reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    if (!DecodeUtf8(text, &pos, &c)) return false;
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, which parts into 0x3D and 0x200, so D83D DE00.
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  char32_t c;
  while (pos < text.size())
    if (!DecodeUtf8(text, &pos, &c)) return false;
  return true;
}

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    if (!DecodeUtf8(text, &pos, &c)) {
      // Callers validate first; keep the byte rather than lose it.
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    AppendUtf8(UpperCase(c), &out);
  }
  return out;
}

}  // namespace host
