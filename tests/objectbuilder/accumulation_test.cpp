// Mesh accumulation: merging meshes, the numbering of UV pairs and normals, and the count checks,
// seen through the object that finishing makes.
#include <cmath>
#include <limits>

#include "builderfixture.h"

namespace buildertest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Handed to CaughtPrefix as the place where an assertion fails, so the expected messages in the
// failure tests depend on this exact path.
const char* const kBuilderSource = "native/sources/cobjectbuilder.cpp";

// The three points differ from one another, so a lost, repeated or reordered vertex shows up when
// the point list is compared.
const std::vector<Vec3> kTriangleVertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
// One normal per triangle vertex, all equal, so a mesh given these adds at most one distinct
// normal and its three corners share one index.
const std::vector<Vec3> kUp = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};

using AccumulationTest = BuilderTest;

// The first mesh has three vertices, so the second mesh's base is 3 and its local face {1, 3, 2}
// becomes {4, 6, 5}. The values 7 and 8 return with the faces, which shows that each face also
// kept what its own mesh gave it.
TEST_F(AccumulationTest, EachMeshsIndicesAreOffsetByTheVerticesOfTheMeshesBeforeIt) {
  NewBuilder();
  AddMesh(kTriangleVertices, {{0, 1, 2}}, {}, 7);
  AddMesh({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {6, 6, 5}}, {{0, 1, 2}, {1, 3, 2}}, {}, 8);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  EXPECT_THAT(PointsOf(Object()->GetPointList()),
              ElementsAre(Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{5, 5, 5}, Vec3{6, 5, 5},
                          Vec3{5, 6, 5}, Vec3{6, 6, 5}));
  EXPECT_THAT(FacesOf(Object()),
              ElementsAre(Face{{0, 1, 2}, 7, kNone}, Face{{3, 4, 5}, 8, kNone}, Face{{4, 6, 5}, 8, kNone}));
  EXPECT_THAT(Messages(), IsEmpty());
}

// A UV index belongs to the whole object, not to a mesh, and has no vertex base added. The first
// mesh numbers (0,0), (1,0), (0,1) and (1,1) as 0 to 3. The second mesh then gives (1,1), which is
// 3 again, (0.5,0.5), which is the new 4, and (0,0), which is 0.
TEST_F(AccumulationTest, UVPairsAreNumberedByFirstAppearanceAcrossMeshes) {
  NewBuilder();
  // The counts are, in order, vertices, faces, UV faces and normals. The number of UV faces has to
  // match the number of faces, or be 0, for the mesh to count as consistent.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 2, 0);
  for (int i = 0; i < 4; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), 0, 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 1, 3, 2, 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 1, 0, 1, 1, 0, 1);
  // The second mesh repeats two pairs of the first and brings one new one.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 1, 0);
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), 1, 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 1, 1, 0.5f, 0.5f, 0, 0);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  const quenlix::CUVWChannel* uv = UVChannelOf(Object());
  ASSERT_NE(uv, nullptr);
  EXPECT_EQ(uv->GetMapChannel(), 1u);
  EXPECT_THAT(TrianglesOf(uv->GetUVWFaceList()),
              ElementsAre(Triangle{0, 1, 2}, Triangle{1, 3, 2}, Triangle{3, 4, 0}));
  EXPECT_THAT(PointsOf(uv->GetUVWPointList()),
              ElementsAre(Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}, Vec3{0.5f, 0.5f, 0}));
  EXPECT_THAT(Messages(), IsEmpty());
}

