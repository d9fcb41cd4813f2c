/*
 * Prepares the synchroniser, node and builder that the tests work on, and flattens the library's
 * lists into plain vectors that matchers can compare. SetUp creates the synchroniser, sets up a
 * sync and registers one node. A test then makes a builder with NewBuilder, adds meshes, finishes,
 * and reads the result back through Object and the view functions. Logged lines go through the
 * callback into HostMessages, which is not owned by the fixture, so it is cleared at both ends of
 * a test.
 */
#include "builderfixture.h"

#include "guid.h"
#include "support/hostmessages.h"

namespace buildertest {

// GoogleTest finds this overload by argument-dependent lookup when it prints a failed comparison,
// so it has to stay in the namespace of Face.
void PrintTo(const Face& face, std::ostream* out) {
  *out << "(" << face.corners[0] << ", " << face.corners[1] << ", " << face.corners[2] << ") material "
       << face.materialId << " back " << face.backMaterialId;
}

void PrintTo(const NormalFace& face, std::ostream* out) {
  *out << "(" << face.normals[0] << ", " << face.normals[1] << ", " << face.normals[2] << ")"
       << (face.noNormals ? " no normals" : "");
}

std::vector<Vec3> PointsOf(const quenlix::C3DPointList* list) {
  std::vector<Vec3> points;
  for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
    const quenlix::C3DPoint* point = list->GetPoint(i);
    points.push_back(Vec3{point->x, point->y, point->z});
  }
  return points;
}

std::vector<Triangle> TrianglesOf(const quenlix::CFaceList* list) {
  std::vector<Triangle> triangles;
  for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
    const quenlix::CFaceRecord* record = list->GetFaceRecord(i);
    triangles.push_back(Triangle{record->index[0], record->index[1], record->index[2]});
  }
  return triangles;
}

std::vector<Face> FacesOf(const quenlix::C3DObject* object) {
  std::vector<Face> faces;
  const quenlix::C3DFaceList* list = object->GetFaceList();
  for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
    const quenlix::CFaceRecord* record = list->GetFaceRecord(i);
    faces.push_back(Face{Triangle{record->index[0], record->index[1], record->index[2]}, record->materialId,
                         record->backMaterialId});
  }
  return faces;
}

namespace {
// Returns null when the object has no channel of the type, which lets tests assert that a channel
// is absent.
const quenlix::CChannel* ChannelOf(const quenlix::C3DObject* object, quenlix::ChannelType type) {
  const quenlix::CChannel* found = nullptr;
  const quenlix::CChannelList* channels = object->GetChannels();
  for (int i = 0; i < channels->GetCount(); ++i) {
    if (channels->GetChannel(i)->GetChannelType() == type) {
      // At the first match found is still null, so this fails from the second match on. It is not
      // fatal: the loop goes on and the last match is returned.
      EXPECT_EQ(found, nullptr) << "two channels of type " << type;
      found = channels->GetChannel(i);
    }
  }
  return found;
}
}  // namespace

// The downcast rests on the type tag that ChannelOf has compared. A null result passes through
// static_cast as null.
const quenlix::CUVWChannel* UVChannelOf(const quenlix::C3DObject* object) {
  return static_cast<const quenlix::CUVWChannel*>(ChannelOf(object, quenlix::CHANNEL_UVW));
}

const quenlix::CSpecNormalChannel* NormalChannelOf(const quenlix::C3DObject* object) {
  return static_cast<const quenlix::CSpecNormalChannel*>(ChannelOf(object, quenlix::CHANNEL_SPEC_NORMAL));
}

std::vector<NormalFace> NormalFacesOf(const quenlix::CSpecNormalChannel* channel) {
  std::vector<NormalFace> faces;
  const quenlix::CNormalFaceList* list = channel->GetNormalFaceList();
  for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
    const quenlix::CFaceRecord* record = list->GetFaceRecord(i);
    // Only the no-normals bit is kept, so faces that differ in other flag bits compare equal.
    faces.push_back(NormalFace{Triangle{record->index[0], record->index[1], record->index[2]},
                               (record->flags & quenlix::FACEFLAG_NO_NORMALS) != 0});
  }
  return faces;
}

