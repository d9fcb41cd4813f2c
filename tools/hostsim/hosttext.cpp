/*
 * Converts between the host's UTF-8 strings and the library's UTF-16, and derives stable
 * identifiers from text and content by hashing. The path functions go through the same two
 * converters on Windows and use the narrow text as it is elsewhere. Both Hash overloads chain
 * through their seed, and GuidFromKey builds on them with a further mix, while TimeFromHash cuts a
 * finished hash down to a time. No function keeps state between calls.
 */
#include "hosttext.h"

#include <cctype>
#include <cstdio>

#include "utfcodec.h"

namespace hostsim {

const char kNullGuid[] = "00000000-0000-0000-0000-000000000000";

U16String ToU16(const std::string& utf8) {
  U16String out;
  out.reserve(utf8.size());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    const rzutf::Decoded c = rzutf::DecodeUtf8(bytes + i, utf8.size() - i);
    rzutf::AppendUtf16(out, c.codePoint);
    i += c.units;
  }
  return out;
}

std::string FromU16(const RaZuzozEderad_U16* text) {
  std::string out;
  if (text == nullptr)
    return out;
  // Reading text[i + 1] stays in bounds: text[i] is not zero here, so the terminator comes at i +
  // 1 at the earliest.
  for (std::size_t i = 0; text[i] != 0;) {
    const rzutf::Decoded c =
        rzutf::DecodeUtf16(static_cast<char16_t>(text[i]), static_cast<char16_t>(text[i + 1]));
    rzutf::AppendUtf8(out, c.codePoint);
    i += c.units;
  }
  return out;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
  const U16String wide = ToU16(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::wstring wide = path.wstring();
  return FromU16(wide.c_str());
#else
  return path.string();
#endif
}

std::string HostPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error)
    absolute = path;
  // lexically_normal works on the text alone: a/../b becomes b without a look at the disk, so the
  // path need not exist and links are not resolved.
  return PathToUtf8(absolute.lexically_normal().make_preferred());
}

std::uint64_t Hash(const void* data, std::size_t size, std::uint64_t seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t hash = seed;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t Hash(const std::string& text, std::uint64_t seed) {
  // The length goes in first so that "ab"+"c" and "a"+"bc" differ when hashes are chained.
  const std::uint64_t size = text.size();
  return Hash(text.data(), text.size(), Hash(&size, sizeof size, seed));
}

std::string GuidFromKey(const std::string& key) {
  // FNV-1a alone leaves keys that differ in their last character with GUIDs that differ in a few
  // digits; a final mix spreads every input bit over the whole value.
  const auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  };
  std::uint64_t high = mix(Hash(key, Hash(std::string("hostsim guid high"))));
  std::uint64_t low = mix(Hash(key, Hash(std::string("hostsim guid low"))));
  // Shaped like a name-based GUID: version 5, RFC 4122 variant.
  high = (high & ~0xF000ULL) | 0x5000ULL;
  // Only the top two bits change, to 10, so a top byte of FF becomes BF and the fourth group
  // starts with 8, 9, A or B.
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

// Lower case passes too, and so does the null GUID, since the version and variant digits are not
// looked at.
bool IsGuidText(const std::string& text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::uint64_t TimeFromHash(std::uint64_t hash) {
  // The top 16 bits are folded into the low 16 so that they still count after the mask. Hash
  // 0x0001000000000001 folds to 0x0001000000000000, masks to 0 and is returned as 1, which leaves
  // 0 free to mark an unconfirmed object.
  const std::uint64_t time = (hash ^ (hash >> 48)) & 0xFFFFFFFFFFFFULL;
  return time == 0 ? 1 : time;
}

}  // namespace hostsim
