#include "meshbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "atomicfile.h"
#include "meshfiles.h"
#include "store.h"

namespace receiver {

namespace {

constexpr std::uint32_t kPreferredUvChannel = 1;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
// A corner that takes its face's own normal is never shared with another face.
constexpr std::uint64_t kFaceNormal = std::uint64_t{1} << 32;

bool Finite(const rzwire::Vec3& a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

struct Direction {
  double x = 0, y = 0, z = 0;
};

Direction Minus(const rzwire::Vec3& a, const rzwire::Vec3& b) {
  return {static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y, static_cast<double>(a.z) - b.z};
}

// Whether the vector has a direction (Normalise can make it one unit long).
bool HasDirection(const Direction& a) {
  const double square = a.x * a.x + a.y * a.y + a.z * a.z;
  return square > 1e-60 && std::isfinite(square);
}

Direction Normalised(const Direction& a) {
  const double length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return {a.x / length, a.y / length, a.z / length};
}

// The corners met so far, found by their point: most points have one corner, a few (on a seam
// of texture coordinates or normals) a handful, so a list per point beats a hash table.
class CornerTable {
 public:
  explicit CornerTable(std::size_t points) : m_first(points, kNoIndex) {
    m_next.reserve(points);
    m_uv.reserve(points);
    m_normal.reserve(points);
  }
  // The corner's vertex; isNew when it was made now.
  std::uint32_t Find(std::uint32_t point, std::uint32_t uv, std::uint64_t normal, bool& isNew) {
    for (std::uint32_t v = m_first[point]; v != kNoIndex; v = m_next[v]) {
      if (m_uv[v] == uv && m_normal[v] == normal) {
        isNew = false;
        return v;
      }
    }
    const std::uint32_t vertex = static_cast<std::uint32_t>(m_next.size());
    m_next.push_back(m_first[point]);
    m_uv.push_back(uv);
    m_normal.push_back(normal);
    m_first[point] = vertex;
    isNew = true;
    return vertex;
  }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(m_next.size()); }

 private:
  std::vector<std::uint32_t> m_first;
  std::vector<std::uint32_t> m_next;
  std::vector<std::uint32_t> m_uv;
  std::vector<std::uint64_t> m_normal;
};

// What one face brings to its corners: the points its indices name, its material, and the
// indices of its texture coordinates and normals (null: it has none).
struct FaceCorners {
  const std::uint32_t* points = nullptr;
  std::uint32_t materialId = 0;
  const std::uint32_t* uvs = nullptr;
  const std::uint32_t* normals = nullptr;
};

template <typename T>
struct Span {
  const T* data = nullptr;
  std::size_t count = 0;
};

template <typename T>
Span<T> SpanOf(const std::vector<T>& list) {
  return Span<T>{list.data(), list.size()};
}

// Makes the mesh's vertices, a face at a time in the faces' order: each corner that differs
// from those before it (by its point, texture coordinate and normal) becomes a vertex, written
// to out at once. The same faces asked again, in the same order, find the same vertices and
// make none.
class VertexMaker {
 public:
  // uvs: the texture coordinates, when the mesh has them; normals, when it has a normal channel.
  VertexMaker(Span<rzwire::Vec3> points, const Span<rzwire::Vec3>* uvs, const Span<rzwire::Vec3>* normals,
              OutputFile& out, MeshBuffer& buffer)
      : m_points(points),
        m_uvs(uvs != nullptr ? *uvs : Span<rzwire::Vec3>()),
        m_normals(normals != nullptr ? *normals : Span<rzwire::Vec3>()),
        m_out(out),
        m_buffer(buffer),
        m_corners(points.count) {
    m_buffer.hasNormals = normals != nullptr;
    m_buffer.hasUvs = uvs != nullptr;
  }

