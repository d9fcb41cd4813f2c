/*
 * Turns UTF-16 into UTF-8 by joining surrogate pairs into code points and writing each of them in
 * one to four bytes.
 */
#include "support/hosttext.h"

#include <cstdint>

namespace rztest {
namespace {

// For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void Append(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHigh(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // The bound is checked before the next unit is read, so a high surrogate at the end counts as
    // lone.
    if (IsHigh(unit) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      Append(out, 0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHigh(unit) || IsLow(unit)) {
      Append(out, 0xFFFD);
    } else {
      Append(out, unit);
    }
  }
  return out;
}

// The text must not be null and must end in a zero unit.
std::string Utf8(const RaZuzozEderad_U16* text) {
  return Utf8(std::u16string(reinterpret_cast<const char16_t*>(text)));
}

}  // namespace rztest
