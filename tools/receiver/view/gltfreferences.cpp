/*
 * Parses a glTF file without throwing and takes from it the files it refers to and the name of its
 * root node. ReadGltfReferences fills a local result and hands it over at the end, so the caller's
 * object is untouched on failure. Malformed entries inside a valid JSON object are skipped and do
 * not fail the read.
 */
#include "gltfreferences.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace receiver {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// A URI with a scheme ("data:", "http:") names no file beside the glTF.
bool HasScheme(const std::string& uri) {
  const std::size_t colon = uri.find(':');
  // A colon counts only before the first slash: "data:image/png" has a scheme, "images/a:b.png"
  // has none. The text is still encoded here, so "a%3Ab.bin" counts as a file.
  return colon != std::string::npos && uri.find('/') > colon;
}

void AddFiles(const nlohmann::json& gltf, const char* member, std::set<std::string>& files) {
  const auto list = gltf.find(member);
  if (list == gltf.end() || !list->is_array())
    return;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object())
      continue;
    const auto uri = entry.find("uri");
    if (uri == entry.end() || !uri->is_string())
      continue;
    const std::string& text = uri->get_ref<const std::string&>();
    std::string decoded;
    if (!text.empty() && !HasScheme(text) && PercentDecode(text, decoded))
      files.insert(decoded);
  }
}

// Follows the chosen scene, or scene 0 when none is given, to its first root node. Each index is
// checked against its array before use, because indexing a const JSON array out of range is
// undefined.
std::string RootName(const nlohmann::json& gltf) {
  const auto scenes = gltf.find("scenes");
  const auto nodes = gltf.find("nodes");
  if (scenes == gltf.end() || !scenes->is_array() || nodes == gltf.end() || !nodes->is_array())
    return std::string();
  std::size_t scene = 0;
  const auto chosen = gltf.find("scene");
  if (chosen != gltf.end() && chosen->is_number_unsigned())
    scene = chosen->get<std::size_t>();
  if (scene >= scenes->size() || !(*scenes)[scene].is_object())
    return std::string();
  const auto roots = (*scenes)[scene].find("nodes");
  if (roots == (*scenes)[scene].end() || !roots->is_array() || roots->empty() ||
      !roots->front().is_number_unsigned())
    return std::string();
  const std::size_t root = roots->front().get<std::size_t>();
  if (root >= nodes->size() || !(*nodes)[root].is_object())
    return std::string();
  const auto name = (*nodes)[root].find("name");
  return name != (*nodes)[root].end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

bool PercentDecode(const std::string& text, std::string& decoded) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // In "a%20b" the digits 2 and 0 give 32, a space; "a%2" ends too early and fails. Decoding
      // is a single pass, so "%2541" becomes "%41" and not "A".
      const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
      if (low < 0)
        return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0')
      return false;
    result += c;
  }
  decoded = std::move(result);
  return true;
}

bool ReadGltfReferences(const std::filesystem::path& file, GltfReferences& references) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    return false;
  const nlohmann::json gltf = nlohmann::json::parse(stream, nullptr, false);
  if (gltf.is_discarded() || !gltf.is_object())
    return false;
  GltfReferences read;
  AddFiles(gltf, "buffers", read.files);
  AddFiles(gltf, "images", read.files);
  read.rootName = RootName(gltf);
  references = std::move(read);
  return true;
}

}  // namespace receiver