  // The face's three vertices; false for a face that draws nothing: an index outside the
  // points, a point that is no number, no area.
  bool Corners(std::size_t f, const FaceCorners& face, std::uint32_t corner[3]) {
    for (int k = 0; k < 3; ++k) {
      if (face.points[k] >= m_points.count || !Finite(m_points.data[face.points[k]]))
        return false;
    }
    const rzwire::Vec3& a = m_points.data[face.points[0]];
    const Direction ab = Minus(m_points.data[face.points[1]], a);
    const Direction ac = Minus(m_points.data[face.points[2]], a);
    // A face without area draws nothing, and has no normal of its own.
    const Direction faceNormal{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z,
                               ab.x * ac.y - ab.y * ac.x};
    if (!HasDirection(faceNormal))
      return false;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t point = face.points[k];
      std::uint32_t uv = kNoIndex;
      if (face.uvs != nullptr && face.uvs[k] < m_uvs.count)
        uv = face.uvs[k];
      std::uint64_t normalKey = 0;
      const rzwire::Vec3* given = nullptr;
      if (m_buffer.hasNormals) {
        normalKey = kFaceNormal + f;
        if (face.normals != nullptr && face.normals[k] < m_normals.count) {
          const rzwire::Vec3& n = m_normals.data[face.normals[k]];
          if (Finite(n) && HasDirection(Direction{n.x, n.y, n.z})) {
            normalKey = face.normals[k];
            given = &n;
          }
        }
      }
      bool isNew = false;
      corner[k] = m_corners.Find(point, uv, normalKey, isNew);
      if (isNew)
        Write(point, uv, given != nullptr ? Direction{given->x, given->y, given->z} : faceNormal);
    }
    return true;
  }
  std::uint32_t Count() const { return m_corners.Count(); }

 private:
  void Write(std::uint32_t point, std::uint32_t uv, const Direction& given) {
    // Made one unit long only for the corners that become vertices.
    const Direction normal = Normalised(given);
    const rzwire::Vec3& p = m_points.data[point];
    float vertex[8];
    std::size_t n = 0;
    vertex[n++] = p.x;
    vertex[n++] = p.y;
    vertex[n++] = p.z;
    if (m_corners.Count() == 1) {
      m_buffer.min[0] = m_buffer.max[0] = p.x;
      m_buffer.min[1] = m_buffer.max[1] = p.y;
      m_buffer.min[2] = m_buffer.max[2] = p.z;
    } else {
      m_buffer.min[0] = std::min(m_buffer.min[0], p.x);
      m_buffer.min[1] = std::min(m_buffer.min[1], p.y);
      m_buffer.min[2] = std::min(m_buffer.min[2], p.z);
      m_buffer.max[0] = std::max(m_buffer.max[0], p.x);
      m_buffer.max[1] = std::max(m_buffer.max[1], p.y);
      m_buffer.max[2] = std::max(m_buffer.max[2], p.z);
    }
    if (m_buffer.hasNormals) {
      vertex[n++] = static_cast<float>(normal.x);
      vertex[n++] = static_cast<float>(normal.y);
      vertex[n++] = static_cast<float>(normal.z);
    }
    if (m_buffer.hasUvs) {
      float u = 0.0f;
      float v = 0.0f;
      if (uv != kNoIndex) {
        const rzwire::Vec3& uvw = m_uvs.data[uv];
        u = std::isfinite(uvw.x) ? uvw.x : 0.0f;
        v = std::isfinite(uvw.y) ? uvw.y : 0.0f;
      }
      // The host's v grows upwards from the image's bottom, glTF's downwards from its top.
      vertex[n++] = u;
      vertex[n++] = 1.0f - v;
    }
    m_out.Write(vertex, n * sizeof(float));
  }

  Span<rzwire::Vec3> m_points;
  Span<rzwire::Vec3> m_uvs;
  Span<rzwire::Vec3> m_normals;
  OutputFile& m_out;
  MeshBuffer& m_buffer;
  CornerTable m_corners;
};

// The texture coordinates a glTF takes of a mesh's channels: map channel 1 where there is one.
template <typename Channel>
std::size_t PreferredUvChannel(const std::vector<Channel>& channels, std::uint32_t Channel::*mapChannel) {
  std::size_t chosen = channels.size();
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (chosen == channels.size() || (channels[c].*mapChannel == kPreferredUvChannel &&
                                      channels[chosen].*mapChannel != kPreferredUvChannel)) {
      chosen = c;
    }
  }
  return chosen;
}

