// Object finishing: the lists, the back-face rule, the face mode, the channels, the matrix key and
// the failures that leave the node without an object.
#include "builderfixture.h"
#include "guid.h"

namespace buildertest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Failed assertions in finishing are logged with this path, unlike the null pointer checks, which
// name the source of the exports.
const char* const kBuilderSource = "native/sources/cobjectbuilder.cpp";

// A unit square cut along the edge between vertices 1 and 2, which both triangles share.
const std::vector<Vec3> kQuad = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<Triangle> kQuadTriangles = {{0, 1, 2}, {1, 3, 2}};

using FinishingTest = BuilderTest;

// StartMesh is never called, so empty lists are a success and not a failure. The identity matrix
// is why no key is expected on the node.
TEST_F(FinishingTest, ABuilderWithoutMeshesGivesAnEmptyObjectWithoutChannels) {
  NewBuilder();
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  ASSERT_NE(Object(), nullptr);
  EXPECT_EQ(Object()->GetPointList()->GetSize(), 0u);
  EXPECT_EQ(Object()->GetFaceList()->GetSize(), 0u);
  EXPECT_EQ(Object()->GetChannels()->GetCount(), 0);
  EXPECT_EQ(Object()->GetFaceMode(), 1);
  EXPECT_EQ(Node()->GetKeyCount(), 0);
  EXPECT_THAT(Messages(), IsEmpty());
}

struct BackFaceCase {
  const char* name;
  std::uint32_t back0;  // the first triangle has material 1, the second material 2
  std::uint32_t back1;
  int twoSided;
  std::uint32_t expectedBack0;
  std::uint32_t expectedBack1;
  int expectedFaceMode;
};

// A back material that differs from its front makes the faces without one take their own front
// material. In the second row the back 3 on front 2 gives the first face back 1; in the first row
// back 2 equals front 2, so the first face stays at kNone. Face mode 2 comes from a given back
// side or from a nonzero twoSided, for which 7 serves as well as 1.
TEST_F(FinishingTest, BackFaceMaterialsFollowTheBackFaceRuleAndSetTheFaceMode) {
  const BackFaceCase cases[] = {
      {"one back side equal to its front", kNone, 2, 0, kNone, 2, 2},
      {"one back side different from its front", kNone, 3, 0, 1, 3, 2},
      {"no back sides", kNone, kNone, 0, kNone, kNone, 1},
      {"no back sides, two-sided asked for", kNone, kNone, 7, kNone, kNone, 2},
  };
  const char* const guids[] = {"0B000000-0000-0000-0000-0000000000D1", "0B000000-0000-0000-0000-0000000000D2",
                               "0B000000-0000-0000-0000-0000000000D3",
                               "0B000000-0000-0000-0000-0000000000D4"};
  // Each row needs a fresh node, because a node that already has an object refuses a second
  // finishing. The check stops a new row from reading past the end of guids.
  static_assert(sizeof guids / sizeof guids[0] == sizeof cases / sizeof cases[0], "one node per case");
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const BackFaceCase& c = cases[i];
    SCOPED_TRACE(c.name);
    AddNode(guids[i]);
    NewBuilder(kIdentity, guids[i]);
    RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 0, 0);
    for (const Vec3& v : kQuad)
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
    RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 1, c.back0);
    RaZuzozEderad_ObjectBuilder_AddFace(builder, 1, 3, 2, 2, c.back1);
    ASSERT_EQ(Finish(c.twoSided), RAZUZOZEDERAD_RESULT_SUCCESS);

    const quenlix::C3DObject* object = Object(guids[i]);
    ASSERT_NE(object, nullptr);
    EXPECT_THAT(FacesOf(object),
                ElementsAre(Face{{0, 1, 2}, 1, c.expectedBack0}, Face{{1, 3, 2}, 2, c.expectedBack1}));
    EXPECT_EQ(object->GetFaceMode(), c.expectedFaceMode);
  }
}

TEST_F(FinishingTest, FewerUVTrianglesThanTrianglesGiveNoUVChannelAndAMessageButTheObject) {
  NewBuilder();
  // Announces the quad completely: two triangles with two UV triangles. Taken alone this mesh is
  // consistent, so the mismatch arises only from the mesh that follows.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 2, 4);
  for (const Vec3& v : kQuad)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
  for (const Triangle& t : kQuadTriangles)
    RaZuzozEderad_ObjectBuilder_AddFace(builder, t[0], t[1], t[2], 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 1, 0, 1, 1, 0, 1);
  for (int i = 0; i < 4; ++i)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
  // A second mesh without UV triangles.
  AddMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  // The counts are totals over all meshes: 2 + 0 UV triangles against 2 + 1 triangles. The single
  // exact line also shows that nothing else was logged while finishing went on.
  EXPECT_THAT(Messages(), ElementsAre("CObjectBuilder::CreateUVChannel - Inconsistent number of faces sizes "
                                      "(nbUVFaces=2 vs nbFaces=3)"));
  ASSERT_NE(Object(), nullptr);
  EXPECT_EQ(UVChannelOf(Object()), nullptr);
  // The UV count does not touch the normals.
  EXPECT_NE(NormalChannelOf(Object()), nullptr);
}

