// The platform's own lossy UTF-8 / UTF-16 conversions (paths, hook texts): an invalid sequence
// becomes U+FFFD instead of failing.
#include <cstdint>
#include <string>

#include "platform.h"

namespace platform {
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Each following byte carries six bits under the mark 10. For example U+20AC becomes E2 82 AC.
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

std::string NarrowLossy(const U16* text) {
  std::string out;
  if (text == nullptr)
    return out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    // Looking one unit ahead stays inside the text: at worst that unit is the NUL, which is no low
    // surrogate.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    platform::AppendUtf8(out, c);
  }
  return out;
}

U16String WidenLossy(const char* text) {
  U16String out;
  if (text == nullptr)
    return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    std::uint32_t c = *p;
    // The leading bits of the first byte tell how many bytes follow; -1 marks a byte that cannot
    // start a sequence, such as a stray 0x80.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      out += static_cast<U16>(0xFFFD);
      ++p;
      continue;
    }
    // Strips the length mark: the mask is 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes.
    c = extra == 0 ? c : c & (0x3F >> extra);
    int i = 1;
    // The NUL is not a continuation byte, so a sequence cut off by the end of the text stops the
    // loop there.
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i)
      c = (c << 6) | (p[i] & 0x3F);
    if (i <= extra || c > 0x10FFFF) {
      out += static_cast<U16>(0xFFFD);
      // Skips only the bytes accepted so far: E2 82 41 yields one U+FFFD, and the 41 is then read
      // as the letter A.
      p += i;
      continue;
    }
    p += i;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<U16>(0xD800 + (c >> 10));
      out += static_cast<U16>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<U16>(c);
    }
  }
  return out;
}
}  // namespace platform