// Values are matched by float equality without a tolerance. In the first UV face (-0, 0.5) and (0,
// 0.5) share index 0, giving {0, 1, 0}. In the second, the neighbour of 0.25 makes a new pair,
// giving {2, 0, 1}.
TEST_F(AccumulationTest, ZeroAndNegativeZeroAreOneValueWhileNeighbouringFloatsAreTwo) {
  // The closest float above 0.25. Matching that rounded or allowed a small error would merge it
  // with 0.25 and leave two pairs instead of three.
  const float nextAfterQuarter = std::nextafter(0.25f, 1.0f);
  NewBuilder();
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 2, 4);
  for (int i = 0; i < 4; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), 0, 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 1, 3, 2, 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, -0.0f, 0.5f, 0.5f, 0.25f, 0.0f, 0.5f);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0.5f, nextAfterQuarter, 0.0f, 0.5f, 0.5f, 0.25f);
  // The first three normals differ only in the sign of a zero and share index 0; the fourth is one
  // float step away and gets index 1. Face {0, 1, 2} therefore has normals {0, 0, 0}, and face {1,
  // 3, 2} has {0, 1, 0}.
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0.0f, -0.0f, 1.0f);
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, -0.0f, 0.0f, 1.0f);
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0.0f, 0.0f, 1.0f);
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0.0f, 0.0f, std::nextafter(1.0f, 2.0f));
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  const quenlix::CUVWChannel* uv = UVChannelOf(Object());
  ASSERT_NE(uv, nullptr);
  EXPECT_THAT(TrianglesOf(uv->GetUVWFaceList()), ElementsAre(Triangle{0, 1, 0}, Triangle{2, 0, 1}));
  std::vector<Vec3> pairs = PointsOf(uv->GetUVWPointList());
  ASSERT_THAT(pairs, SizeIs(3));
  // The value kept is the first one given.
  EXPECT_THAT(pairs[0][0], SameBits(-0.0f));
  EXPECT_EQ(pairs[2], (Vec3{0.5f, nextAfterQuarter, 0}));

  const quenlix::CSpecNormalChannel* normals = NormalChannelOf(Object());
  ASSERT_NE(normals, nullptr);
  EXPECT_THAT(NormalFacesOf(normals),
              ElementsAre(NormalFace{{0, 0, 0}, false}, NormalFace{{0, 1, 0}, false}));
  std::vector<Vec3> vectors = PointsOf(normals->GetNormalVectorList());
  ASSERT_THAT(vectors, SizeIs(2));
  // The y of the first normal was -0 and that of the later equal ones was 0. Ordinary comparison
  // can't tell these apart, hence the check on the bits.
  EXPECT_THAT(vectors[0][1], SameBits(-0.0f));
}

// One set of counts announced for the middle of three meshes, with the messages it must log. The
// vertex count is not listed because it is 3 in each case, which is the number the normals are
// compared with.
struct CountCase {
  const char* name;
  std::uint32_t nbFaces;
  std::uint32_t nbUVs;
  std::uint32_t nbNormals;
  std::vector<std::string> messages;
};

// A count mismatch is logged but is no failure: the mesh still starts and finishing succeeds. What
// is lost is the normal channel of the whole object, including normals recorded before the
// mismatch and those given after it.
TEST_F(AccumulationTest, StartMeshLogsInconsistentCountsAndThenLeavesNormalsOffForTheWholeObject) {
  // A count of 0 for UVs or normals means none are announced and is no mismatch. When both counts
  // are wrong, both messages are expected, UVs first.
  const CountCase cases[] = {
      {"consistent", 1, 1, 3, {}},
      {"no UVs, no normals announced", 1, 0, 0, {}},
      {"UVs differ from faces",
       1,
       2,
       3,
       {"CObjectBuilder::StartMesh - Inconsistent number of UVs (nbUVs=2 vs nbFaces=1)"}},
      {"normals differ from vertices",
       1,
       1,
       2,
       {"CObjectBuilder::StartMesh - Inconsistent number of Normals (nbUVs=2 vs nbVertices=3)"}},
      {"both differ",
       5,
       4,
       9,
       {"CObjectBuilder::StartMesh - Inconsistent number of UVs (nbUVs=4 vs nbFaces=5)",
        "CObjectBuilder::StartMesh - Inconsistent number of Normals (nbUVs=9 vs nbVertices=3)"}},
  };
  // Each case finishes an object of its own and looks it up by its node's id, so the cases can't
  // see one another's geometry.
  const char* const guids[] = {"0B000000-0000-0000-0000-0000000000C1", "0B000000-0000-0000-0000-0000000000C2",
                               "0B000000-0000-0000-0000-0000000000C3", "0B000000-0000-0000-0000-0000000000C4",
                               "0B000000-0000-0000-0000-0000000000C5"};
  static_assert(sizeof guids / sizeof guids[0] == sizeof cases / sizeof cases[0], "one node per case");
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const CountCase& c = cases[i];
    SCOPED_TRACE(c.name);
    AddNode(guids[i]);
    NewBuilder(kIdentity, guids[i]);
    // The messages are later compared as a complete list, so anything logged by the setup or by
    // the previous case has to go first.
    ClearMessages();
    // A first, consistent mesh with normals: a later mismatch takes its normals out too.
    AddMesh(kTriangleVertices, {{0, 1, 2}}, kUp);
    // Only the announced counts vary. What follows is the same each time: three vertices, one
    // face, no UV faces and three normals. So the messages can come only from comparing the
    // announced numbers.
    RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, c.nbFaces, c.nbUVs, c.nbNormals);
    for (const Vec3& v : kTriangleVertices)
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
    RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, kNone);
    for (const Vec3& n : kUp)
      RaZuzozEderad_ObjectBuilder_AddNormal(builder, n[0], n[1], n[2]);
    // Normals given to a later mesh are not recorded either.
    AddMesh(kTriangleVertices, {{0, 1, 2}}, kUp);
    ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

    EXPECT_EQ(Messages(), c.messages);
    ASSERT_NE(Object(guids[i]), nullptr);
    // The channel must exist exactly when no message is expected. A wrong UV count alone is enough
    // to remove it, even with the right number of normals.
    EXPECT_EQ(NormalChannelOf(Object(guids[i])) != nullptr, c.messages.empty());
    // Three meshes of three vertices each: a mismatch costs the normals, never the vertices.
    EXPECT_THAT(PointsOf(Object(guids[i])->GetPointList()), SizeIs(9));
  }
}

