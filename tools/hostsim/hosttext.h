// Text, paths and identifiers as the host hands them to the library: UTF-16 names and paths, GUID
// texts, 64-bit times.
#ifndef HOSTSIM_HOSTTEXT_H
#define HOSTSIM_HOSTTEXT_H

#include "RaZuzozEderad.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace hostsim {

using U16String = std::basic_string<RaZuzozEderad_U16>;

// UTF-8 to the library's UTF-16; an invalid sequence becomes U+FFFD.
U16String ToU16(const std::string& utf8);
// The library's UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string FromU16(const RaZuzozEderad_U16* text);

// A path from UTF-8 text, and back; std::filesystem opens it with the wide calls on Windows.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// The absolute form of a path in the host's own notation: backslashes on Windows.
std::string HostPath(const std::filesystem::path& path);

// 64-bit FNV-1a, continued from `seed`.
constexpr std::uint64_t kHashSeed = 0xcbf29ce484222325ULL;
std::uint64_t Hash(const void* data, std::size_t size, std::uint64_t seed = kHashSeed);
std::uint64_t Hash(const std::string& text, std::uint64_t seed = kHashSeed);

// A stable GUID text (8-4-4-4-12, upper case) named by `key`: the same key always gives the same
// GUID, across runs and machines.
std::string GuidFromKey(const std::string& key);
// The all-zero GUID, which the library reads as "none".
extern const char kNullGuid[];
// True for the 36-character 8-4-4-4-12 hexadecimal form.
bool IsGuidText(const std::string& text);
std::string UpperCase(std::string text);

// A modified time standing for some content: any change of the content gives another time. Kept
// below 2^48 so that every reader of the receiver's files sees it exactly.
std::uint64_t TimeFromHash(std::uint64_t hash);

}  // namespace hostsim

#endif  // HOSTSIM_HOSTTEXT_H
