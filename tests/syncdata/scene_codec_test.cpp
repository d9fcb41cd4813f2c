// The scene's byte form: what goes in comes out, and a scene that does not hold together is
// refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "wire/protocol.h"
#include "wire/scene.h"

namespace {

// A group with a triangle under it, an instance of the triangle, a camera and one material.
rzwire::SceneModel TinyScene() {
  // The tests address these nodes by index: group 0, triangle 1, instance 2, camera 3. Parents and
  // the instance's source are indexes into the same list, so inserting or moving a node here means
  // changing the cases that spoil the scene.
  rzwire::SceneModel scene;
  scene.fileName = "C:\\models\\tiny.3dm";
  scene.unit = 4;
  scene.scale = 1.0;

  rzwire::SceneNode group;
  group.name = "Layer";
  group.hasRecord = true;
  group.record.dataType = rzwire::kDataNode;
  group.record.objectGuid = 100;
  group.object = rzwire::kObjectGroup;

  rzwire::SceneNode triangle;
  triangle.parent = 0;
  triangle.hasRecord = true;
  triangle.record.objectGuid = 101;
  triangle.object = rzwire::kObjectMesh;
  triangle.mesh.faceMode = 2;
  triangle.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  rzwire::Face face;
  face.index[1] = 1;
  face.index[2] = 2;
  // Names the material by the materialId given to it further down, not by its place in the
  // material list.
  face.materialId = 3;
  triangle.mesh.faces = {face};
  rzwire::UvwChannel uvw;
  uvw.mapChannel = 1;
  // A channel needs one face for each face of the mesh, here one, with indexes into the channel's
  // own points rather than the mesh's.
  uvw.faces = {rzwire::ChannelFace{{0, 1, 2}, 0}};
  uvw.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  triangle.mesh.uvwChannels = {uvw};
  rzwire::NormalChannel normals;
  normals.smoothingGroups = 0xFFFFFFFFu;
  // The channel has no vectors at all, so index 0 would already be out of range; the flag is what
  // makes this face valid. One of the refusal cases clears it.
  normals.faces = {rzwire::ChannelFace{{0, 0, 0}, rzwire::kFaceFlagNoNormals}};
  triangle.mesh.normalChannels = {normals};
  rzwire::MatrixKey key;
  key.matrix[12] = 5.0f;
  triangle.keys = {key};

  rzwire::SceneNode instance;
  instance.parent = 0;
  instance.object = rzwire::kObjectInstance;
  instance.instance->sourceIndex = 1;
  instance.instance->hasSourceRecord = true;
  // The instance carries a copy of the triangle's record, so the decoding test expects object id
  // 101 on node 2.
  instance.instance->sourceRecord = triangle.record;

  rzwire::SceneNode camera;
  camera.object = rzwire::kObjectCamera;
  camera.camera.fov = 1.5707963267948966;
  camera.camera.farClip = 100000.0;

  scene.nodes = {group, triangle, instance, camera};

  rzwire::Material material;
  material.materialId = 3;
  material.name = "Red";
  material.diffuse = 0xFF0000FFu;
  material.hasSubstitution = true;
  material.substitution = "{00000000-0000-0000-0000-000000000001},modulate_color";
  material.hasRecord = true;
  material.record.dataType = rzwire::kDataMaterial;
  material.record.objectGuid = 200;
  rzwire::MaterialMap map;
  map.path = "C:\\textures\\red.png";
  map.type = 1;
  map.propertyValues = 1;
  map.propertiesSet = 3;
  material.maps = {map};
  scene.materials = {material};
  return scene;
}

// Gives the scene's bytes as one block. The tests use it as the reference for piecewise writing,
// and encode a decoded scene again to compare it with its source as a whole.
std::vector<std::uint8_t> Encode(const rzwire::SceneModel& scene) {
  rzwire::Writer writer;
  rzwire::EncodeScene(scene, writer);
  return writer.Take();
}

TEST(SceneCodec, DecodesWhatWasEncoded) {
  std::vector<std::uint8_t> bytes = Encode(TinyScene());
  rzwire::SceneModel decoded;
  std::string problem;
  ASSERT_TRUE(rzwire::DecodeScene(bytes.data(), bytes.size(), decoded, problem)) << problem;
  // Equal bytes after a second encoding cover every field the encoder writes. The single values
  // checked below would also catch a field that encoder and decoder both leave out.
  EXPECT_EQ(Encode(decoded), bytes);
  ASSERT_EQ(decoded.nodes.size(), 4u);
  EXPECT_EQ(decoded.fileName, "C:\\models\\tiny.3dm");
  EXPECT_EQ(decoded.nodes[1].mesh.points[1].x, 1.0f);
  EXPECT_EQ(decoded.nodes[1].keys[0].matrix[12], 5.0f);
  EXPECT_EQ(decoded.nodes[2].instance->sourceRecord.objectGuid, 101u);
  EXPECT_EQ(decoded.materials[0].substitution, "{00000000-0000-0000-0000-000000000001},modulate_color");
  EXPECT_EQ(decoded.materials[0].maps[0].propertiesSet, 3);
}

TEST(SceneCodec, RejectsEveryTruncatedLength) {
  std::vector<std::uint8_t> bytes = Encode(TinyScene());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    // Each prefix has an allocation of its own length, so the address sanitizer would report a
    // read past the cut. Length 0 still gets one byte, to have a real pointer to pass.
    std::unique_ptr<std::uint8_t[]> prefix(new std::uint8_t[length == 0 ? 1 : length]);
    if (length != 0)
      std::memcpy(prefix.get(), bytes.data(), length);
    rzwire::SceneModel decoded;
    std::string problem;
    EXPECT_FALSE(rzwire::DecodeScene(prefix.get(), length, decoded, problem)) << "length " << length;
    // A refusal must come with a reason, wherever the bytes end.
    EXPECT_FALSE(problem.empty());
  }
}

