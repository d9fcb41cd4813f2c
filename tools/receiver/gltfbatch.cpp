/*
 * Merges many small placed meshes into single buffer files. GroupIntoBatches splits the members
 * into lists of indices; BatchKeyOf and WriteBatch each take the same members with one such list,
 * the first to tell whether a batch is unchanged, the second to build it. WriteBatch reads each
 * member's bytes, moves its vertices by its placement, shifts its indices past the vertices before
 * it and writes one index list per material. The order of a list counts throughout: it decides the
 * key, the vertex ranges and the bytes, and so the digest that names the file.
 */
#include "gltfbatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "atomicfile.h"
#include "nofollowpaths.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace receiver {

namespace fs = std::filesystem;

// Scales first, then rotates, then moves. The quaternion (x, y, z, w) must have unit length, as it
// is not normalised here. With a quarter turn about z (z = w = 0.7071) and a scale of 2 along x,
// the first column becomes (0, 2, 0), so the point (1, 0, 0) lands at (0, 2, 0) plus the
// translation.
Placement PlacementOf(const NodeTransform& t) {
  const double x = t.rotation[0], y = t.rotation[1], z = t.rotation[2], w = t.rotation[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                       2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                       2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  Placement p;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column)
      p.m[row * 4 + column] = r[row * 3 + column] * t.scale[column];
    p.m[row * 4 + 3] = t.translation[row];
  }
  return p;
}

Placement Then(const Placement& a, const Placement& b) {
  Placement p;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Stands for the fourth row 0 0 0 1 that is not stored: only the last column takes a's
      // translation. If b doubles x and adds 1, and a adds 5, the result doubles x and adds 6, so
      // 3 becomes 12.
      double value = column == 3 ? a.m[row * 4 + 3] : 0.0;
      for (int k = 0; k < 3; ++k)
        value += a.m[row * 4 + k] * b.m[k * 4 + column];
      p.m[row * 4 + column] = value;
    }
  }
  return p;
}

BatchLayout LayoutOf(const MeshBuffer& mesh) {
  BatchLayout layout;
  layout.hasNormals = mesh.hasNormals;
  layout.hasUvs = mesh.hasUvs;
  layout.doubleSided = mesh.doubleSided;
  return layout;
}

// Each batch is filled in member order until the next mesh of its layout would pass the limit.
// With 40000 and 30000 vertices of one layout and a small mesh of another between them, the sum
// 70000 is over 65534, so three batches result. A mesh that is over the limit alone still gets a
// batch, since a fresh one takes its first member unchecked.
std::vector<std::vector<std::size_t>> GroupIntoBatches(const std::vector<BatchMember>& members) {
  // One open batch per layout: members of another layout in between do not end it.
  struct Open {
    BatchLayout layout;
    std::size_t batch;
    std::uint32_t vertices;
  };
  std::vector<std::vector<std::size_t>> batches;
  std::vector<Open> open;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const MeshBuffer& mesh = *members[i].mesh;
    const BatchLayout layout = LayoutOf(mesh);
    auto found = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.layout == layout; });
    if (found != open.end() && found->vertices + mesh.vertexCount > kMostBatchVertices) {
      // Only the entry for adding to it goes; the full batch stays in batches. The erase makes
      // found invalid, hence the new end().
      open.erase(found);
      found = open.end();
    }
    if (found == open.end()) {
      batches.emplace_back();
      open.push_back({layout, batches.size() - 1, 0});
      found = open.end() - 1;
    }
    batches[found->batch].push_back(i);
    found->vertices += mesh.vertexCount;
  }
  return batches;
}

std::uint64_t BatchKeyOf(const std::vector<BatchMember>& members, const std::vector<std::size_t>& batch) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  for (std::size_t index : batch) {
    const BatchMember& member = members[index];
    const MeshBuffer& mesh = *member.mesh;
    XXH3_64bits_update(state, mesh.file.data(), mesh.file.size());
    // The vertex count is widened to 64 bits so that the array has no padding, whose bytes would
    // make the key vary.
    const std::uint64_t place[3] = {mesh.offset, mesh.length, mesh.vertexCount};
    XXH3_64bits_update(state, place, sizeof place);
    // The doubles are hashed by their bits: 0.0 and -0.0 count as different places, which gives
    // another key for an equal placement.
    XXH3_64bits_update(state, member.place.m, sizeof member.place.m);
  }
  const std::uint64_t key = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return key;
}