void BuilderTest::SetUp() {
  rztest::HostMessages::Clear();
  sync = RaZuzozEderad_CreateSynchronizer(&rztest::HostMessages::Record);
  ASSERT_NE(sync, nullptr);
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  RaZuzozEderad_CreateDataNode(sync, kObject, kNullGuid, kNullGuid, 1, 0);
  ASSERT_NE(Node(), nullptr);
  // Drops whatever the set-up logged, so that a test can expect an exact list of its own messages,
  // or none.
  ClearMessages();
}

void BuilderTest::TearDown() {
  // The builder was made from the synchroniser, so it goes first. A test that deletes the builder
  // itself must set the member to null, or it would be deleted a second time here.
  if (builder != nullptr)
    RaZuzozEderad_ObjectBuilder_Delete(builder);
  RaZuzozEderad_DeleteSynchronizer(sync);
  rztest::HostMessages::Clear();
}

quenlix::C3DSceneNode* BuilderTest::Node(const char* guid) const {
  auto entry = Sync()->NodesByGuid().find(ParseGuid(guid));
  return entry == Sync()->NodesByGuid().end() ? nullptr : entry->second.node;
}

// An unregistered GUID is a test failure, while a node without an object gives null silently, so
// that tests can check for either outcome of finishing.
const quenlix::C3DObject* BuilderTest::Object(const char* guid) const {
  const quenlix::C3DSceneNode* node = Node(guid);
  if (node == nullptr) {
    ADD_FAILURE() << guid << " is not registered";
    return nullptr;
  }
  const quenlix::C3DBaseObject* object = node->GetBaseObject(0);
  if (object == nullptr)
    return nullptr;
  EXPECT_EQ(object->GetObjectType(), quenlix::OBJECT_MESH);
  return static_cast<const quenlix::C3DObject*>(object);
}

void BuilderTest::AddNode(const char* guid) {
  RaZuzozEderad_CreateDataNode(sync, guid, kNullGuid, kNullGuid, 1, 0);
  ASSERT_NE(Node(guid), nullptr);
}

// A fatal assertion in a helper leaves only the helper, so the calling test still runs on after a
// failed creation.
void BuilderTest::NewBuilder(const float* matrix, const char* guid) {
  if (builder != nullptr)
    RaZuzozEderad_ObjectBuilder_Delete(builder);
  // Overwrites the deleted pointer even when creation fails and gives null, so TearDown never sees
  // the old builder.
  builder = RaZuzozEderad_ObjectBuilder_New(sync, guid, matrix);
  ASSERT_NE(builder, nullptr);
}

// The announced counts come from the vectors, with no UV triangles and no back materials. Four
// vertices and two triangles without normals are announced as 4, 2, 0, 0.
void BuilderTest::AddMesh(const std::vector<Vec3>& vertices, const std::vector<Triangle>& triangles,
                          const std::vector<Vec3>& normals, std::uint32_t materialId) {
  auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, count(vertices.size()), count(triangles.size()), 0,
                                        count(normals.size()));
  for (const Vec3& v : vertices)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
  for (const Triangle& t : triangles)
    RaZuzozEderad_ObjectBuilder_AddFace(builder, t[0], t[1], t[2], materialId, kNone);
  for (const Vec3& n : normals)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, n[0], n[1], n[2]);
}

std::vector<std::string> BuilderTest::Messages() const {
  return rztest::HostMessages::Lines();
}

void BuilderTest::ClearMessages() {
  rztest::HostMessages::Clear();
}

// Meant for StartsWith: the text stops at the colon after the file, so the expectation holds when
// the check moves to another line. For "X", "Pointer NULL" and "f.cpp" it is: X - Caught exception
// "Pointer NULL at "f.cpp:
std::string BuilderTest::CaughtPrefix(const std::string& exportName, const char* failure, const char* file) {
  return exportName + " - Caught exception \"" + failure + " at \"" + file + ":";
}

}  // namespace buildertest