TEST(SceneCodec, RejectsScenesThatDoNotHoldTogether) {
  struct Case {
    const char* what;
    std::function<void(rzwire::SceneModel&)> spoil;
    const char* problem;  // a part of the reason given
  };
  const Case cases[] = {
      {"a parent after its child", [](rzwire::SceneModel& s) { s.nodes[0].parent = 2; }, "parent index 2"},
      {"a node its own parent", [](rzwire::SceneModel& s) { s.nodes[1].parent = 1; }, "parent index 1"},
      {"a parent below -1", [](rzwire::SceneModel& s) { s.nodes[3].parent = -2; }, "parent index -2"},
      {"an instance of a node outside the list",
       [](rzwire::SceneModel& s) { s.nodes[2].instance->sourceIndex = 4; }, "instance source index 4"},
      {"an instance of itself", [](rzwire::SceneModel& s) { s.nodes[2].instance->sourceIndex = 2; },
       "instance source index 2"},
      {"a face beyond the points", [](rzwire::SceneModel& s) { s.nodes[1].mesh.faces[0].index[2] = 3; },
       "face 0 names point 3 of 3"},
      {"a UVW face beyond its points",
       [](rzwire::SceneModel& s) { s.nodes[1].mesh.uvwChannels[0].points.resize(2); },
       "UVW face 0 names point 2 of 2"},
      {"a UVW channel with another face count",
       [](rzwire::SceneModel& s) { s.nodes[1].mesh.uvwChannels[0].faces.push_back({}); },
       "UVW channel has 2 faces"},
      {"a normal face with normals beyond the vectors",
       [](rzwire::SceneModel& s) { s.nodes[1].mesh.normalChannels[0].faces[0].flags = 0; },
       "normal face 0 names point 0 of 0"},
  };
  // Both ways of decoding: the meshes' lists kept, or only checked as they pass.
  for (const Case& c : cases) {
    rzwire::SceneModel scene = TinyScene();
    c.spoil(scene);
    std::vector<std::uint8_t> bytes = Encode(scene);
    for (const rzwire::MeshLists lists : {rzwire::MeshLists::kKept, rzwire::MeshLists::kChecked}) {
      rzwire::SceneModel decoded;
      std::string problem;
      rzwire::Reader reader(bytes.data(), bytes.size());
      EXPECT_FALSE(rzwire::DecodeScene(reader, decoded, problem, lists)) << c.what;
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }

  std::vector<std::uint8_t> bytes = Encode(TinyScene());
  bytes.push_back(0);
  rzwire::SceneModel decoded;
  std::string problem;
  EXPECT_FALSE(rzwire::DecodeScene(bytes.data(), bytes.size(), decoded, problem));
  EXPECT_EQ(problem, "1 bytes after the scene");
}

}  // namespace