// Writes the index list of one material's faces, 16 or 32 bits an index as the buffer has them.
void WriteIndices(const std::vector<std::uint32_t>& indices, bool shortIndices, OutputFile& out) {
  if (shortIndices) {
    const std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
    out.Write(narrow.data(), narrow.size() * sizeof(std::uint16_t));
  } else {
    out.Write(indices.data(), indices.size() * sizeof(std::uint32_t));
  }
}

// 16-bit indices when they reach: 65535 is the primitive restart value, never an index.
bool ShortIndicesFor(std::uint32_t vertices) {
  return vertices < 0xFFFF;
}

}  // namespace

void AppendMeshBuffer(const rzwire::Mesh& mesh, OutputFile& out, MeshBuffer& buffer) {
  buffer = MeshBuffer();
  buffer.offset = out.Size();
  buffer.doubleSided = mesh.faceMode == 2;
  if (mesh.points.empty() || mesh.faces.empty())
    return;
  const std::size_t uvChannel = PreferredUvChannel(mesh.uvwChannels, &rzwire::UvwChannel::mapChannel);
  const rzwire::UvwChannel* uvs =
      uvChannel < mesh.uvwChannels.size() ? &mesh.uvwChannels[uvChannel] : nullptr;
  const rzwire::NormalChannel* normals = mesh.normalChannels.empty() ? nullptr : &mesh.normalChannels.front();
  const Span<rzwire::Vec3> uvPoints = uvs != nullptr ? SpanOf(uvs->points) : Span<rzwire::Vec3>();
  const Span<rzwire::Vec3> vectors = normals != nullptr ? SpanOf(normals->vectors) : Span<rzwire::Vec3>();
  VertexMaker vertices(SpanOf(mesh.points), uvs != nullptr ? &uvPoints : nullptr,
                       normals != nullptr ? &vectors : nullptr, out, buffer);

  std::map<std::uint32_t, std::vector<std::uint32_t>> indicesByMaterial;
  // Faces of one material mostly follow each other.
  std::uint32_t lastMaterial = 0;
  std::vector<std::uint32_t>* lastIndices = nullptr;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const rzwire::Face& face = mesh.faces[f];
    FaceCorners corners;
    corners.points = face.index;
    corners.materialId = face.materialId;
    if (uvs != nullptr && f < uvs->faces.size())
      corners.uvs = uvs->faces[f].index;
    if (normals != nullptr && f < normals->faces.size() &&
        (normals->faces[f].flags & rzwire::kFaceFlagNoNormals) == 0)
      corners.normals = normals->faces[f].index;
    std::uint32_t corner[3];
    if (!vertices.Corners(f, corners, corner))
      continue;
    if (lastIndices == nullptr || face.materialId != lastMaterial) {
      lastMaterial = face.materialId;
      const bool first = indicesByMaterial.empty();
      lastIndices = &indicesByMaterial[face.materialId];
      // Most meshes have one material: room for all their faces at once.
      if (first)
        lastIndices->reserve(3 * (mesh.faces.size() - f));
    }
    lastIndices->insert(lastIndices->end(), {corner[0], corner[1], corner[2]});
  }
  buffer.vertexCount = vertices.Count();
  buffer.shortIndices = ShortIndicesFor(buffer.vertexCount);
  for (auto& group : indicesByMaterial) {
    out.Align4();
    MeshPrimitive primitive;
    primitive.materialId = group.first;
    primitive.byteOffset = out.Size() - buffer.offset;
    primitive.count = static_cast<std::uint32_t>(group.second.size());
    WriteIndices(group.second, buffer.shortIndices, out);
    std::vector<std::uint32_t>().swap(group.second);
    buffer.primitives.push_back(primitive);
  }
  out.Align4();
  buffer.length = out.Size() - buffer.offset;
}

