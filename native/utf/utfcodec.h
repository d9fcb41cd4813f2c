// UTF-8 and UTF-16, one character at a time: the one codec of the library, the stand-ins, the
// receiver and hostsim. It says what is well-formed; what becomes of what is not (a failure, or
// U+FFFD in its place) is each caller's own choice. Header-only and on the standard library
// alone, so that every part may use it without depending on another.
//
// The tests compute their expected texts with a codec of their own (tests/support/hosttext.cpp),
// so that a fault here cannot hide in the expectation too.
#ifndef RZ_UTFCODEC_H
#define RZ_UTFCODEC_H

#include <cstddef>
#include <cstdint>

namespace rzutf {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// One character read: its code point and the bytes or units it took. An ill-formed one has
// valid false and U+FFFD as its code point; then `units` counts what belongs to it: in UTF-8 the
// lead byte and the continuation bytes up to the first missing one, in UTF-16 the lone surrogate.
struct Decoded {
  char32_t codePoint;
  std::size_t units;
  bool valid;
};

// The UTF-8 character at bytes[0], which has `available` bytes (at least one). Ill-formed: a
// continuation byte or F8 to FF as its lead, a sequence cut short, an overlong form (C0 and C1
// leads among them), an encoded surrogate, a code point beyond U+10FFFF. A NUL is no
// continuation byte, so a NUL-terminated text may pass SIZE_MAX as `available`.
inline Decoded DecodeUtf8(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80)
    return {lead, 1, true};
  std::size_t length;
  char32_t minimum, value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available || (bytes[i] & 0xC0) != 0x80)
      return {kReplacement, i, false};
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  if (value < minimum || value > kMaxCodePoint || IsSurrogate(value))
    return {kReplacement, length, false};
  return {value, length, true};
}

// The UTF-16 character that starts with `unit`, followed by `next` (0 at the end of the text):
// a surrogate pair, or one unit. Both are 16-bit values (cast a signed wchar_t first). A
// surrogate that is not part of a pair is ill-formed.
constexpr Decoded DecodeUtf16(char32_t unit, char32_t next) {
  if (!IsSurrogate(unit))
    return {unit, 1, true};
  if (IsHighSurrogate(unit) && IsLowSurrogate(next))
    return {0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 2, true};
  return {kReplacement, 1, false};
}

// The UTF-8 form of a code point of two bytes or more; AppendUtf8 below is the one to call.
template <class Bytes>
void AppendUtf8Sequence(Bytes& out, char32_t c) {
  using Byte = typename Bytes::value_type;
  if (c < 0x800) {
    out += static_cast<Byte>(0xC0 | (c >> 6));
    out += static_cast<Byte>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<Byte>(0xE0 | (c >> 12));
    out += static_cast<Byte>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<Byte>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<Byte>(0xF0 | (c >> 18));
    out += static_cast<Byte>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<Byte>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<Byte>(0x80 | (c & 0x3F));
  }
}

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate) to a string of char.
// Kept small, so that the compiler puts the ASCII case in the caller's loop.
template <class Bytes>
void AppendUtf8(Bytes& out, char32_t c) {
  if (c < 0x80)
    out += static_cast<typename Bytes::value_type>(c);
  else
    AppendUtf8Sequence(out, c);
}

// Appends the UTF-16 form of a code point (at most U+10FFFF, no surrogate) to a string of 16-bit
// units (char16_t, or wchar_t on Windows).
template <class Units>
void AppendUtf16(Units& out, char32_t c) {
  using Unit = typename Units::value_type;
  if (c < 0x10000) {
    out += static_cast<Unit>(c);
  } else {
    c -= 0x10000;
    out += static_cast<Unit>(0xD800 + (c >> 10));
    out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace rzutf

#endif  // RZ_UTFCODEC_H
