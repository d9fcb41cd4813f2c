// The document file: the stored document in the receiver's own binary form, written whole to a
// temporary file and then moved over the old one, so a crash leaves the old or the new file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "store.h"
#include "wire/bytes.h"

namespace receiver {

namespace {

constexpr std::uint32_t kFileMagic = 0x54535A52u;  // "RZST"
constexpr std::uint16_t kFileVersion = 1;
constexpr std::uint32_t kMaxEntries = 1u << 26;

void EncodeNode(const StoredNode& node, rzwire::Writer& writer) {
  writer.U64(node.id);
  writer.U64(node.parentId);
  writer.U64(node.recordParentId);
  writer.U64(node.modifiedTime);
  writer.Text(node.name);
  writer.I32(node.nodeType);
  writer.Text(node.collapseKey);
  writer.U64(node.collapseNumber);
  writer.U32(node.runtimeFlags);
  writer.U8(static_cast<std::uint8_t>(node.kind));
  writer.Bool(node.hasGeometry);
  writer.U32(node.exchange);
  rzwire::EncodeKeys(node.keys, writer);
  switch (node.kind) {
    case ObjectKind::kMesh:
      rzwire::EncodeMesh(node.mesh, writer);
      break;
    case ObjectKind::kCamera:
      rzwire::EncodeCamera(node.camera, writer);
      break;
    case ObjectKind::kInstance:
      writer.Bool(node.hasInstanceSource);
      writer.U64(node.instanceSourceId);
      break;
    default:
      break;
  }
}

bool DecodeNode(rzwire::Reader& reader, StoredNode& node, std::string& problem) {
  std::uint8_t kind = 0;
  reader.U64(node.id);
  reader.U64(node.parentId);
  reader.U64(node.recordParentId);
  reader.U64(node.modifiedTime);
  reader.Text(node.name, rzwire::kMaxTextBytes);
  reader.I32(node.nodeType);
  reader.Text(node.collapseKey, rzwire::kMaxCollapseKeyBytes);
  reader.U64(node.collapseNumber);
  reader.U32(node.runtimeFlags);
  reader.U8(kind);
  reader.Bool(node.hasGeometry);
  reader.U32(node.exchange);
  if (reader.Failed() || kind > static_cast<std::uint8_t>(ObjectKind::kInstance))
    return false;
  node.kind = static_cast<ObjectKind>(kind);
  if (!rzwire::DecodeKeys(reader, node.keys))
    return false;
  switch (node.kind) {
    case ObjectKind::kMesh:
      return rzwire::DecodeMesh(reader, node.mesh, problem);
    case ObjectKind::kCamera:
      return rzwire::DecodeCamera(reader, node.camera);
    case ObjectKind::kInstance:
      return reader.Bool(node.hasInstanceSource) && reader.U64(node.instanceSourceId);
    default:
      return true;
  }
}

}  // namespace

bool SaveDocument(const StoredDocument& document, const std::string& file, std::string& problem) {
  rzwire::Writer writer;
  writer.U32(kFileMagic);
  writer.U16(kFileVersion);
  writer.U64(document.documentId);
  writer.U64(document.documentTime);
  writer.I32(document.collapseMode);
  writer.I32(document.lastSyncMode);
  writer.I32(document.unit);
  writer.F64(document.scale);
  writer.Bool(document.fullUV);
  writer.Text(document.fileName);
  writer.U32(document.exchanges);
  writer.U32(static_cast<std::uint32_t>(document.nodes.size()));
  for (const auto& entry : document.nodes)
    EncodeNode(entry.second, writer);
  writer.U32(static_cast<std::uint32_t>(document.materials.size()));
  for (const auto& entry : document.materials) {
    writer.U64(entry.second.id);
    writer.U64(entry.second.modifiedTime);
    writer.U32(entry.second.exchange);
    rzwire::EncodeMaterial(entry.second.material, writer);
  }

  std::filesystem::path target = std::filesystem::u8path(file);
  std::filesystem::path temporary = target;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(writer.Data().data()),
              static_cast<std::streamsize>(writer.Size()));
    out.close();
    if (!out) {
      problem = "cannot write " + temporary.u8string();
      return false;
    }
  }
  std::error_code error;
#if defined(_WIN32)
  std::filesystem::remove(target, error);  // rename does not replace there
#endif
  std::filesystem::rename(temporary, target, error);
  if (error) {
    problem = "cannot move " + temporary.u8string() + " to " + target.u8string() + ": " + error.message();
    return false;
  }
  return true;
}

bool LoadDocument(const std::string& file, StoredDocument& document, std::string& problem) {
  std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
  if (!in) {
    problem = "cannot open " + file;
    return false;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rzwire::Reader reader(bytes.data(), bytes.size());
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  StoredDocument loaded;
  reader.U32(magic);
  reader.U16(version);
  if (magic != kFileMagic || version != kFileVersion) {
    problem = file + " is no document file of this receiver";
    return false;
  }
  reader.U64(loaded.documentId);
  reader.U64(loaded.documentTime);
  reader.I32(loaded.collapseMode);
  reader.I32(loaded.lastSyncMode);
  reader.I32(loaded.unit);
  reader.F64(loaded.scale);
  reader.Bool(loaded.fullUV);
  reader.Text(loaded.fileName, rzwire::kMaxTextBytes);
  reader.U32(loaded.exchanges);
  std::uint32_t count = 0;
  if (!reader.Count(count, 8, kMaxEntries)) {
    problem = file + " is truncated";
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    StoredNode node;
    if (!DecodeNode(reader, node, problem)) {
      problem = file + ": node " + std::to_string(i) + " is malformed " + problem;
      return false;
    }
    std::uint64_t id = node.id;
    loaded.nodes[id] = std::move(node);
  }
  if (!reader.Count(count, 8, kMaxEntries)) {
    problem = file + " is truncated";
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    StoredMaterial material;
    reader.U64(material.id);
    reader.U64(material.modifiedTime);
    reader.U32(material.exchange);
    if (reader.Failed() || !rzwire::DecodeMaterial(reader, material.material, problem)) {
      problem = file + ": material " + std::to_string(i) + " is malformed";
      return false;
    }
    std::uint64_t id = material.id;
    loaded.materials[id] = std::move(material);
  }
  if (!reader.AtEnd()) {
    problem = file + " has bytes after its end";
    return false;
  }
  document = std::move(loaded);
  return true;
}

}  // namespace receiver
