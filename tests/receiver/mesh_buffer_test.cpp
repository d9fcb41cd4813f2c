// A large stored mesh's glTF bytes are made from its file a stretch at a time: they must be
// the bytes that the mesh read whole gives, for every kind of mesh a scene can hold.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "atomicfile.h"
#include "meshbuffer.h"
#include "meshfiles.h"
#include "store.h"
#include "support/sandboxfolder.h"
#include "wire/bytes.h"
#include "wire/scene.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();

struct MeshCase {
  const char* name;
  std::uint32_t side;  // points on a side of the grid
  bool channels;       // two UV channels (the second map channel 1) and a normal channel
  bool uvsPerPoint;    // one UV channel that takes the mesh's own indices
  int materials;       // faces cycle through this many material ids, in runs
};

// A grid of side x side points, two triangles a cell, with what the case names; a point that is
// no number and a face without area are among them.
rzwire::Mesh GridMesh(const MeshCase& c) {
  rzwire::Mesh mesh;
  mesh.faceMode = c.materials > 1 ? 2 : 1;
  for (std::uint32_t y = 0; y < c.side; ++y) {
    for (std::uint32_t x = 0; x < c.side; ++x)
      mesh.points.push_back({float(x), float(y), float((x * 7 + y * 3) % 5)});
  }
  mesh.points[c.side + 1].z = std::nanf("");
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return y * c.side + x; };
  for (std::uint32_t y = 0; y + 1 < c.side; ++y) {
    for (std::uint32_t x = 0; x + 1 < c.side; ++x) {
      for (int half = 0; half < 2; ++half) {
        rzwire::Face face;
        const std::uint32_t third = half == 0 ? at(x + 1, y) : at(x, y + 1);
        face.index[0] = at(x, y);
        face.index[1] = half == 0 ? third : at(x + 1, y + 1);
        face.index[2] = half == 0 ? at(x + 1, y + 1) : third;
        face.materialId = 10 + static_cast<std::uint32_t>((mesh.faces.size() / 5) % c.materials) * 7 % 23;
        mesh.faces.push_back(face);
      }
    }
  }
  mesh.faces[3].index[2] = mesh.faces[3].index[1];  // no area
  const std::size_t faces = mesh.faces.size();
  if (c.uvsPerPoint) {
    rzwire::UvwChannel uvs;
    uvs.mapChannel = 1;
    for (const rzwire::Vec3& p : mesh.points)
      uvs.points.push_back({p.x / c.side, p.y / c.side, 0.0f});
    for (const rzwire::Face& face : mesh.faces) {
      rzwire::ChannelFace channelFace;
      std::copy(std::begin(face.index), std::end(face.index), channelFace.index);
      uvs.faces.push_back(channelFace);
    }
    mesh.uvwChannels.push_back(uvs);
  }
  if (c.channels) {
    for (std::uint32_t channel : {3u, 1u}) {
      rzwire::UvwChannel uvs;
      uvs.mapChannel = channel;
      // A pair for each corner, every third one shared with the corner before: seams.
      for (std::size_t f = 0; f < faces; ++f) {
        rzwire::ChannelFace channelFace;
        for (int k = 0; k < 3; ++k) {
          if (k == 0 || (f + k) % 3 != 0)
            uvs.points.push_back({float(f % 17) / 17 + channel, float(k) / 3, 0.0f});
          channelFace.index[k] = static_cast<std::uint32_t>(uvs.points.size() - 1);
        }
        uvs.faces.push_back(channelFace);
      }
      mesh.uvwChannels.push_back(uvs);
    }
    rzwire::NormalChannel normals;
    normals.vectors = {{0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {1, 0, std::nanf("")}, {0.6f, 0.8f, 0}};
    for (std::size_t f = 0; f < faces; ++f) {
      rzwire::ChannelFace channelFace;
      for (int k = 0; k < 3; ++k)
        channelFace.index[k] = static_cast<std::uint32_t>((f + k) % normals.vectors.size());
      channelFace.flags = f % 11 == 4 ? rzwire::kFaceFlagNoNormals : 0u;
      normals.faces.push_back(channelFace);
    }
    mesh.normalChannels.push_back(normals);
  }
  return mesh;
}

