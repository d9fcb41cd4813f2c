#include "viewrequest.h"

#include <vector>

namespace receiver {

namespace {

constexpr const char* kDocumentsPrefix = "/documents/";
// Deeper than any file the glTF export writes (scene.gltf, a buffer, images/NAME, textures/NAME).
constexpr std::size_t kMaxFileParts = 4;
constexpr std::size_t kMaxPathLength = 2048;

bool IsDocumentKey(const std::string& text) {
  if (text.size() != 16)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

// A part of a path that names a file or folder below the one it is in, and nothing else: no
// parent or current folder, no Windows separator, drive or stream colon, no control character.
bool IsPlainPart(const std::string& part) {
  if (part.empty() || part == "." || part == "..")
    return false;
  for (char c : part) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\' || c == ':')
      return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos)
      return parts;
    start = slash + 1;
  }
}

}  // namespace

bool IsPageAsset(const std::string& name) {
  return name == "index.html" || name == "view.js" || name == "view.css";
}

ViewRequest ReadViewRequest(const std::string& path) {
  ViewRequest request;
  if (path.empty() || path[0] != '/' || path.size() > kMaxPathLength) {
    request.kind = ViewRequestKind::kBad;
    return request;
  }
  const std::vector<std::string> parts = Split(path.substr(1));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // An empty part is only the "" of "/" itself, or a trailing slash (a folder: never served).
    const bool empty = parts[i].empty();
    if (!empty && !IsPlainPart(parts[i])) {
      request.kind = ViewRequestKind::kBad;
      return request;
    }
    if (empty && !(i + 1 == parts.size()))
      return request;  // "//": no such path
  }
  if (path == "/") {
    request.kind = ViewRequestKind::kAsset;
    request.asset = "index.html";
    return request;
  }
  if (parts.size() == 1 && IsPageAsset(parts[0]) && parts[0] != "index.html") {
    request.kind = ViewRequestKind::kAsset;
    request.asset = parts[0];
    return request;
  }
  if (path == "/events") {
    request.kind = ViewRequestKind::kEvents;
    return request;
  }
  if (path.compare(0, std::string(kDocumentsPrefix).size(), kDocumentsPrefix) != 0 || parts.size() < 3 ||
      parts.size() > 2 + kMaxFileParts || !IsDocumentKey(parts[1]) || parts.back().empty()) {
    return request;
  }
  request.kind = ViewRequestKind::kDocument;
  request.key = parts[1];
  for (std::size_t i = 2; i < parts.size(); ++i)
    request.file += (i > 2 ? "/" : "") + parts[i];
  return request;
}

}  // namespace receiver