namespace {

// The buffer files that members read from, each opened once.
class MeshReader {
 public:
  explicit MeshReader(fs::path buffers) : m_buffers(std::move(buffers)) {}
  bool Read(const MeshBuffer& mesh, std::vector<char>& bytes) {
    std::unique_ptr<std::ifstream>& in = m_files[mesh.file];
    if (!in) {
      in = std::make_unique<std::ifstream>();
      OpenNoFollow(m_buffers / fs::u8path(mesh.file), *in);
    }
    // An earlier read may have left the stream failed, and a failed stream would refuse the seek.
    // A file that could not be opened still yields no bytes, so the count below reports it.
    in->clear();
    in->seekg(static_cast<std::streamoff>(mesh.offset));
    bytes.resize(static_cast<std::size_t>(mesh.length));
    in->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<std::size_t>(in->gcount()) == bytes.size();
  }

 private:
  fs::path m_buffers;
  std::map<std::string, std::unique_ptr<std::ifstream>> m_files;
};

double DeterminantOf(const Placement& p);

// The transform of normals that goes with a placement: its inverse transposed, up to a positive
// scale (the cofactors, turned round when the placement mirrors).
void NormalTransformOf(const Placement& p, double n[9]) {
  const double* m = p.m;
  // The cofactors of the 3x3 part are its inverse transposed times its determinant.
  n[0] = m[5] * m[10] - m[6] * m[9];
  n[1] = m[6] * m[8] - m[4] * m[10];
  n[2] = m[4] * m[9] - m[5] * m[8];
  n[3] = m[2] * m[9] - m[1] * m[10];
  n[4] = m[0] * m[10] - m[2] * m[8];
  n[5] = m[1] * m[8] - m[0] * m[9];
  n[6] = m[1] * m[6] - m[2] * m[5];
  n[7] = m[2] * m[4] - m[0] * m[6];
  n[8] = m[0] * m[5] - m[1] * m[4];
  if (DeterminantOf(p) < 0.0) {
    for (int k = 0; k < 9; ++k)
      n[k] = -n[k];
  }
}

double DeterminantOf(const Placement& p) {
  const double* m = p.m;
  return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
         m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// One NaN or infinite coordinate would otherwise spoil the batch's min and max as well as its own
// vertex.
float Finite(double value) {
  return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

}  // namespace

// The batch must not be empty, and its members must share one layout: the stride of the first is
// used to read them all. On false, made may be partly filled and is not to be used.
bool WriteBatch(const std::vector<BatchMember>& members, const std::vector<std::size_t>& batch,
                const fs::path& buffers, Batch& made, std::string& problem) {
  made = Batch();
  made.layout = LayoutOf(*members[batch.front()].mesh);
  const std::uint32_t stride = made.Stride();
  // The floats of one vertex: 3 for the position, 3 for a normal, 2 for a uv, so 8 at a stride of
  // 32.
  const std::size_t floats = stride / 4;
  std::vector<float> vertices;
  std::map<std::uint32_t, std::vector<std::uint32_t>> indices;
  std::vector<char> bytes;
  MeshReader reader(buffers);
  // The bounds start from the first vertex, not from the zeros in made; a batch lying between x =
  // 10 and 12 would otherwise get a min of 0.
  bool first = true;
  for (std::size_t index : batch) {
    const BatchMember& member = members[index];
    const MeshBuffer& mesh = *member.mesh;
    if (!reader.Read(mesh, bytes)) {
      problem = "cannot read the mesh bytes of " + (buffers / fs::u8path(mesh.file)).u8string();
      return false;
    }
    const std::uint32_t base = made.vertexCount;
    made.firstVertex.push_back(base);
    const double* m = member.place.m;
    double n[9];
    NormalTransformOf(member.place, n);
    const std::size_t at = vertices.size();
    vertices.resize(at + std::size_t{mesh.vertexCount} * floats);
    // Copies whole vertices, so the uvs are in place already; the loop below rewrites only
    // positions and normals.
    std::memcpy(&vertices[at], bytes.data(), std::size_t{mesh.vertexCount} * stride);
    for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
      float* vertex = &vertices[at + v * floats];
      const double x = vertex[0], y = vertex[1], z = vertex[2];
      for (int row = 0; row < 3; ++row) {
        vertex[row] = Finite(m[row * 4] * x + m[row * 4 + 1] * y + m[row * 4 + 2] * z + m[row * 4 + 3]);
        made.min[row] = first ? vertex[row] : std::min(made.min[row], vertex[row]);
        made.max[row] = first ? vertex[row] : std::max(made.max[row], vertex[row]);
      }
      first = false;
      if (made.layout.hasNormals) {
        float* normal = vertex + 3;
        const double a = normal[0], b = normal[1], c = normal[2];
        double out[3];
        for (int row = 0; row < 3; ++row)
          out[row] = n[row * 3] * a + n[row * 3 + 1] * b + n[row * 3 + 2] * c;
        const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        for (int row = 0; row < 3; ++row)
          normal[row] = length > 0.0 && std::isfinite(length) ? static_cast<float>(out[row] / length) : 0.0f;
        if (!(length > 0.0 && std::isfinite(length)))
          normal[2] = 1.0f;  // a placement that flattens the mesh: any unit normal will do
      }
    }
    // A mirroring placement turns the faces inside out: their corners go the other way round.
    const bool mirrored = DeterminantOf(member.place) < 0.0;
    for (const MeshPrimitive& primitive : mesh.primitives) {
      // Members with the same material share a list, and the map's order puts the primitives in
      // ascending material id.
      std::vector<std::uint32_t>& list = indices[primitive.materialId];
      const char* from = bytes.data() + primitive.byteOffset;
      const std::size_t start = list.size();
      list.resize(start + primitive.count);
      for (std::uint32_t k = 0; k < primitive.count; ++k) {
        std::uint32_t value = 0;
        if (mesh.shortIndices) {
          std::uint16_t narrow = 0;
          std::memcpy(&narrow, from + 2 * k, 2);
          value = narrow;
        } else {
          std::memcpy(&value, from + 4 * k, 4);
        }
        // Indices count from the mesh's own first vertex: index 2 of a member whose base is 100
        // becomes 102.
        list[start + k] = base + value;
      }
      if (mirrored) {
        // Starts at this member's part of the list, so that triangles of earlier members are not
        // turned again. Corners 0, 1, 2 become 0, 2, 1.
        for (std::size_t k = start; k + 2 < list.size(); k += 3)
          std::swap(list[k + 1], list[k + 2]);
      }
    }
    made.vertexCount += mesh.vertexCount;
  }
  // Decided only now, when the total is known. The highest index is at most 0xFFFD then, which
  // keeps clear of 0xFFFF, the value glTF bars from 16-bit indices.
  made.shortIndices = made.vertexCount < 0xFFFF;

  // The final name is a digest known only after writing, so the bytes go to a fixed name first.
  // Two batches must therefore not be written into one folder at the same time.
  const fs::path partial = buffers / fs::u8path(std::string("batch.bin") + kPartialSuffix);
  OutputFile out(true);
  // An upper bound: four bytes for each index even if they turn out short, and four more per list
  // for its alignment.
  std::uint64_t expected = vertices.size() * 4;
  for (const auto& list : indices)
    expected += list.second.size() * 4 + 4;
  if (!out.Open(partial, expected)) {
    problem = "cannot write " + partial.u8string();
    return false;
  }
  out.Write(vertices.data(), vertices.size() * sizeof(float));
  std::vector<std::uint16_t> narrow;
  for (const auto& list : indices) {
    // A list of short indices with an odd count ends off a multiple of four; the next list must
    // begin on one. The offset is taken after the padding.
    out.Align4();
    MeshPrimitive primitive;
    primitive.materialId = list.first;
    primitive.byteOffset = out.Size();
    primitive.count = static_cast<std::uint32_t>(list.second.size());
    if (made.shortIndices) {
      narrow.assign(list.second.begin(), list.second.end());
      out.Write(narrow.data(), narrow.size() * sizeof(std::uint16_t));
    } else {
      out.Write(list.second.data(), list.second.size() * sizeof(std::uint32_t));
    }
    made.primitives.push_back(primitive);
  }
  out.Align4();
  made.bytes = out.Size();
  // The writes above are not checked one by one; a failure among them has to show here, before the
  // file gets its final name.
  if (!out.Close()) {
    RemoveQuietly(partial);
    problem = "cannot write " + partial.u8string();
    return false;
  }
  made.file = out.Digest() + ".bin";
  const fs::path target = buffers / fs::u8path(made.file);
  std::error_code error;
  // The name stands for the content, so a file already there is kept. The status is the entry's
  // own, so a link of that name does not count as the file.
  if (fs::is_regular_file(fs::symlink_status(target, error))) {
    RemoveQuietly(partial);  // the same bytes are there already
  } else if (!ReplaceFile(partial, target, error)) {
    problem = "cannot move " + partial.u8string() + " to " + target.u8string() + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace receiver