class MeshFileTest : public ::testing::Test {
 protected:
  // Stores the mesh in a mesh file, behind a few bytes of something else.
  receiver::StoredNode Store(const rzwire::Mesh& mesh) {
    rzwire::Writer writer;
    rzwire::EncodeMesh(mesh, writer);
    fs::create_directories(m_sandbox.Path() / receiver::kMeshesFolder);
    std::ofstream file(m_sandbox.Path() / receiver::kMeshesFolder / receiver::MeshFileName(1),
                       std::ios::binary);
    file.write("front", 5);
    file.write(reinterpret_cast<const char*>(writer.Data().data()),
               static_cast<std::streamsize>(writer.Data().size()));
    receiver::StoredNode node;
    node.id = 77;
    node.kind = receiver::ObjectKind::kMesh;
    node.meshPlace = {1, 5, writer.Data().size(), receiver::MeshForm::kScene};
    return node;
  }
  // The glTF bytes of the node's mesh, after a few bytes of another mesh's.
  std::string Build(const receiver::StoredNode& node, std::uint64_t streamedFrom, std::uint64_t gathered,
                    receiver::MeshBuffer& buffer, bool& built) {
    const fs::path path = m_sandbox.Path() / "out.bin";
    receiver::OutputFile out;
    EXPECT_TRUE(out.Open(path));
    out.Write("1234", 4);
    receiver::MeshFiles meshes(m_sandbox.Path() / receiver::kMeshesFolder);
    std::string problem;
    built = receiver::AppendStoredMeshBuffer(meshes, node, out, buffer, problem, streamedFrom, gathered);
    EXPECT_EQ(built, problem.empty()) << problem;
    EXPECT_TRUE(out.Close());
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  rztest::SandboxFolder m_sandbox{"rz-mesh-buffer"};
};

class MeshBufferTest : public MeshFileTest, public ::testing::WithParamInterface<MeshCase> {};

void ExpectSameBuffer(const receiver::MeshBuffer& a, const receiver::MeshBuffer& b) {
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.vertexCount, b.vertexCount);
  EXPECT_EQ(a.hasNormals, b.hasNormals);
  EXPECT_EQ(a.hasUvs, b.hasUvs);
  EXPECT_EQ(a.doubleSided, b.doubleSided);
  EXPECT_EQ(a.shortIndices, b.shortIndices);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.min[k], b.min[k]);
    EXPECT_EQ(a.max[k], b.max[k]);
  }
  ASSERT_EQ(a.primitives.size(), b.primitives.size());
  for (std::size_t i = 0; i < a.primitives.size(); ++i) {
    EXPECT_EQ(a.primitives[i].materialId, b.primitives[i].materialId);
    EXPECT_EQ(a.primitives[i].byteOffset, b.primitives[i].byteOffset);
    EXPECT_EQ(a.primitives[i].count, b.primitives[i].count);
  }
}

TEST_P(MeshBufferTest, AMeshReadAStretchAtATimeGivesTheBytesOfTheMeshReadWhole) {
  const MeshCase& c = GetParam();
  const receiver::StoredNode node = Store(GridMesh(c));
  bool built = false;
  receiver::MeshBuffer whole;
  const std::string wholeBytes = Build(node, kWhole, receiver::kGatheredIndexBytes, whole, built);
  ASSERT_TRUE(built);
  ASSERT_EQ(whole.primitives.size(), static_cast<std::size_t>(c.materials));
  EXPECT_EQ(whole.hasUvs, c.channels || c.uvsPerPoint);
  // All materials gathered in one walk, and each material in a walk of its own.
  for (std::uint64_t gathered : {receiver::kGatheredIndexBytes, std::uint64_t{0}}) {
    receiver::MeshBuffer streamed;
    EXPECT_EQ(Build(node, 0, gathered, streamed, built), wholeBytes) << "gathering " << gathered;
    EXPECT_TRUE(built);
    ExpectSameBuffer(streamed, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshBufferTest,
                         ::testing::Values(MeshCase{"plain", 20, false, false, 1},
                                           MeshCase{"channels", 20, true, false, 3},
                                           MeshCase{"uvsPerPoint", 12, false, true, 2},
                                           MeshCase{"wideIndices", 300, true, false, 4}),
                         [](const ::testing::TestParamInfo<MeshCase>& info) { return info.param.name; });

TEST_F(MeshFileTest, StoredBytesThatAreNoMeshAreNamedAndNothingIsBuilt) {
  receiver::StoredNode node = Store(GridMesh(MeshCase{"plain", 20, true, false, 2}));
  node.meshPlace.length -= 7;
  bool built = true;
  receiver::MeshBuffer buffer;
  Build(node, 0, receiver::kGatheredIndexBytes, buffer, built);
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace receivertest