std::uint64_t MostMeshBufferBytes(std::uint64_t faces) {
  // Position, normal and texture coordinate per vertex and a 32-bit index per corner; up to
  // three bytes of padding per primitive, and each face may start one.
  return 3 * faces * (12 + 12 + 8 + 4) + 3 * (faces + 1);
}

namespace {

// A stretch of a mesh file read front to back through a buffer of its own, so that several
// lists of one mesh can be read side by side from the same file.
class FileCursor {
 public:
  FileCursor(std::istream& in, std::uint64_t at, std::uint64_t end) : m_in(in), m_at(at), m_end(end) {}

  bool Bytes(void* into, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (size > 0) {
      if (m_next == m_filled && !Fill())
        return false;
      const std::size_t take = std::min(size, m_filled - m_next);
      std::memcpy(bytes, m_buffer.data() + m_next, take);
      m_next += take;
      bytes += take;
      size -= take;
    }
    return true;
  }
  template <typename T>
  bool Value(T& value) {
    return Bytes(&value, sizeof value);
  }
  bool Skip(std::uint64_t size) {
    const std::uint64_t held = m_filled - m_next;
    if (size <= held) {
      m_next += static_cast<std::size_t>(size);
      return true;
    }
    if (size - held > m_end - m_at)
      return false;
    m_at += size - held;
    m_next = m_filled = 0;
    return true;
  }
  // Where the next byte read lies in the file.
  std::uint64_t At() const { return m_at - (m_filled - m_next); }

 private:
  static constexpr std::size_t kBufferBytes = 64u << 10;

  bool Fill() {
    if (m_at >= m_end)
      return false;
    if (m_buffer.empty())
      m_buffer.resize(kBufferBytes);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, m_end - m_at));
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(m_at));
    m_in.read(reinterpret_cast<char*>(m_buffer.data()), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(m_in.gcount()) != want)
      return false;
    m_at += want;
    m_next = 0;
    m_filled = want;
    return true;
  }

  std::istream& m_in;
  std::uint64_t m_at;
  const std::uint64_t m_end;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_next = 0;
  std::size_t m_filled = 0;
};

// How a per-face value lies in a mesh's bytes (docs/protocol.md, "Scene"): one value for all
// faces, runs of equal values, or a value each.
struct ValuesPlace {
  std::uint8_t form = 0;
  std::uint32_t value = 0;  // of the one form
  std::uint64_t at = 0;     // of the runs or the values
};

constexpr std::uint8_t kValuesOne = 0;
constexpr std::uint8_t kValuesRuns = 1;
constexpr std::uint8_t kValuesEach = 2;

bool SkipValues(FileCursor& head, std::uint32_t faces, ValuesPlace& place) {
  if (faces == 0)
    return true;
  std::uint32_t count = 0;
  if (!head.Value(place.form))
    return false;
  if (place.form == kValuesOne)
    return head.Value(place.value);
  if (place.form == kValuesRuns) {
    if (!head.Value(count))
      return false;
    place.at = head.At();
    return head.Skip(std::uint64_t{8} * count);
  }
  place.at = head.At();
  return place.form == kValuesEach && head.Skip(std::uint64_t{4} * faces);
}

// A per-face value read face by face, in order.
class FaceValues {
 public:
  FaceValues(std::istream& in, const ValuesPlace& place, std::uint64_t end)
      : m_place(place), m_cursor(in, place.at, end) {}
  bool Next(std::uint32_t& value) {
    if (m_place.form == kValuesOne) {
      value = m_place.value;
      return true;
    }
    if (m_place.form == kValuesEach)
      return m_cursor.Value(value);
    while (m_left == 0) {
      if (!m_cursor.Value(m_left) || !m_cursor.Value(m_value))
        return false;
    }
    --m_left;
    value = m_value;
    return true;
  }