// The failure shows up as a message, and the builder stays usable: finishing succeeds with just
// the three announced vertices.
TEST_F(AccumulationTest, AVertexBeyondTheAnnouncedCountFailsAndIsDropped) {
  NewBuilder();
  AddMesh(kTriangleVertices, {{0, 1, 2}});
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 9, 9, 9);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_AddVertice",
                                                              "Assertion failed", kBuilderSource))));
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(PointsOf(Object()->GetPointList()), kTriangleVertices);
}

// A mesh can't start until the current one has all its announced vertices. Here three of four are
// given, so the second StartMesh fails and the first mesh stays current, still with one free slot.
TEST_F(AccumulationTest, AMeshShortOfVerticesMakesTheNextStartMeshFailWithoutStartingItsMesh) {
  NewBuilder();
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 1, 0, 0);
  // The values start at 1 so that a given vertex can't be mistaken for an unfilled slot, which
  // would stay at the origin.
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i + 1), 0, 0);
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 0, 0);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_StartMesh",
                                                              "Assertion failed", kBuilderSource))));
  // The next vertex fills the old mesh's last slot, and faces still count from its base.
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 4, 0, 0);
  // The base is still 0, so the face comes out as {1, 2, 3}. Had the failed call started a mesh
  // after the four slots, the face would be {5, 6, 7}.
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 1, 2, 3, 0, kNone);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  EXPECT_THAT(PointsOf(Object()->GetPointList()),
              ElementsAre(Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{3, 0, 0}, Vec3{4, 0, 0}));
  EXPECT_THAT(FacesOf(Object()), ElementsAre(Face{{1, 2, 3}, 0, kNone}));
}

// Only a following StartMesh checks that a mesh is complete; finishing does not. The announced
// count alone sets the size of the point list, so one given vertex out of three still yields three
// points.
TEST_F(AccumulationTest, AShortLastMeshKeepsItsMissingVerticesAtTheOrigin) {
  NewBuilder();
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 0, 0);
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 1, 2, 3);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_THAT(PointsOf(Object()->GetPointList()), ElementsAre(Vec3{1, 2, 3}, Vec3{0, 0, 0}, Vec3{0, 0, 0}));
}

// With three vertices present, the total would be 3 + 0xFFFFFFFE = 0x100000001, which wraps to 1
// in 32 bits. The call must fail before it touches the vertex count, the base or the normals.
TEST_F(AccumulationTest, AStartMeshWhoseVertexTotalWouldPass32BitsFailsAndChangesNothing) {
  NewBuilder();
  AddMesh(kTriangleVertices, {{0, 1, 2}}, kUp);
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 0xFFFFFFFEu, 1, 1, 0);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_StartMesh",
                                                              "Assertion failed", kBuilderSource))));
  // Still the first mesh: its vertices are all there, so this vertex has no slot.
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 9, 9, 9);
  // One message from the failed StartMesh and one from the vertex that found no slot.
  EXPECT_THAT(Messages(), SizeIs(2));
  AddMesh(kTriangleVertices, {{0, 1, 2}}, kUp);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  EXPECT_THAT(PointsOf(Object()->GetPointList()), SizeIs(6));
  // The second face starts at 3, so the refused vertex count did not move the base.
  EXPECT_THAT(FacesOf(Object()), ElementsAre(Face{{0, 1, 2}, 0, kNone}, Face{{3, 4, 5}, 0, kNone}));
  EXPECT_THAT(NormalFacesOf(NormalChannelOf(Object())),
              ElementsAre(NormalFace{{0, 0, 0}, false}, NormalFace{{0, 0, 0}, false}));
}

