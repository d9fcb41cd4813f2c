#include "meshbuffer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "atomicfile.h"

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

}  // namespace

std::uint64_t MostMeshBufferBytes(std::uint64_t faces) {
  // Position, normal and texture coordinate per vertex and a 32-bit index per corner; up to
  // three bytes of padding per primitive, and each face may start one.
  return 3 * faces * (12 + 12 + 8 + 4) + 3 * (faces + 1);
}

void AppendMeshBuffer(const rzwire::Mesh& mesh, OutputFile& out, MeshBuffer& buffer) {
  buffer = MeshBuffer();
  buffer.offset = out.Size();
  buffer.doubleSided = mesh.faceMode == 2;
  if (mesh.points.empty() || mesh.faces.empty())
    return;
  const rzwire::UvwChannel* uvs = nullptr;
  for (const rzwire::UvwChannel& channel : mesh.uvwChannels) {
    if (uvs == nullptr ||
        (channel.mapChannel == kPreferredUvChannel && uvs->mapChannel != kPreferredUvChannel)) {
      uvs = &channel;
    }
  }
  const rzwire::NormalChannel* normals = mesh.normalChannels.empty() ? nullptr : &mesh.normalChannels.front();
  buffer.hasNormals = normals != nullptr;
  buffer.hasUvs = uvs != nullptr;

  CornerTable corners(mesh.points.size());
  std::map<std::uint32_t, std::vector<std::uint32_t>> indicesByMaterial;
  // Faces of one material mostly follow each other.
  std::uint32_t lastMaterial = 0;
  std::vector<std::uint32_t>* lastIndices = nullptr;
  float vertex[8];
  const std::size_t vertexBytes = buffer.Stride();
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const rzwire::Face& face = mesh.faces[f];
    bool usable = true;
    for (int k = 0; k < 3 && usable; ++k)
      usable = face.index[k] < mesh.points.size() && Finite(mesh.points[face.index[k]]);
    if (!usable)
      continue;
    const rzwire::Vec3& a = mesh.points[face.index[0]];
    const Direction ab = Minus(mesh.points[face.index[1]], a);
    const Direction ac = Minus(mesh.points[face.index[2]], a);
    // A face without area draws nothing, and has no normal of its own.
    const Direction faceNormal{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z,
                               ab.x * ac.y - ab.y * ac.x};
    if (!HasDirection(faceNormal))
      continue;

    const rzwire::ChannelFace* uvFace = uvs != nullptr && f < uvs->faces.size() ? &uvs->faces[f] : nullptr;
    const rzwire::ChannelFace* normalFace =
        normals != nullptr && f < normals->faces.size() &&
                (normals->faces[f].flags & rzwire::kFaceFlagNoNormals) == 0
            ? &normals->faces[f]
            : nullptr;
    std::uint32_t corner[3];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t point = face.index[k];
      std::uint32_t uv = kNoIndex;
      if (uvFace != nullptr && uvFace->index[k] < uvs->points.size())
        uv = uvFace->index[k];
      std::uint64_t normalKey = 0;
      const rzwire::Vec3* given = nullptr;
      if (normals != nullptr) {
        normalKey = kFaceNormal + f;
        if (normalFace != nullptr && normalFace->index[k] < normals->vectors.size()) {
          const rzwire::Vec3& n = normals->vectors[normalFace->index[k]];
          if (Finite(n) && HasDirection(Direction{n.x, n.y, n.z})) {
            normalKey = normalFace->index[k];
            given = &n;
          }
        }
      }
      bool isNew = false;
      corner[k] = corners.Find(point, uv, normalKey, isNew);
      if (!isNew)
        continue;
      // Made one unit long only for the corners that become vertices.
      const Direction normal =
          Normalised(given != nullptr ? Direction{given->x, given->y, given->z} : faceNormal);
      const rzwire::Vec3& p = mesh.points[point];
      std::size_t n = 0;
      vertex[n++] = p.x;
      vertex[n++] = p.y;
      vertex[n++] = p.z;
      if (corners.Count() == 1) {
        buffer.min[0] = buffer.max[0] = p.x;
        buffer.min[1] = buffer.max[1] = p.y;
        buffer.min[2] = buffer.max[2] = p.z;
      } else {
        buffer.min[0] = std::min(buffer.min[0], p.x);
        buffer.min[1] = std::min(buffer.min[1], p.y);
        buffer.min[2] = std::min(buffer.min[2], p.z);
        buffer.max[0] = std::max(buffer.max[0], p.x);
        buffer.max[1] = std::max(buffer.max[1], p.y);
        buffer.max[2] = std::max(buffer.max[2], p.z);
      }
      if (normals != nullptr) {
        vertex[n++] = static_cast<float>(normal.x);
        vertex[n++] = static_cast<float>(normal.y);
        vertex[n++] = static_cast<float>(normal.z);
      }
      if (uvs != nullptr) {
        float u = 0.0f;
        float v = 0.0f;
        if (uv != kNoIndex) {
          const rzwire::Vec3& uvw = uvs->points[uv];
          u = std::isfinite(uvw.x) ? uvw.x : 0.0f;
          v = std::isfinite(uvw.y) ? uvw.y : 0.0f;
        }
        // The host's v grows upwards from the image's bottom, glTF's downwards from its top.
        vertex[n++] = u;
        vertex[n++] = 1.0f - v;
      }
      out.Write(vertex, vertexBytes);
    }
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
  buffer.vertexCount = corners.Count();
  // 16-bit indices when they reach: 65535 is the primitive restart value, never an index.
  buffer.shortIndices = buffer.vertexCount < 0xFFFF;
  std::vector<std::uint16_t> narrow;
  for (auto& group : indicesByMaterial) {
    out.Align4();
    MeshPrimitive primitive;
    primitive.materialId = group.first;
    primitive.byteOffset = out.Size() - buffer.offset;
    primitive.count = static_cast<std::uint32_t>(group.second.size());
    if (buffer.shortIndices) {
      narrow.assign(group.second.begin(), group.second.end());
      out.Write(narrow.data(), narrow.size() * sizeof(std::uint16_t));
    } else {
      out.Write(group.second.data(), group.second.size() * sizeof(std::uint32_t));
    }
    std::vector<std::uint32_t>().swap(group.second);
    buffer.primitives.push_back(primitive);
  }
  out.Align4();
  buffer.length = out.Size() - buffer.offset;
}

}  // namespace receiver