 private:
  ValuesPlace m_place;
  FileCursor m_cursor;
  std::uint32_t m_left = 0;
  std::uint32_t m_value = 0;
};

// Face indices in the fewest bytes that hold them, read three at a time.
class FaceIndices {
 public:
  FaceIndices(std::istream& in, std::uint8_t width, std::uint64_t at, std::uint64_t end)
      : m_width(width), m_cursor(in, at, end) {}
  bool Next(std::uint32_t index[3]) {
    std::uint8_t bytes[12];
    if (!m_cursor.Bytes(bytes, 3u * m_width))
      return false;
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint32_t value = 0;
      for (std::size_t b = 0; b < m_width; ++b)
        value |= std::uint32_t{bytes[k * m_width + b]} << (8 * b);
      index[k] = value;
    }
    return true;
  }

 private:
  std::size_t m_width;
  FileCursor m_cursor;
};

// A channel of a stored mesh: its points and where its per-face parts lie.
struct ChannelPlace {
  std::uint32_t value = 0;  // the map channel, or the smoothing groups
  std::uint32_t points = 0;
  std::uint64_t pointsAt = 0;
  ValuesPlace flags;
  std::uint8_t width = 0;  // 0: the mesh's own face indices
  std::uint64_t indicesAt = 0;
};

// Where each part of a mesh in its scene form lies in its file, read from its head and the
// counts between its lists.
struct MeshLayout {
  std::int32_t faceMode = 1;
  std::uint32_t points = 0;
  std::uint64_t pointsAt = 0;
  std::uint32_t faces = 0;
  std::uint8_t width = 0;
  std::uint64_t indicesAt = 0;
  ValuesPlace materials;
  std::vector<ChannelPlace> uvwChannels;
  std::vector<ChannelPlace> normalChannels;

  bool Read(FileCursor& head) {
    ValuesPlace skipped;
    if (!head.Value(faceMode) || !head.Value(points))
      return false;
    pointsAt = head.At();
    if (!head.Skip(std::uint64_t{12} * points) || !head.Value(faces) || !head.Value(width))
      return false;
    indicesAt = head.At();
    if ((faces > 0 && (width < 1 || width > 4)) || !head.Skip(std::uint64_t{3} * width * faces) ||
        !SkipValues(head, faces, skipped) || !SkipValues(head, faces, materials) ||
        !SkipValues(head, faces, skipped)) {
      return false;
    }
    for (std::vector<ChannelPlace>* channels : {&uvwChannels, &normalChannels}) {
      std::uint32_t count = 0;
      if (!head.Value(count) || count > 1u << 16)
        return false;
      channels->resize(count);
      for (ChannelPlace& channel : *channels) {
        std::uint32_t channelFaces = 0;
        if (!head.Value(channel.value) || !head.Value(channel.points))
          return false;
        channel.pointsAt = head.At();
        if (!head.Skip(std::uint64_t{12} * channel.points) || !head.Value(channelFaces) ||
            channelFaces != faces || !SkipValues(head, faces, channel.flags) || !head.Value(channel.width) ||
            channel.width > 4) {
          return false;
        }
        channel.indicesAt = head.At();
        if (!head.Skip(std::uint64_t{3} * channel.width * faces))
          return false;
      }
    }
    return true;
  }
};

bool ReadPoints(std::istream& in, std::uint64_t at, std::uint32_t count, std::uint64_t end,
                std::vector<rzwire::Vec3>& points) {
  points.resize(count);
  FileCursor cursor(in, at, end);
  return cursor.Bytes(points.data(), points.size() * sizeof(rzwire::Vec3));
}