// The mesh already has a normal for each of its three vertices, so a fourth has no slot and fails.
// As its value is known as index 1, the list of distinct normals stays at three.
TEST_F(AccumulationTest, AnExtraNormalFailsButAlreadyCountsAmongTheDistinctNormals) {
  NewBuilder();
  AddMesh(kTriangleVertices, {{0, 1, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // Known already: no new distinct normal.
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 1, 0);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_AddNormal",
                                                              "Assertion failed", kBuilderSource))));
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  const quenlix::CSpecNormalChannel* normals = NormalChannelOf(Object());
  ASSERT_NE(normals, nullptr);
  EXPECT_THAT(NormalFacesOf(normals), ElementsAre(NormalFace{{0, 1, 2}, false}));
  EXPECT_THAT(PointsOf(normals->GetNormalVectorList()), SizeIs(3));
}

// The number is given out before the slot is checked, so a rejected normal still takes one. Here
// (1,0,0) is 0 and the rejected (0,1,0) is 1. The next mesh's (0,0,1) is then 2, and its face
// reads {2, 1, 0}.
TEST_F(AccumulationTest, ANewExtraNormalTakesAnIndexSoTheNextMeshsNormalsComeAfterIt) {
  NewBuilder();
  AddMesh(kTriangleVertices, {{0, 1, 2}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 1, 0);  // rejected, yet index 1
  AddMesh(kTriangleVertices, {{0, 1, 2}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}});
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  const quenlix::CSpecNormalChannel* normals = NormalChannelOf(Object());
  ASSERT_NE(normals, nullptr);
  EXPECT_THAT(NormalFacesOf(normals),
              ElementsAre(NormalFace{{0, 0, 0}, false}, NormalFace{{2, 1, 0}, false}));
  EXPECT_THAT(PointsOf(normals->GetNormalVectorList()),
              ElementsAre(Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}));
}

// Vertices and normals need a slot that only a started mesh provides, so both fail here. A face is
// merely stored with the current base, 0 at this point, and logs nothing; its indices become valid
// once the first mesh brings three vertices.
TEST_F(AccumulationTest, VerticesAndNormalsBeforeTheFirstMeshFailWhileAFaceUsesBaseZero) {
  NewBuilder();
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 1, 1, 1);
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 3, kNone);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_AddVertice",
                                                              "Assertion failed", kBuilderSource)),
                                      StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_AddNormal",
                                                              "Assertion failed", kBuilderSource))));
  // This mesh adds no face, so the face found afterwards is the early one. The rejected (0,0,1)
  // already holds index 0, which makes (0,1,0) index 1 and the corners {1, 0, 1}.
  AddMesh(kTriangleVertices, {}, {{0, 1, 0}, {0, 0, 1}, {0, 1, 0}});
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(PointsOf(Object()->GetPointList()), kTriangleVertices);
  EXPECT_THAT(FacesOf(Object()), ElementsAre(Face{{0, 1, 2}, 3, kNone}));
  // The early normal took index 0 although it had no slot.
  EXPECT_THAT(NormalFacesOf(NormalChannelOf(Object())), ElementsAre(NormalFace{{1, 0, 1}, false}));
}

// Normals are tied to vertices, so a mesh without them must not shift those of later meshes. A
// face keeps its normals only if all three corners have one; otherwise the expected entry is {0,
// 0, 0} with its flag set to true.
TEST_F(AccumulationTest, AMeshWithoutNormalsBetweenMeshesWithNormalsKeepsItsVerticesWithoutNormals) {
  NewBuilder();
  AddMesh(kTriangleVertices, {{0, 1, 2}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  AddMesh(kTriangleVertices, {{0, 1, 2}});
  // Fewer normals than vertices: the first goes to this mesh's first vertex, the rest have none.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 2, 0, 0);
  for (const Vec3& v : kTriangleVertices)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
  // All corners use the mesh's first vertex, the only one that gets a normal, so this face has
  // normals {1, 1, 1}. The next face also uses two vertices without one and counts as having none.
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 0, 0, 0, kNone);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, kNone);
  // Accepted without a message although the mesh announced 0 normals: the room for normals follows
  // from the vertices, not from the announced number.
  RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 1, 0);
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);

  EXPECT_THAT(Messages(), IsEmpty());
  const quenlix::CSpecNormalChannel* normals = NormalChannelOf(Object());
  ASSERT_NE(normals, nullptr);
  EXPECT_EQ(normals->GetSmoothingGroups(), 0xFFFFFFFFu);
  EXPECT_THAT(NormalFacesOf(normals), ElementsAre(NormalFace{{0, 0, 0}, false}, NormalFace{{0, 0, 0}, true},
                                                  NormalFace{{1, 1, 1}, false}, NormalFace{{0, 0, 0}, true}));
  EXPECT_THAT(PointsOf(normals->GetNormalVectorList()), ElementsAre(Vec3{1, 0, 0}, Vec3{0, 1, 0}));
}

