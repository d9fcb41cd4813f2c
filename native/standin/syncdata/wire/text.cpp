#include "wire/text.h"

#include <cstdint>

#include "utfcodec.h"

namespace rzwire {

std::size_t Utf8PrefixLength(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text.size();
  // Back over continuation bytes to the start of the character that does not fit.
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80 && maxBytes - end < 3)
    --end;
  return end;
}

std::size_t Utf16PrefixLength(const std::u16string& text, std::size_t maxUnits) {
  if (text.size() <= maxUnits)
    return text.size();
  char16_t next = text[maxUnits];
  bool partsPair = maxUnits > 0 && rzutf::IsLowSurrogate(next) && rzutf::IsHighSurrogate(text[maxUnits - 1]);
  return partsPair ? maxUnits - 1 : maxUnits;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

void Utf16ToUtf8(const std::u16string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (rzutf::IsSurrogate(c)) {
      const rzutf::Decoded pair = rzutf::DecodeUtf16(c, i + 1 < text.size() ? text[i + 1] : 0);
      c = pair.codePoint;
      i += pair.units - 1;
    }
    rzutf::AppendUtf8(out, c);
  }
}

// An ill-formed sequence gives one U+FFFD for its lead byte alone; the bytes after it are read
// afresh.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const rzutf::Decoded c = rzutf::DecodeUtf8(bytes + i, text.size() - i);
    rzutf::AppendUtf16(out, c.codePoint);
    i += c.valid ? c.units : 1;
  }
  return out;
}

}  // namespace rzwire