// The faces of a stored mesh, read from its file face by face, with what their corners need.
class StoredFaces {
 public:
  StoredFaces(std::istream& in, const MeshLayout& layout, const ChannelPlace* uvs,
              const ChannelPlace* normals, std::uint64_t end)
      : m_indices(in, layout.width, layout.indicesAt, end), m_materials(in, layout.materials, end) {
    if (uvs != nullptr && uvs->width != 0)
      m_uvIndices.reset(new FaceIndices(in, uvs->width, uvs->indicesAt, end));
    m_hasUvs = uvs != nullptr;
    if (normals != nullptr) {
      m_normalFlags.reset(new FaceValues(in, normals->flags, end));
      if (normals->width != 0)
        m_normalIndices.reset(new FaceIndices(in, normals->width, normals->indicesAt, end));
    }
  }
  bool Next(FaceCorners& face) {
    if (!m_indices.Next(m_points) || !m_materials.Next(face.materialId))
      return false;
    face.points = m_points;
    face.uvs = nullptr;
    if (m_hasUvs) {
      if (m_uvIndices && !m_uvIndices->Next(m_uvs))
        return false;
      face.uvs = m_uvIndices ? m_uvs : m_points;
    }
    face.normals = nullptr;
    if (m_normalFlags) {
      std::uint32_t flags = 0;
      if (!m_normalFlags->Next(flags) || (m_normalIndices && !m_normalIndices->Next(m_normals)))
        return false;
      if ((flags & rzwire::kFaceFlagNoNormals) == 0)
        face.normals = m_normalIndices ? m_normals : m_points;
    }
    return true;
  }

 private:
  FaceIndices m_indices;
  FaceValues m_materials;
  std::unique_ptr<FaceIndices> m_uvIndices;
  std::unique_ptr<FaceValues> m_normalFlags;
  std::unique_ptr<FaceIndices> m_normalIndices;
  bool m_hasUvs = false;
  std::uint32_t m_points[3] = {0, 0, 0};
  std::uint32_t m_uvs[3] = {0, 0, 0};
  std::uint32_t m_normals[3] = {0, 0, 0};
};