struct MatrixCase {
  const char* name;
  float matrix[16];
  bool expectKey;
};

// The rows place the tolerance between 0.004 and 0.006 on the diagonal. The first row moves all
// sixteen elements by 0.004 at once, so a sum of the deviations would not pass for a check of each
// element. In the last row the translation of 0.01 is at index 13, in the fourth group of four.
TEST_F(FinishingTest, ATransformBeyondTheIdentityToleranceGivesTheNodeAMatrixKey) {
  const MatrixCase cases[] = {
      {"within the tolerance",
       {1.004f, 0.004f, 0.004f, 0.004f, 0.004f, 1.004f, 0.004f, 0.004f, 0.004f, 0.004f, 1.004f, 0.004f,
        0.004f, 0.004f, 0.004f, 1.004f},
       false},
      {"a diagonal element beyond it", {1, 0, 0, 0, 0, 1.006f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true},
      {"a small translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.01f, 0, 1}, true},
  };
  const char* const guids[] = {"0B000000-0000-0000-0000-0000000000E1", "0B000000-0000-0000-0000-0000000000E2",
                               "0B000000-0000-0000-0000-0000000000E3"};
  static_assert(sizeof guids / sizeof guids[0] == sizeof cases / sizeof cases[0], "one node per case");
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const MatrixCase& c = cases[i];
    SCOPED_TRACE(c.name);
    AddNode(guids[i]);
    NewBuilder(c.matrix, guids[i]);
    // No mesh is added: the key depends on the matrix alone, and an empty builder finishes
    // successfully.
    ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

    const quenlix::C3DSceneNode* node = Node(guids[i]);
    ASSERT_EQ(node->GetKeyCount(), c.expectKey ? 1 : 0);
    if (!c.expectKey)
      continue;
    const quenlix::C3DKey* key = node->GetKey(0);
    ASSERT_EQ(key->GetKeyType(), quenlix::MATRIX_KEY_TYPE);
    EXPECT_EQ(key->GetTime(), 0);
    const quenlix::C4x4TMatrix<float>& kept = static_cast<const quenlix::C3DMatrixKey*>(key)->GetMatrix();
    for (int k = 0; k < 16; ++k)
      EXPECT_THAT(kept[k], SameBits(c.matrix[k])) << "element " << k;
  }
}

TEST_F(FinishingTest, AnUnregisteredGuidFailsAndLeavesTheRegistryAsItWas) {
  // Creation succeeds although no node has this GUID; the node is looked up only at finishing.
  builder = RaZuzozEderad_ObjectBuilder_New(sync, kUnregistered, kIdentity);
  ASSERT_NE(builder, nullptr);
  AddMesh(kQuad, kQuadTriangles);
  EXPECT_EQ(Finish(), RAZUZOZEDERAD_RESULT_FAILURE);
  // This failure is a failed map lookup and carries no source file, so the whole text is compared
  // instead of a prefix.
  EXPECT_THAT(Messages(),
              ElementsAre("RaZuzozEderad_ObjectBuilder_Finish - Caught exception \"invalid map<K, T> key\""));
  // The one entry is the node registered by SetUp. A lookup that inserts missing keys, as
  // operator[] of a map does, would make it two.
  EXPECT_EQ(Sync()->NodesByGuid().size(), 1u);
  EXPECT_EQ(Sync()->NodesByGuid().count(ParseGuid(kUnregistered)), 0u);
}

// The first attempt must not consume or renumber anything in the builder, since the same builder
// is finished again once its node exists.
TEST_F(FinishingTest, AFailedFinishingLeavesTheBuilderAsItWasForALaterFinishing) {
  builder = RaZuzozEderad_ObjectBuilder_New(sync, kUnregistered, kIdentity);
  ASSERT_NE(builder, nullptr);
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 2, 4);
  for (const Vec3& v : kQuad)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
  for (const Triangle& t : kQuadTriangles)
    RaZuzozEderad_ObjectBuilder_AddFace(builder, t[0], t[1], t[2], 0, kNone);
  // Only one of the two announced UV triangles is added before the first attempt; the other
  // follows after it, which shows that the builder still accepts data.
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
  // The first and third normals are equal, so the four vertices get the distinct normal indices 0,
  // 1, 0, 2. Triangle 0, 1, 2 then has normals 0, 1, 0 and triangle 1, 3, 2 has normals 1, 2, 0,
  // as expected below.
  for (const Vec3& n : std::vector<Vec3>{{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}) {
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, n[0], n[1], n[2]);
  }
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_FAILURE);
  // A second UV triangle after the failure, then the node appears.
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 1, 0, 1, 1, 0, 1);
  AddNode(kUnregistered);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  const quenlix::C3DObject* object = Object(kUnregistered);
  ASSERT_NE(object, nullptr);
  // Equal UV points share an index across the failed attempt: the first triangle brings points 0,
  // 1 and 2, and the second reuses 1 and 2 and adds only (1, 1) as point 3.
  EXPECT_THAT(TrianglesOf(UVChannelOf(object)->GetUVWFaceList()),
              ElementsAre(Triangle{0, 1, 2}, Triangle{1, 3, 2}));
  EXPECT_THAT(NormalFacesOf(NormalChannelOf(object)),
              ElementsAre(NormalFace{{0, 1, 0}, false}, NormalFace{{1, 2, 0}, false}));
}