// The test builds the expected lists itself with a plain search, next to the builder calls, and
// compares them whole at the end. This finds an index that goes wrong only at some batch boundary,
// without knowing the batch size.
TEST_F(AccumulationTest, ManyMeshesNumberAsOneStreamWhateverTheBatchBoundaries) {
  // Enough UV triangles and normals to fill several internal batches, with repeats reaching back
  // across them and meshes of odd sizes.
  NewBuilder();
  std::vector<Vec3> expectedPairs;
  std::vector<Triangle> expectedUVFaces;
  std::vector<Vec3> expectedNormals;
  std::vector<NormalFace> expectedNormalFaces;
  // The fixed seed and unsigned arithmetic, which wraps by definition, give the same values in
  // each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  // The reference numbering: the index of the first equal entry, or the next free index after
  // appending the value. It is slow but simple.
  auto indexOf = [](std::vector<Vec3>& known, const Vec3& value) {
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (known[i] == value)
        return static_cast<std::uint32_t>(i);
    }
    known.push_back(value);
    return static_cast<std::uint32_t>(known.size() - 1);
  };
  for (std::uint32_t mesh = 0; mesh < 7; ++mesh) {
    // The sizes run from 301 to 883 vertices in steps of 97, 4144 in total, so mesh ends fall at
    // uneven places in the stream.
    std::uint32_t nbVertices = 301 + 97 * mesh;
    std::uint32_t nbFaces = nbVertices - 2;
    RaZuzozEderad_ObjectBuilder_StartMesh(builder, nbVertices, nbFaces, nbFaces, nbVertices);
    // Starts empty for each mesh because faces use local vertex numbers, while the normal indices
    // it holds count across the whole object.
    std::vector<std::uint32_t> vertexNormal;
    for (std::uint32_t v = 0; v < nbVertices; ++v) {
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(v), float(mesh), 0);
      // At most 700 different normals for 4144 vertices, so many repeats refer to normals from
      // earlier meshes.
      Vec3 normal{float(next() % 700), 0, 1};
      RaZuzozEderad_ObjectBuilder_AddNormal(builder, normal[0], normal[1], normal[2]);
      vertexNormal.push_back(indexOf(expectedNormals, normal));
    }
    for (std::uint32_t f = 0; f < nbFaces; ++f) {
      // Each face takes three neighbouring vertices. With two faces fewer than vertices, the last
      // one ends exactly at the mesh's last vertex.
      RaZuzozEderad_ObjectBuilder_AddFace(builder, f, f + 1, f + 2, 0, kNone);
      expectedNormalFaces.push_back(
          NormalFace{{vertexNormal[f], vertexNormal[f + 1], vertexNormal[f + 2]}, false});
      float uv[6];
      Triangle indices;
      for (int corner = 0; corner < 3; ++corner) {
        // Each coordinate is one of 40 multiples of an eighth, which a float holds exactly. That
        // allows at most 1600 different pairs for 12390 corners, so repeats are certain. The draws
        // are separate statements, which fixes their order.
        uv[2 * corner] = float(next() % 40) / 8;
        uv[2 * corner + 1] = float(next() % 40) / 8;
        indices[corner] = indexOf(expectedPairs, Vec3{uv[2 * corner], uv[2 * corner + 1], 0});
      }
      RaZuzozEderad_ObjectBuilder_AddUVFace(builder, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]);
      expectedUVFaces.push_back(indices);
    }
  }
  ASSERT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_THAT(Messages(), IsEmpty());

  const quenlix::CUVWChannel* uv = UVChannelOf(Object());
  ASSERT_NE(uv, nullptr);
  EXPECT_EQ(TrianglesOf(uv->GetUVWFaceList()), expectedUVFaces);
  EXPECT_EQ(PointsOf(uv->GetUVWPointList()), expectedPairs);
  const quenlix::CSpecNormalChannel* normals = NormalChannelOf(Object());
  ASSERT_NE(normals, nullptr);
  EXPECT_EQ(NormalFacesOf(normals), expectedNormalFaces);
  EXPECT_EQ(PointsOf(normals->GetNormalVectorList()), expectedNormals);
}

}  // namespace
}  // namespace buildertest