// AppendMeshBuffer for the mesh whose scene form lies in the stream at offset, of length bytes;
// false when those bytes are no mesh.
bool AppendStreamedMeshBuffer(std::istream& in, std::uint64_t offset, std::uint64_t length,
                              std::uint64_t gatheredBytes, OutputFile& out, MeshBuffer& buffer) {
  buffer = MeshBuffer();
  buffer.offset = out.Size();
  const std::uint64_t end = offset + length;
  FileCursor head(in, offset, end);
  MeshLayout layout;
  if (!layout.Read(head) || head.At() != end)
    return false;
  buffer.doubleSided = layout.faceMode == 2;
  if (layout.points == 0 || layout.faces == 0)
    return true;
  const std::size_t uvChannel = PreferredUvChannel(layout.uvwChannels, &ChannelPlace::value);
  const ChannelPlace* uvs = uvChannel < layout.uvwChannels.size() ? &layout.uvwChannels[uvChannel] : nullptr;
  const ChannelPlace* normals = layout.normalChannels.empty() ? nullptr : &layout.normalChannels.front();
  // The lists the faces name are read whole; the faces themselves pass a stretch at a time.
  std::vector<rzwire::Vec3> points;
  std::vector<rzwire::Vec3> uvPoints;
  std::vector<rzwire::Vec3> vectors;
  if (!ReadPoints(in, layout.pointsAt, layout.points, end, points) ||
      (uvs != nullptr && !ReadPoints(in, uvs->pointsAt, uvs->points, end, uvPoints)) ||
      (normals != nullptr && !ReadPoints(in, normals->pointsAt, normals->points, end, vectors))) {
    return false;
  }
  const Span<rzwire::Vec3> uvSpan = SpanOf(uvPoints);
  const Span<rzwire::Vec3> vectorSpan = SpanOf(vectors);
  VertexMaker vertices(SpanOf(points), uvs != nullptr ? &uvSpan : nullptr,
                       normals != nullptr ? &vectorSpan : nullptr, out, buffer);

  // The first walk makes the vertices and counts each material's indices; the bytes of each
  // material's indices follow in ascending order of their ids after all vertices, so the next
  // walks find the same vertices again and write the indices: the first material's straight
  // to the file, those of the next few (up to gatheredBytes) gathered for after it.
  std::map<std::uint32_t, std::uint64_t> counts;
  {
    StoredFaces faces(in, layout, uvs, normals, end);
    FaceCorners face;
    std::uint32_t corner[3];
    for (std::uint32_t f = 0; f < layout.faces; ++f) {
      if (!faces.Next(face))
        return false;
      if (vertices.Corners(f, face, corner))
        counts[face.materialId] += 3;
    }
  }
  buffer.vertexCount = vertices.Count();
  buffer.shortIndices = ShortIndicesFor(buffer.vertexCount);
  const std::uint64_t indexBytes = buffer.shortIndices ? 2 : 4;
  for (auto next = counts.begin(); next != counts.end();) {
    // This walk's materials: the next one, written as its faces come, and those gathered.
    const std::uint32_t written = next->first;
    std::map<std::uint32_t, std::vector<std::uint32_t>> gathered;
    std::uint64_t gathering = 0;
    auto after = std::next(next);
    for (; after != counts.end() && gathering + after->second * indexBytes <= gatheredBytes; ++after) {
      gathering += after->second * indexBytes;
      gathered[after->first].reserve(static_cast<std::size_t>(after->second));
    }
    out.Align4();
    MeshPrimitive primitive;
    primitive.materialId = written;
    primitive.byteOffset = out.Size() - buffer.offset;
    primitive.count = static_cast<std::uint32_t>(next->second);
    buffer.primitives.push_back(primitive);
    std::vector<std::uint32_t> pending;
    pending.reserve(std::size_t{3} << 12);
    StoredFaces faces(in, layout, uvs, normals, end);
    FaceCorners face;
    std::uint32_t corner[3];
    for (std::uint32_t f = 0; f < layout.faces; ++f) {
      if (!faces.Next(face))
        return false;
      if (face.materialId != written && gathered.find(face.materialId) == gathered.end())
        continue;
      if (!vertices.Corners(f, face, corner))
        continue;
      std::vector<std::uint32_t>& into = face.materialId == written ? pending : gathered[face.materialId];
      into.insert(into.end(), {corner[0], corner[1], corner[2]});
      if (pending.size() >= pending.capacity()) {
        WriteIndices(pending, buffer.shortIndices, out);
        pending.clear();
      }
    }
    WriteIndices(pending, buffer.shortIndices, out);
    for (auto& group : gathered) {
      out.Align4();
      primitive.materialId = group.first;
      primitive.byteOffset = out.Size() - buffer.offset;
      primitive.count = static_cast<std::uint32_t>(group.second.size());
      WriteIndices(group.second, buffer.shortIndices, out);
      buffer.primitives.push_back(primitive);
    }
    next = after;
  }
  out.Align4();
  buffer.length = out.Size() - buffer.offset;
  return true;
}

}  // namespace

bool AppendStoredMeshBuffer(MeshFiles& meshes, const StoredNode& node, OutputFile& out, MeshBuffer& buffer,
                            std::string& problem, std::uint64_t streamedFrom, std::uint64_t gatheredBytes) {
  const MeshPlace& place = node.meshPlace;
  if (place.pack != 0 && place.form == MeshForm::kScene && place.length >= streamedFrom) {
    std::istream* in = meshes.Open(place, problem);
    if (in == nullptr)
      return false;
    if (!AppendStreamedMeshBuffer(*in, place.offset, place.length, gatheredBytes, out, buffer)) {
      problem =
          "the mesh of node " + std::to_string(node.id) + " cannot be read from " + MeshFileName(place.pack);
      return false;
    }
    return true;
  }
  rzwire::Mesh mesh;
  if (!meshes.Read(node, mesh, problem))
    return false;
  AppendMeshBuffer(mesh, out, buffer);
  return true;
}

}  // namespace receiver