TEST_F(FinishingTest, ANodeThatHasAnObjectAlreadyKeepsItAndTheSecondFinishingFails) {
  NewBuilder();
  AddMesh(kQuad, kQuadTriangles);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  // Kept to compare the pointer later: the node must hold this very object, not an equal one.
  const quenlix::C3DObject* first = Object();
  ASSERT_NE(first, nullptr);

  EXPECT_EQ(Finish(), RAZUZOZEDERAD_RESULT_FAILURE);
  // The refusal belongs to the node and not to the builder, so a new builder with another mesh
  // fails in the same way.
  NewBuilder();
  AddMesh({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}});
  EXPECT_EQ(Finish(), RAZUZOZEDERAD_RESULT_FAILURE);

  EXPECT_EQ(Object(), first);
  // Four points are the quad's alone; a replacement would give three and a merge seven.
  EXPECT_THAT(PointsOf(first->GetPointList()), SizeIs(4));
  // The record is not cleared in between, so the two lines also prove that the successful first
  // finishing logged nothing.
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_Finish",
                                                              "Assertion failed", kBuilderSource)),
                                      StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_Finish",
                                                              "Assertion failed", kBuilderSource))));
}

TEST_F(FinishingTest, MoreDistinctNormalsThanVerticesFailFinishingAndLeaveNoObject) {
  NewBuilder();
  // Three distinct normals for three vertices are just within the limit, so the one added next is
  // what tips it over.
  AddMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 1, 1, 0);  // rejected, but a fourth distinct normal
  // Leaves only what Finish logs, whatever was recorded while the normals were added.
  ClearMessages();
  EXPECT_EQ(Finish(), RAZUZOZEDERAD_RESULT_FAILURE);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_Finish",
                                                              "Assertion failed", kBuilderSource))));
  EXPECT_EQ(Node()->GetBaseObject(0), nullptr);
}

TEST_F(FinishingTest, AFaceIndexNotBelowTheVertexTotalFailsWithOrWithoutNormals) {
  struct Case {
    const char* guid;
    bool normals;
    std::uint32_t index;  // in the second mesh, of three vertices after three
  };
  // Indices of the second mesh are moved up by the three vertices of the first, and the total is
  // 6. Index 7 becomes 10 and index 3 becomes 6, the first value out of range. 0xFFFFFFFE plus 3
  // is 0x100000001, which in 32 bits leaves 1, so a check made only on the wrapped sum would
  // accept it.
  const Case cases[] = {
      {"0B000000-0000-0000-0000-0000000000A1", true, 7},
      {"0B000000-0000-0000-0000-0000000000A2", false, 7},
      {"0B000000-0000-0000-0000-0000000000A3", false, 3},            // the vertex total itself
      {"0B000000-0000-0000-0000-0000000000A4", false, 0xFFFFFFFEu},  // would wrap to vertex 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    AddNode(c.guid);
    NewBuilder(kIdentity, c.guid);
    for (int mesh = 0; mesh < 2; ++mesh) {
      RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 1, c.normals ? 3 : 0);
      for (int i = 0; i < 3; ++i)
        RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), 0, 0);
      // The first mesh is valid in all rows, so the failure can come only from the index in the
      // second, where the offset is not zero.
      RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, mesh == 0 ? 2 : c.index, 0, kNone);
      RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
      // Having c.normals in the condition keeps the number of normals added equal to the 3 or 0
      // announced.
      for (int i = 0; c.normals && i < 3; ++i)
        RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
    }
    ClearMessages();
    EXPECT_EQ(Finish(), RAZUZOZEDERAD_RESULT_FAILURE);
    EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_Finish",
                                                                "Assertion failed", kBuilderSource))));
    EXPECT_EQ(Node(c.guid)->GetBaseObject(0), nullptr);
  }
}

}  // namespace
}  // namespace buildertest
