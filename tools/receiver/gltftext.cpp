#include "gltftext.h"

#include <cctype>
#include <cstdint>

#include "utfcodec.h"

namespace receiver {

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const rzutf::Decoded c = rzutf::DecodeUtf8(bytes + i, text.size() - i);
    if (c.valid) {
      out.append(text, i, c.units);
      i += c.units;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UriOf(const std::filesystem::path& relative) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (char c : relative.generic_u8string()) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      uri += '%';
      // High half first: a space, byte 0x20, becomes %20.
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  return uri;
}

}  // namespace receiver
