// The platform's own lossy UTF-8 / UTF-16 conversions (paths, hook texts): an ill-formed
// sequence becomes U+FFFD instead of failing.
#include <cstdint>
#include <string>

#include "platform.h"
#include "utfcodec.h"

namespace platform {
std::string NarrowLossy(const U16* text) {
  std::string out;
  if (text == nullptr)
    return out;
  for (std::size_t i = 0; text[i] != 0;) {
    const rzutf::Decoded c =
        rzutf::DecodeUtf16(static_cast<std::uint16_t>(text[i]), static_cast<std::uint16_t>(text[i + 1]));
    rzutf::AppendUtf8(out, c.codePoint);
    i += c.units;
  }
  return out;
}

U16String WidenLossy(const char* text) {
  U16String out;
  if (text == nullptr)
    return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const rzutf::Decoded c = rzutf::DecodeUtf8(p, SIZE_MAX);
    rzutf::AppendUtf16(out, c.codePoint);
    p += c.units;
  }
  return out;
}
}  // namespace platform