namespace {

// A block cut into pieces of one size, each in a buffer of its own, so that a read past a piece
// is a read past its allocation. Arriving, the pieces come only when the reader fetches them,
// as from a network, and the source notes how far ahead of the reader it ever was.
class CutPieces : public rzwire::ReaderPieces {
 public:
  CutPieces(const std::vector<std::uint8_t>& bytes, std::size_t pieceBytes, bool arriving = false)
      : m_arriving(arriving) {
    // The last piece takes what is left: 10 bytes cut by 4 give pieces of 4, 4 and 2. pieceBytes
    // must be above 0, or the loop would never advance.
    for (std::size_t at = 0; at < bytes.size(); at += pieceBytes) {
      std::size_t size = std::min(pieceBytes, bytes.size() - at);
      m_pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
  }
  bool Next(const std::uint8_t*& data, std::size_t& size) override {
    // When every arrived piece has been handed out, one more is brought in first. Without
    // arriving, Fetch refuses, so Arrive is called directly. False means that no pieces are left.
    if (m_next == m_arrived && !(m_arriving ? Fetch() : Arrive()))
      return false;
    data = m_pieces[m_next].data();
    size = m_pieces[m_next].size();
    // Bytes count as ready only from their arrival until they are handed out, so handing out a
    // piece takes its size off again.
    m_readyBytes -= size;
    ++m_next;
    return true;
  }
  // Without arriving, the largest 64-bit value says that any number of bytes is at hand, so a
  // reader has nothing to wait for.
  std::uint64_t Ready() const override { return m_arriving ? m_readyBytes : ~std::uint64_t{0}; }
  bool Fetch() override { return m_arriving && Arrive(); }

  std::uint64_t MostAhead() const { return m_mostAhead; }

 private:
  // Lets one more piece arrive and updates the high-water mark. Three fetches of 64 bytes with no
  // Next between them set it to 192, and it never goes down.
  bool Arrive() {
    if (m_arrived == m_pieces.size())
      return false;
    m_readyBytes += m_pieces[m_arrived++].size();
    m_mostAhead = std::max(m_mostAhead, m_readyBytes);
    return true;
  }

  std::vector<std::vector<std::uint8_t>> m_pieces;
  // Index of the next piece to hand out. It never passes m_arrived, which in turn never passes the
  // number of pieces.
  std::size_t m_next = 0;
  std::size_t m_arrived = 0;
  std::uint64_t m_readyBytes = 0;
  std::uint64_t m_mostAhead = 0;
  bool m_arriving;
};

// The tiny scene with a mesh large enough to straddle many pieces.
rzwire::SceneModel SceneWithLongLists(std::uint32_t faces = 300);

// A mesh checked as it passes keeps none of its lists, only where it lies; a fault deep in a
// list of many stretches is found and named as when the lists are kept.
TEST(SceneCodec, MeshesCheckedAsTheyPassLeaveOnlyWhereTheyLie) {
  const rzwire::SceneModel scene = SceneWithLongLists(20000);
  const std::vector<std::uint8_t> bytes = Encode(scene);
  rzwire::SceneModel kept;
  rzwire::SceneModel passed;
  std::string problem;
  ASSERT_TRUE(rzwire::DecodeScene(bytes.data(), bytes.size(), kept, problem)) << problem;
  rzwire::Reader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(rzwire::DecodeScene(reader, passed, problem, rzwire::MeshLists::kChecked)) << problem;
  ASSERT_EQ(passed.nodes.size(), kept.nodes.size());
  for (std::size_t i = 0; i < kept.nodes.size(); ++i) {
    EXPECT_EQ(passed.nodes[i].meshOffset, kept.nodes[i].meshOffset);
    EXPECT_EQ(passed.nodes[i].meshLength, kept.nodes[i].meshLength);
    EXPECT_TRUE(passed.nodes[i].mesh.faces.empty() && passed.nodes[i].mesh.points.empty());
    EXPECT_EQ(passed.nodes[i].name, kept.nodes[i].name);
  }
  EXPECT_GT(passed.nodes[1].meshLength, 20000u * 24);

  struct Case {
    const char* what;
    std::function<void(rzwire::Mesh&)> spoil;
    const char* problem;
  };
  const Case cases[] = {
      {"a face far down its list", [](rzwire::Mesh& m) { m.faces[15000].index[1] = 90000; },
       "face 15000 names point 90000 of "},
      {"a UVW face far down its list", [](rzwire::Mesh& m) { m.uvwChannels[0].faces[17000].index[2] = 5; },
       "UVW face 17000 names point 5 of "},
  };
  for (const Case& c : cases) {
    rzwire::SceneModel spoiled = SceneWithLongLists(20000);
    c.spoil(spoiled.nodes[1].mesh);
    const std::vector<std::uint8_t> spoiledBytes = Encode(spoiled);
    rzwire::SceneModel decoded;
    rzwire::Reader in(spoiledBytes.data(), spoiledBytes.size());
    EXPECT_FALSE(rzwire::DecodeScene(in, decoded, problem, rzwire::MeshLists::kChecked)) << c.what;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
  }
}

rzwire::SceneModel SceneWithLongLists(std::uint32_t faces) {
  rzwire::SceneModel scene = TinyScene();
  rzwire::Mesh& mesh = scene.nodes[1].mesh;
  for (std::uint32_t i = 0; i < faces; ++i) {
    mesh.points.push_back(rzwire::Vec3{float(i), float(i) * 0.5f, -float(i)});
    rzwire::Face face;
    face.index[0] = i;
    face.index[1] = i + 1;
    face.index[2] = 0;
    face.materialId = i;
    mesh.faces.push_back(face);
    for (rzwire::UvwChannel& channel : mesh.uvwChannels)
      channel.faces.push_back(rzwire::ChannelFace{{0, 0, 0}, 0});
    for (rzwire::NormalChannel& channel : mesh.normalChannels)
      channel.faces.push_back(rzwire::ChannelFace{{0, 0, 0}, rzwire::kFaceFlagNoNormals});
  }
  return scene;
}

}  // namespace

TEST(SceneCodec, WritesTheSameBytesInPiecesAndCountsThemBeforehand) {
  const rzwire::SceneModel scene = SceneWithLongLists();
  const std::vector<std::uint8_t> whole = Encode(scene);
  // The size worked out without writing must match the real one exactly.
  EXPECT_EQ(rzwire::EncodedSceneSize(scene), whole.size());
  for (std::size_t pieceBytes : {1u, 7u, 64u, 4096u}) {
    std::vector<std::uint8_t> joined;
    std::size_t largest = 0;
    rzwire::Writer writer(pieceBytes, [&](std::uint8_t* piece, std::size_t size) {
      // The headroom before each piece is the sink's to write.
      std::memset(piece - rzwire::Writer::kPieceHeadroom, 0xEE, rzwire::Writer::kPieceHeadroom);
      // The copy is made after the headroom was overwritten, so 0xEE would turn up in joined if
      // that room overlapped bytes of the piece.
      joined.insert(joined.end(), piece, piece + size);
      largest = std::max(largest, size);
      return true;
    });
    rzwire::EncodeScene(scene, writer);
    // Hands on the last piece, which is usually not full; its bytes would otherwise be missing
    // from joined.
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(joined, whole) << pieceBytes;
    // Pieces of up to 8 bytes are accepted for the sizes 1 and 7; for 64 and 4096 the size asked
    // for is the limit.
    EXPECT_LE(largest, std::max<std::size_t>(pieceBytes, 8));
  }
}

TEST(SceneCodec, AWriterThatHandsOverItsBuffersWritesTheSameBytes) {
  // The sink keeps every buffer and leaves one of another size in its place (none, a short one,
  // a long one with bytes of its own): each piece is written into what it was left.
  const rzwire::SceneModel scene = SceneWithLongLists();
  const std::vector<std::uint8_t> whole = Encode(scene);
  for (std::size_t pieceBytes : {8u, 64u, 4096u}) {
    std::vector<std::vector<std::uint8_t>> kept;
    std::vector<std::uint8_t> joined;
    rzwire::Writer writer = rzwire::Writer::HandingBuffers(
        pieceBytes, [&](std::vector<std::uint8_t>& buffer, std::size_t offset, std::size_t size) {
          EXPECT_GE(offset, rzwire::Writer::kPieceHeadroom);
          EXPECT_LE(offset + size, buffer.size());
          joined.insert(joined.end(), buffer.begin() + offset, buffer.begin() + offset + size);
          kept.push_back(std::move(buffer));
          const std::size_t left[] = {0, 3, 2 * pieceBytes + 40};
          buffer = std::vector<std::uint8_t>(left[kept.size() % 3], 0xEE);
          return true;
        });
    rzwire::EncodeScene(scene, writer);
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(joined, whole) << pieceBytes;
    EXPECT_GT(kept.size(), 1u);
  }
}

TEST(SceneCodec, AMeshReadWhereItsListsLieWritesTheBytesOfItsCopy) {
  // The sender's view: channel faces are the heads of full faces, read a face apart.
  const rzwire::Mesh copy = SceneWithLongLists().nodes[1].mesh;
  // Full faces that repeat the channel's indexes and flags at their head, with a material id
  // behind them that the view has to step over.
  std::vector<rzwire::Face> uvwFaces(copy.faces.size());
  for (std::size_t i = 0; i < uvwFaces.size(); ++i) {
    const rzwire::ChannelFace& head = copy.uvwChannels[0].faces[i];
    std::copy(std::begin(head.index), std::end(head.index), uvwFaces[i].index);
    uvwFaces[i].flags = head.flags;
    uvwFaces[i].materialId = 0xDEADBEEFu;  // beyond the head: never on the wire
  }
  ASSERT_EQ(copy.uvwChannels.size(), 1u);
  rzwire::MeshView view;
  view.faceMode = copy.faceMode;
  view.points = copy.points;
  view.faces = copy.faces;
  // The step of sizeof(Face) makes element i of the view the head of uvwFaces[i]. The view reads
  // the lists in place, so copy and uvwFaces must outlive it.
  view.uvwChannels.push_back(
      {copy.uvwChannels[0].mapChannel,
       rzwire::ListView<rzwire::ChannelFace>(uvwFaces.data(), uvwFaces.size(), sizeof(rzwire::Face)),
       copy.uvwChannels[0].points});
  for (const rzwire::NormalChannel& channel : copy.normalChannels)
    view.normalChannels.push_back({channel.smoothingGroups, channel.faces, channel.vectors});

  rzwire::Writer expected;
  rzwire::EncodeMesh(copy, expected);
  // A counting writer goes through the same EncodeMesh call, so the size it reports can be checked
  // against the bytes really written.
  rzwire::Writer counter = rzwire::Writer::Counter();
  rzwire::EncodeMesh(view, counter);
  EXPECT_EQ(counter.Size(), expected.Size());
  // Pieces that end inside a 16-byte channel face as well as on its edges.
  for (std::size_t pieceBytes : {8u, 13u, 16u, 100u}) {
    std::vector<std::uint8_t> joined;
    rzwire::Writer writer(pieceBytes, [&](std::uint8_t* piece, std::size_t size) {
      joined.insert(joined.end(), piece, piece + size);
      return true;
    });
    rzwire::EncodeMesh(view, writer);
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(joined, expected.Data()) << pieceBytes;
  }
}

TEST(SceneCodec, AWriterStoppedByItsSinkHandsOnNothingMore) {
  int calls = 0;
  // The sink accepts its first piece and refuses its second. The scene fills many more pieces of
  // 16 bytes, so a count still at 2 after Flush shows that the writer stopped calling.
  rzwire::Writer writer(16, [&](std::uint8_t*, std::size_t) { return ++calls < 2; });
  rzwire::EncodeScene(SceneWithLongLists(), writer);
  EXPECT_FALSE(writer.Flush());
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(calls, 2);
}

TEST(SceneCodec, DecodesFromPiecesOfAnySize) {
  const std::vector<std::uint8_t> whole = Encode(SceneWithLongLists());
  // A size of 1 splits every value longer than a byte, while 100000 exceeds the whole scene and
  // gives a single piece.
  for (std::size_t pieceBytes : {1u, 3u, 13u, 256u, 100000u}) {
    CutPieces pieces(whole, pieceBytes);
    rzwire::Reader reader(pieces, whole.size());
    rzwire::SceneModel decoded;
    std::string problem;
    ASSERT_TRUE(rzwire::DecodeScene(reader, decoded, problem)) << pieceBytes << ": " << problem;
    EXPECT_EQ(Encode(decoded), whole) << pieceBytes;
  }
}

// A mesh's bytes in the scene are what EncodeMesh writes for it: the receiver keeps them as
// they came.
TEST(SceneCodec, TellsWhereEachMeshLiesInTheSceneBytes) {
  for (const std::vector<std::uint8_t>& whole : {Encode(TinyScene()), Encode(SceneWithLongLists())}) {
    // The last size passes the scene as one piece, so the offsets are checked with and without
    // cuts inside a mesh.
    for (std::size_t pieceBytes : {std::size_t{7}, std::size_t{256}, whole.size()}) {
      CutPieces pieces(whole, pieceBytes);
      rzwire::Reader reader(pieces, whole.size());
      rzwire::SceneModel decoded;
      std::string problem;
      ASSERT_TRUE(rzwire::DecodeScene(reader, decoded, problem)) << pieceBytes << ": " << problem;
      int meshes = 0;
      for (const rzwire::SceneNode& node : decoded.nodes) {
        if (node.object != rzwire::kObjectMesh)
          continue;
        ++meshes;
        rzwire::Writer writer;
        rzwire::EncodeMesh(node.mesh, writer);
        const std::vector<std::uint8_t> mesh = writer.Take();
        ASSERT_EQ(node.meshLength, mesh.size()) << pieceBytes;
        // Checked before the comparison below, which would otherwise read past the end of whole.
        ASSERT_LE(node.meshOffset + node.meshLength, whole.size());
        EXPECT_TRUE(std::equal(mesh.begin(), mesh.end(),
                               whole.begin() + static_cast<std::ptrdiff_t>(node.meshOffset)))
            << pieceBytes;
      }
      // Keeps the test from passing without having compared a mesh.
      EXPECT_GT(meshes, 0);
    }
  }
}

// A grid of columns x rows cells, two triangles each, with a UV per point and a normal per point
// (channel faces that name the mesh's own indices), or with the UVs in another order and the
// normals shared by the points of a column (channel faces of their own).
rzwire::Mesh GridMesh(std::uint32_t columns, std::uint32_t rows, bool ownChannelIndices) {
  rzwire::Mesh mesh;
  const std::uint32_t across = columns + 1;
  const std::uint32_t points = across * (rows + 1);
  for (std::uint32_t j = 0; j <= rows; ++j) {
    for (std::uint32_t i = 0; i <= columns; ++i)
      mesh.points.push_back({float(i), float(j), float((i * 7 + j * 3) % 5)});
  }
  rzwire::UvwChannel uvw;
  uvw.mapChannel = 1;
  rzwire::NormalChannel normals;
  normals.smoothingGroups = 1;
  const auto uvIndex = [&](std::uint32_t point) { return ownChannelIndices ? points - 1 - point : point; };
  const auto normalIndex = [&](std::uint32_t point) { return ownChannelIndices ? point % across : point; };
  for (std::uint32_t k = 0; k < points; ++k) {
    const std::uint32_t point = uvIndex(k);
    uvw.points.push_back({float(point % across) / float(columns), float(point / across) / float(rows), 0.0f});
  }
  for (std::uint32_t k = 0; k < (ownChannelIndices ? across : points); ++k)
    normals.vectors.push_back({0.0f, float(k % 3) * 0.1f, 1.0f});
  for (std::uint32_t j = 0; j < rows; ++j) {
    for (std::uint32_t i = 0; i < columns; ++i) {
      const std::uint32_t a = j * across + i, b = a + 1, c = a + across, d = c + 1;
      for (const std::array<std::uint32_t, 3>& corners : {std::array<std::uint32_t, 3>{a, b, c}, {b, d, c}}) {
        rzwire::Face face;
        rzwire::ChannelFace uv;
        rzwire::ChannelFace normal;
        for (std::size_t k = 0; k < 3; ++k) {
          face.index[k] = corners[k];
          uv.index[k] = uvIndex(corners[k]);
          normal.index[k] = normalIndex(corners[k]);
        }
        face.materialId = 4;
        mesh.faces.push_back(face);
        uvw.faces.push_back(uv);
        normals.faces.push_back(normal);
      }
    }
  }
  mesh.uvwChannels = {uvw};
  mesh.normalChannels = {normals};
  return mesh;
}

// What a glTF holds of such a mesh at the least: a float32 position, UV and normal (32 bytes)
// per vertex, one vertex per point since each point has one UV and one normal, and three uint32
// indices (12 bytes) a triangle.
std::size_t GltfMinimum(const rzwire::Mesh& mesh) {
  return 32 * mesh.points.size() + 12 * mesh.faces.size();
}

TEST(SceneCodec, AMeshTakesAtMostHalfAgainTheBytesOfItsGltfMinimum) {
  struct Case {
    const char* what;
    rzwire::Mesh mesh;
  };
  std::vector<Case> cases = {
      {"20 triangles, channels on the mesh's indices", GridMesh(5, 2, false)},
      {"20 triangles, channels of their own", GridMesh(5, 2, true)},
      {"20,000 triangles, channels on the mesh's indices", GridMesh(100, 100, false)},
      {"20,000 triangles, channels of their own", GridMesh(100, 100, true)},
      {"80,000 triangles (indices past 16 bits), channels of their own", GridMesh(400, 100, true)},
  };
  Case materials{"20,000 triangles, a material per half and flags that alternate", GridMesh(100, 100, true)};
  for (std::size_t f = 0; f < materials.mesh.faces.size(); ++f) {
    materials.mesh.faces[f].materialId = f < materials.mesh.faces.size() / 2 ? 1 : 2;
    materials.mesh.faces[f].flags = f % 2;
  }
  cases.push_back(materials);
  for (const Case& c : cases) {
    rzwire::Writer writer;
    rzwire::EncodeMesh(c.mesh, writer);
    const double ratio = double(writer.Size()) / double(GltfMinimum(c.mesh));
    EXPECT_LE(ratio, 1.5) << c.what << ": " << writer.Size() << " bytes";
    RecordProperty(c.what, std::to_string(ratio));
    // Nothing of the mesh is lost on the way, whichever mode decodes it.
    rzwire::Reader reader(writer.Data().data(), writer.Size());
    rzwire::Mesh decoded;
    std::string problem;
    ASSERT_TRUE(rzwire::DecodeMesh(reader, decoded, problem)) << c.what << ": " << problem;
    EXPECT_TRUE(reader.AtEnd()) << c.what;
    rzwire::Writer again;
    rzwire::EncodeMesh(decoded, again);
    EXPECT_EQ(again.Data(), writer.Data()) << c.what;
    EXPECT_EQ(decoded.faces.back().materialId, c.mesh.faces.back().materialId) << c.what;
    EXPECT_EQ(decoded.normalChannels[0].faces.back().index[2],
              c.mesh.normalChannels[0].faces.back().index[2]);
    // Counted with its lists' summary kept, then written with that summary: the same bytes.
    rzwire::MeshView view;
    view.faceMode = c.mesh.faceMode;
    view.points = c.mesh.points;
    view.faces = c.mesh.faces;
    for (const rzwire::UvwChannel& channel : c.mesh.uvwChannels)
      view.uvwChannels.push_back(rzwire::ChannelView{channel.mapChannel, channel.faces, channel.points});
    for (const rzwire::NormalChannel& channel : c.mesh.normalChannels)
      view.normalChannels.push_back(
          rzwire::ChannelView{channel.smoothingGroups, channel.faces, channel.vectors});
    rzwire::MeshSummary summary;
    rzwire::Writer counter = rzwire::Writer::Counter();
    rzwire::EncodeMesh(view, counter, summary);
    ASSERT_TRUE(summary.known) << c.what;
    EXPECT_EQ(counter.Size(), writer.Size()) << c.what;
    rzwire::Writer summarised;
    rzwire::EncodeMesh(view, summarised, summary);
    EXPECT_EQ(summarised.Data(), writer.Data()) << c.what;
    // Summarised in ranges side by side (runs of equal values across their borders): the same.
    for (std::size_t threads : {1, 3, 4}) {
      rzwire::MeshSummary ranged;
      rzwire::SummarizeMesh(view, ranged, threads, 7);
      rzwire::Writer rangedWriter;
      rzwire::EncodeMesh(view, rangedWriter, ranged);
      EXPECT_EQ(rangedWriter.Data(), writer.Data()) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(SceneCodec, DecodesPiecesAsTheyArriveAndWaitsOnlyForTheListAtHand) {
  const rzwire::SceneModel scene = SceneWithLongLists();
  const std::vector<std::uint8_t> whole = Encode(scene);
  // The longest list: the faces, 24 bytes each; nothing is fetched further ahead than it.
  const std::uint64_t longest = 24 * scene.nodes[1].mesh.faces.size() + 4;
  for (std::size_t pieceBytes : {1u, 13u, 256u}) {
    CutPieces pieces(whole, pieceBytes, true);
    rzwire::Reader reader(pieces, whole.size());
    rzwire::SceneModel decoded;
    std::string problem;
    ASSERT_TRUE(rzwire::DecodeScene(reader, decoded, problem)) << pieceBytes << ": " << problem;
    EXPECT_EQ(Encode(decoded), whole) << pieceBytes;
    // Pieces arrive whole, so the last fetch may overshoot the list by up to one piece: with 256
    // bytes a piece, at most 7484 may be ready.
    EXPECT_LE(pieces.MostAhead(), longest + pieceBytes) << pieceBytes;
  }
}

TEST(SceneCodec, AListWhoseBytesNeverArriveTakesNoMoreMemoryThanArrived) {
  // A mesh that announces 2^27 points (1.5 GiB) inside a scene said to be as long, whose bytes
  // stop after the count, or after a few of the points.
  rzwire::SceneModel scene = TinyScene();
  std::vector<std::uint8_t> bytes = Encode(scene);
  rzwire::Mesh& mesh = scene.nodes[1].mesh;
  rzwire::Writer points;
  rzwire::EncodeMesh(mesh, points);
  std::vector<std::uint8_t> meshBytes = points.Take();
  // The mesh is found by its own encoding inside the scene's bytes, so the test needs no fixed
  // offset for it.
  auto at = std::search(bytes.begin(), bytes.end(), meshBytes.begin(), meshBytes.end());
  ASSERT_NE(at, bytes.end());
  for (std::size_t pointsSent : {0u, 1000u}) {
    std::vector<std::uint8_t> claim(bytes.begin(), at + 8);  // face mode and point count
    // Overwrites the last four bytes kept, the point count, with 134217728.
    rzwire::StoreLE32(claim.data() + claim.size() - 4, 1u << 27);
    // The added zero bytes stand for the points that do arrive, 12 bytes each: none, or 12000
    // bytes for 1000 points.
    claim.resize(claim.size() + 12 * pointsSent);
    CutPieces pieces(claim, 64, true);
    rzwire::Reader reader(pieces, std::uint64_t{12} << 27);
    rzwire::SceneModel decoded;
    std::string problem;
    EXPECT_FALSE(rzwire::DecodeScene(reader, decoded, problem));
    ASSERT_GE(decoded.nodes.size(), 2u);
    // Room for at most twice the bytes received leaves space for a list that doubles as it grows,
    // but not for one sized from the announced count.
    EXPECT_LE(decoded.nodes[1].mesh.points.capacity() * 12, 2 * claim.size()) << pointsSent;
  }
}

TEST(SceneCodec, ANodeListIsMadeAsItsNodesArriveNotFromItsCount) {
  // A scene that announces 2^16 nodes, whose bytes are long enough for as many of the smallest
  // nodes, but hold one node with a long mesh, and stop there.
  rzwire::SceneModel scene = TinyScene();
  // Keeps the group and the triangle, so the bytes end right after the long mesh once the material
  // count is cut off.
  scene.nodes.resize(2);
  scene.materials.clear();
  rzwire::Mesh& mesh = scene.nodes[1].mesh;
  mesh.points.resize(80000);
  std::vector<std::uint8_t> bytes = Encode(scene);
  bytes.resize(bytes.size() - 4);  // the material count
  // Skips the file name with its 4-byte length, the 4-byte unit and the 8-byte scale. The name has
  // 18 characters, so the node count lies at offset 34.
  const std::size_t countAt = 4 + scene.fileName.size() + 4 + 8;
  rzwire::StoreLE32(bytes.data() + countAt, 1u << 16);
  ASSERT_GT(bytes.size(), std::size_t{14} << 16);
  CutPieces pieces(bytes, 4096, true);
  // The total promises 917504 bytes more than will arrive, so the shortfall shows only when the
  // pieces run out.
  rzwire::Reader reader(pieces, bytes.size() + (std::size_t{14} << 16));
  rzwire::SceneModel decoded;
  std::string problem;
  EXPECT_FALSE(rzwire::DecodeScene(reader, decoded, problem));
  // Two nodes were read whole, and the third had been started when the bytes ended.
  ASSERT_EQ(decoded.nodes.size(), 3u);
  EXPECT_EQ(decoded.nodes[1].mesh.points.size(), 80000u);
  // The limit is about 1.9 MB, or some 29 bytes for each of the 65536 announced nodes, far less
  // than a SceneNode takes. Reserving the announced count at once would exceed it.
  EXPECT_LE(decoded.nodes.capacity() * sizeof(rzwire::SceneNode), 2 * bytes.size());
}

TEST(SceneCodec, PiecesThatDoNotAddUpToTheTotalAreRefused) {
  const std::vector<std::uint8_t> whole = Encode(SceneWithLongLists());
  std::vector<std::uint8_t> shorter(whole.begin(), whole.end() - 5);
  struct Case {
    // Only a reference, so the byte vectors must outlive the cases; both are locals of this test.
    const std::vector<std::uint8_t>& bytes;
    std::uint64_t total;
  } cases[] = {
      {shorter, whole.size()},      // a piece missing at the end
      {whole, whole.size() - 5},    // a piece past the total
      {whole, whole.size() + 100},  // the total claims more than the scene
  };
  for (const Case& c : cases) {
    CutPieces pieces(c.bytes, 97);
    rzwire::Reader reader(pieces, c.total);
    rzwire::SceneModel decoded;
    std::string problem;
    EXPECT_FALSE(rzwire::DecodeScene(reader, decoded, problem)) << c.total;
  }
}

TEST(SceneChecksum, IsTheSameWhateverTheSplitAndSeesEveryByte) {
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  rzwire::Checksum whole;
  whole.Add(bytes.data(), bytes.size());
  // Steps of 31, 32 and 33 cut just before, on and just after multiples of 32, and 999 leaves a
  // single byte for the second call.
  for (std::size_t step : {1u, 5u, 31u, 32u, 33u, 999u}) {
    rzwire::Checksum split;
    for (std::size_t at = 0; at < bytes.size(); at += step)
      split.Add(bytes.data() + at, std::min(step, bytes.size() - at));
    EXPECT_EQ(split.Value(), whole.Value()) << step;
  }
  // Flips one bit at the first byte, at the last two and at two between, so a tail left out of the
  // sum would be noticed.
  for (std::size_t at : {0u, 31u, 500u, 998u, 999u}) {
    std::vector<std::uint8_t> changed = bytes;
    changed[at] ^= 0x10;
    rzwire::Checksum other;
    other.Add(changed.data(), changed.size());
    EXPECT_NE(other.Value(), whole.Value()) << at;
  }
  rzwire::Checksum shorter;
  // Leaving off the last byte must change the value as well, not only altering one.
  shorter.Add(bytes.data(), bytes.size() - 1);
  EXPECT_NE(shorter.Value(), whole.Value());
}
