/*
 * Turns the place a stored node keeps into a mesh again: the pack's file is opened once per
 * MeshFiles, sought to the mesh's first byte, and read by one of two readers. The lists form is
 * copied straight into the mesh's vectors; the other passes through rzwire::DecodeMesh in pieces.
 * Either way the bytes must be used up exactly, so a length that does not fit the content is a
 * failure. The streams in m_files are shared by later calls, so one that Open returned is good
 * only until the next call for the same pack moves it.
 */
#include "meshfiles.h"

#include <algorithm>
#include <vector>

#include "nofollowpaths.h"
#include "wire/bytes.h"
#include "wire/scene.h"

namespace receiver {

namespace fs = std::filesystem;

namespace {

// Reads one mesh in its lists form (MeshForm::kLists) of at most `left` bytes.
class ListsReader {
 public:
  ListsReader(std::istream& in, std::uint64_t length) : m_in(in), m_left(length) {}

  bool Read(rzwire::Mesh& mesh) {
    std::uint32_t count = 0;
    if (!Value(mesh.faceMode) || !Array(mesh.points) || !Array(mesh.faces) || !Value(count))
      return false;
    // A channel takes at least 12 bytes (a number and the counts of two lists), so with 120 bytes
    // left a count of 11 is refused before resize makes room for it.
    if (count > m_left / 12)
      return false;
    mesh.uvwChannels.resize(count);
    for (rzwire::UvwChannel& channel : mesh.uvwChannels) {
      if (!Value(channel.mapChannel) || !Array(channel.faces) || !Array(channel.points))
        return false;
    }
    if (!Value(count) || count > m_left / 12)
      return false;
    mesh.normalChannels.resize(count);
    for (rzwire::NormalChannel& channel : mesh.normalChannels) {
      if (!Value(channel.smoothingGroups) || !Array(channel.faces) || !Array(channel.vectors))
        return false;
    }
    return m_left == 0;
  }

 private:
  bool Bytes(void* into, std::uint64_t size) {
    if (size > m_left)
      return false;
    m_in.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    m_left -= size;
    return static_cast<std::uint64_t>(m_in.gcount()) == size;
  }
  template <typename T>
  bool Value(T& value) {
    // The bytes are taken as they lie in memory, so the file must have been written in this
    // machine's byte order.
    return Bytes(&value, sizeof value);
  }
  template <typename T>
  bool Array(std::vector<T>& values) {
    std::uint32_t count = 0;
    // Divided rather than multiplied, so that no count can overflow the check: with 30 bytes left,
    // a list of 12-byte elements may hold 2.
    if (!Value(count) || count > m_left / sizeof(T))
      return false;
    values.resize(count);
    return Bytes(values.data(), std::uint64_t{count} * sizeof(T));
  }

  std::istream& m_in;
  std::uint64_t m_left;
};

// A mesh's bytes in a mesh file as the pieces of a block, read a stretch at a time.
class FilePieces : public rzwire::ReaderPieces {
 public:
  FilePieces(std::istream& in, std::uint64_t length) : m_in(in), m_left(length), m_piece(64u << 10) {}

  bool Next(const std::uint8_t*& data, std::size_t& size) override {
    if (m_left == 0)
      return false;
    // 150,000 bytes come as 65,536, 65,536 and 18,928; each piece overwrites the one before, so
    // data holds only until the next call.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_piece.size()));
    m_in.read(reinterpret_cast<char*>(m_piece.data()), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(m_in.gcount()) != want)
      return false;
    m_left -= want;
    data = m_piece.data();
    size = want;
    return true;
  }

 private:
  std::istream& m_in;
  std::uint64_t m_left;
  std::vector<std::uint8_t> m_piece;
};

}  // namespace

bool ReadMeshBytes(std::istream& in, std::uint64_t length, MeshForm form, rzwire::Mesh& mesh) {
  if (form == MeshForm::kLists)
    return ListsReader(in, length).Read(mesh);
  FilePieces pieces(in, length);
  rzwire::Reader reader(pieces, length);
  std::string problem;
  // The decoder's own problem is dropped here; MeshFiles::Read words one that names the node and
  // the file.
  return rzwire::DecodeMesh(reader, mesh, problem) && reader.AtEnd();
}

std::ifstream* MeshFiles::Open(const MeshPlace& place, std::string& problem) {
  std::unique_ptr<std::ifstream>& file = m_files[place.pack];
  if (!file) {
    file.reset(new std::ifstream);
    OpenNoFollow(m_folder / MeshFileName(place.pack), *file);
  }
  // The last read may have left the stream failed, and a failed stream does not seek. A file that
  // could not be opened stays in the map and fails again at this seek.
  file->clear();
  file->seekg(static_cast<std::streamoff>(place.offset));
  if (!*file) {
    problem = "cannot read " + (m_folder / MeshFileName(place.pack)).u8string();
    return nullptr;
  }
  return file.get();
}

bool MeshFiles::Read(const StoredNode& node, rzwire::Mesh& mesh, std::string& problem) {
  if (node.meshPlace.pack == 0) {
    mesh = node.mesh;
    return true;
  }
  std::ifstream* in = Open(node.meshPlace, problem);
  if (in == nullptr)
    return false;
  if (!ReadMeshBytes(*in, node.meshPlace.length, node.meshPlace.form, mesh)) {
    problem = "the mesh of node " + std::to_string(node.id) + " cannot be read from " +
              MeshFileName(node.meshPlace.pack);
    return false;
  }
  return true;
}

bool MeshFiles::FaceCount(const StoredNode& node, std::uint64_t& faces, std::string& problem) {
  if (node.meshPlace.pack == 0) {
    faces = node.mesh.faces.size();
    return true;
  }
  std::ifstream* in = Open(node.meshPlace, problem);
  if (in == nullptr)
    return false;
  // faceMode, the point count, the points, the face count: the head of either form.
  std::uint32_t head[2] = {0, 0};
  std::uint32_t count = 0;
  in->read(reinterpret_cast<char*>(head), sizeof head);
  // With 8 points the face count lies at byte 8 + 96 = 104, so the mesh must be at least 108 bytes
  // long.
  in->seekg(std::streamoff{12} * head[1], std::ios::cur);
  in->read(reinterpret_cast<char*>(&count), sizeof count);
  // The skip may have led past this mesh into the bytes after it, where the read can still
  // succeed, so the point count is held against the mesh's own length before the face count is
  // used.
  if (!*in || 12 + std::uint64_t{12} * head[1] > node.meshPlace.length) {
    problem = "the mesh of node " + std::to_string(node.id) + " cannot be read from " +
              MeshFileName(node.meshPlace.pack);
    return false;
  }
  faces = count;
  return true;
}

bool ReadStoredMesh(const std::string& documentFolder, const StoredNode& node, rzwire::Mesh& mesh,
                    std::string& problem) {
  MeshFiles files(fs::u8path(documentFolder) / kMeshesFolder);
  return files.Read(node, mesh, problem);
}

bool ReadStoredMeshes(const std::string& documentFolder, StoredDocument& document, std::string& problem) {
  MeshFiles files(fs::u8path(documentFolder) / kMeshesFolder);
  for (auto& entry : document.nodes) {
    StoredNode& node = entry.second;
    // A mesh in pack 0 is in its node already. On failure the nodes before this one keep the
    // meshes read so far.
    if (node.kind == ObjectKind::kMesh && node.meshPlace.pack != 0 && !files.Read(node, node.mesh, problem))
      return false;
  }
  return true;
}

}  // namespace receiver
