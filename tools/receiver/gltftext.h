// Texts as the glTF takes them: valid UTF-8 only, relative URIs escaped, and the file name of a
// host path.
#ifndef RECEIVER_GLTFTEXT_H
#define RECEIVER_GLTFTEXT_H

#include <filesystem>
#include <string>

namespace receiver {

// Whatever is not valid UTF-8 becomes U+FFFD.
std::string ValidUtf8(const std::string& text);
// The last part of a host path: either separator counts, as the host may be on Windows.
std::string FileNameOf(const std::string& path);
// A relative path as a URI reference: everything but unreserved characters and "/" escaped.
std::string UriOf(const std::filesystem::path& relative);

}  // namespace receiver

#endif  // RECEIVER_GLTFTEXT_H
