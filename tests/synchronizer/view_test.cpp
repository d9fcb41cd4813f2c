// The view as a camera at the scene's root, added only when its time changed.
#include <gtest/gtest.h>

#include "synchronizerfixture.h"

using namespace synchronizertest;

namespace {

// Each root node's first base object decides. The null test has to come first, because the type is
// read through that same pointer.
std::vector<quenlix::C3DSceneNode*> Cameras(quenlix::C3DScene* scene) {
  std::vector<quenlix::C3DSceneNode*> cameras;
  for (quenlix::C3DSceneNode* node : RootNodes(scene)) {
    if (node->GetBaseObject(0) != nullptr &&
        node->GetBaseObject(0)->GetObjectType() == quenlix::OBJECT_CAMERA) {
      cameras.push_back(node);
    }
  }
  return cameras;
}

// Name and GUID are the same in every call, so calls that leave the matrix at its default differ
// in their time alone.
void View(void* sync, std::uint64_t time, const float* matrix = kIdentity) {
  RaZuzozEderad_SetupView(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"Perspective"), kView, matrix,
                          time);
}

}  // namespace

TEST(ViewSetUp, ACameraIsAddedOnlyForANewViewTime) {
  void* sync = NewSetUpSynchronizer();
  Hx4Rhino::CSynchronizer* s = AsSync(sync);
  View(sync, 0);  // equals the time a new synchroniser starts with
  EXPECT_TRUE(Cameras(s->Scene()).empty());
  View(sync, 1);
  EXPECT_EQ(Cameras(s->Scene()).size(), 1u);
  // Repeating time 1 must add nothing, although the call is otherwise a valid one.
  View(sync, 1);
  EXPECT_EQ(Cameras(s->Scene()).size(), 1u);
  // The camera for time 1 stays when time 2 brings its own, so the count grows within one scene.
  View(sync, 2);
  EXPECT_EQ(Cameras(s->Scene()).size(), 2u);

  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  View(sync, 2);  // no exchange sent the last scene's camera
  // One camera shows two things: the cameras of the scene before are gone, and time 2 counts as
  // new again although that scene had already seen it.
  EXPECT_EQ(Cameras(s->Scene()).size(), 1u);
  View(sync, 3);
  EXPECT_EQ(Cameras(s->Scene()).size(), 2u);
  RaZuzozEderad_DeleteSynchronizer(sync);
}

TEST(ViewSetUp, TheCameraHasFixedLensValuesAKeyAndARecordButNoRegistryEntry) {
  void* sync = NewSetUpSynchronizer();
  Hx4Rhino::CSynchronizer* s = AsSync(sync);
  RaZuzozEderad_CreateHierarchyNode(
      sync, nullptr, kNullGuid, reinterpret_cast<const RaZuzozEderad_U16*>(u"Layer"), kGroupA, 1, nullptr);
  // The layer node was created first, so finding exactly one camera also shows that the filter
  // tells the two kinds of node apart.
  View(sync, 5);
  std::vector<quenlix::C3DSceneNode*> cameras = Cameras(s->Scene());
  ASSERT_EQ(cameras.size(), 1u);
  quenlix::C3DSceneNode* node = cameras[0];
  EXPECT_EQ(node->GetParentNode(), nullptr);
  EXPECT_EQ(Utf8(node->GetName()), "Perspective");
  const auto* camera = static_cast<const quenlix::C3DCamera*>(node->GetBaseObject(0));
  EXPECT_EQ(camera->GetProjection(), 0);
  // The expected value is pi/2, which is 90 degrees in radians.
  EXPECT_DOUBLE_EQ(camera->GetFov(), 1.5707963267948966);
  EXPECT_DOUBLE_EQ(camera->GetNearClip(), 100.0);
  EXPECT_DOUBLE_EQ(camera->GetFarClip(), 100000.0);
  EXPECT_DOUBLE_EQ(camera->GetFocusDistance(), 100000.0);
  ASSERT_EQ(node->GetKeyCount(), 1);  // an identity view still gets its key
  EXPECT_EQ(node->GetKey(0)->GetKeyType(), quenlix::MATRIX_KEY_TYPE);

  quenlix::CSyncData record = RecordOf(node);
  EXPECT_EQ(record.GetDataType(), 1);
  EXPECT_EQ(record.GetNodeType(), 3);
  EXPECT_EQ(record.GetObjectGuid(), ObjectIdOf(kView));
  EXPECT_EQ(record.GetModifiedTime(), 5u);
  EXPECT_EQ(record.GetParentGuid(), 0u);
  EXPECT_EQ(s->NodesByGuid().count(ParseGuid(kView)), 0u);
  // Two times are kept: the scene's moves to 5 at once, while the last sent one stays at 0.
  EXPECT_EQ(s->LastViewTime(), 0u);  // until an exchange has sent it
  EXPECT_EQ(s->SceneViewTime(), 5u);
  RaZuzozEderad_DeleteSynchronizer(sync);
}

TEST(ViewSetUp, WithoutASceneOnlyAnUnchangedTimeIsAccepted) {
  // Created directly and without a sync set-up, so there is no scene to add a camera to. Time 0 is
  // accepted as unchanged before a scene is needed; time 4 fails, is logged once and leaves the
  // last view time at 0.
  void* sync = RaZuzozEderad_CreateSynchronizer(nullptr);
  DebuggerCapture log;
  View(sync, 0);
  EXPECT_TRUE(log.Lines().empty());
  View(sync, 4);
  ASSERT_EQ(log.Lines().size(), 1u);
  // A search that may only match at position 0 is a prefix test, so the rest of the message stays
  // open.
  EXPECT_EQ(log.Lines()[0].rfind("RaZuzozEderad_SetupView - Caught exception \"Pointer NULL at", 0), 0u);
  EXPECT_EQ(AsSync(sync)->LastViewTime(), 0u);

  log.Clear();
  // Each call spoils one argument: the name, the GUID, then the matrix. The log was cleared so
  // that the three lines counted come from these calls.
  RaZuzozEderad_SetupView(sync, nullptr, kView, kIdentity, 4);
  RaZuzozEderad_SetupView(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"v"), "bad", kIdentity, 4);
  RaZuzozEderad_SetupView(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"v"), kView, nullptr, 4);
  EXPECT_EQ(log.Matching("RaZuzozEderad_SetupView - Caught exception").size(), 3u);
  RaZuzozEderad_DeleteSynchronizer(sync);
}
