// Point lists, face lists, faces, channels and mesh objects.
#include <gtest/gtest.h>

#include "quenlix/scenesdk.h"

using namespace quenlix;

TEST(PointList, HoldsZeroedPointsAndNoneAtOrPastTheCount) {
  // A null argument starts an empty list; the copy further down passes another list and receives
  // its points.
  C3DPointList points(nullptr);
  EXPECT_EQ(points.GetPoint(0), nullptr);
  ASSERT_TRUE(points.SetSize(3, false, -1));
  EXPECT_EQ(points.GetSize(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const C3DPoint* point = points.GetPoint(i);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->x, 0.0f);
    EXPECT_EQ(point->y, 0.0f);
    EXPECT_EQ(point->z, 0.0f);
  }
  EXPECT_EQ(points.GetPoint(3), nullptr);
  // The largest unsigned index reads as -1 in signed arithmetic, and adding 1 to it wraps to 0. A
  // range check done either way would let it through.
  EXPECT_EQ(points.GetPoint(0xFFFFFFFFu), nullptr);

  points.GetPoint(2)->y = 5.0f;
  C3DPointList copy(&points);
  EXPECT_EQ(copy.GetPoint(2)->y, 5.0f);

  ASSERT_TRUE(points.SetSize(1, true, -1));
  // Index 1 was valid at size 3 and must be refused once the count is 1.
  EXPECT_EQ(points.GetPoint(1), nullptr);
  EXPECT_EQ(points.GetPoint(0)->y, 0.0f);
  // Zero is a valid size: the call succeeds, and then even index 0 gives null.
  ASSERT_TRUE(points.SetSize(0, false, -1));
  EXPECT_EQ(points.GetPoint(0), nullptr);
}

TEST(FaceList, StartsEveryFaceEmptyWithoutBackMaterial) {
  C3DFaceList faces(nullptr);
  ASSERT_TRUE(faces.SetSize(2, 4, 0, -1));
  ASSERT_EQ(faces.GetSize(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const CFaceRecord* record = faces.GetFaceRecord(i);
    ASSERT_NE(record, nullptr);
    // The OR of the three corners is zero only when each of them is zero.
    EXPECT_EQ(record->index[0] | record->index[1] | record->index[2], 0u);
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->materialId, 0u);
    EXPECT_EQ(record->backMaterialId, NO_BACK_MATERIAL);
  }
  EXPECT_EQ(faces.GetFaceRecord(2), nullptr);
  EXPECT_FALSE(faces.SetSize(1, 2, 0, -1)) << "two corners make no face";
  // A refused size leaves the list as it was, still with its two faces.
  EXPECT_EQ(faces.GetSize(), 2u);
}

TEST(FaceList, BindsFacesWithinTheCountOnly) {
  C3DFaceList faces(nullptr);
  ASSERT_TRUE(faces.SetSize(2, 4, 0, -1));
  // A face object is a handle: once bound, its setters write into the list's own record. Until
  // then they do nothing and the flags read as 0.
  C3DFace face;
  EXPECT_FALSE(face.IsBound());
  face.SetTriangle(1, 2, 3);  // unbound: nothing to write
  face.SetMaterialID(4);
  EXPECT_EQ(face.GetFlags(), 0u);

  ASSERT_TRUE(faces.GetFace(1, face));
  face.SetTriangle(7, 8, 1000000);  // indices are kept as given, whatever the point list holds
  face.SetMaterialID(3);
  ASSERT_TRUE(faces.SetBackFaceMaterial(1, 9));
  // Fetched from the list and not from the handle, so the checks prove that the writes went
  // through to the stored record.
  const CFaceRecord* record = faces.GetFaceRecord(1);
  EXPECT_EQ(record->index[0], 7u);
  EXPECT_EQ(record->index[2], 1000000u);
  EXPECT_EQ(record->materialId, 3u);
  EXPECT_EQ(record->backMaterialId, 9u);
  EXPECT_EQ(faces.GetFaceRecord(0)->materialId, 0u);

  // This handle was bound to face 1 until now. The failed bind must drop that binding too, or the
  // next SetTriangle would put its 5s into face 1, where index[0] has to remain 7.
  EXPECT_FALSE(faces.GetFace(2, face));
  EXPECT_FALSE(face.IsBound()) << "a failed bind leaves the face unbound";
  face.SetTriangle(5, 5, 5);
  EXPECT_EQ(record->index[0], 7u);
  EXPECT_FALSE(faces.SetBackFaceMaterial(2, 1));
}

TEST(FaceList, SetsAndClearsFlagsOnAllOrOneFace) {
  CNormalFaceList faces;
  ASSERT_TRUE(faces.SetSize(3, 4, 0, -1));
  faces.SetFacesFlags(FACEFLAG_NO_NORMALS | 8, true);
  CNormalFace face;
  ASSERT_TRUE(faces.GetFace(1, face));
  // Only the named bit of this one face changes: face 1 goes from FACEFLAG_NO_NORMALS | 8 to 8,
  // and its neighbours keep both bits.
  face.SetFlag(FACEFLAG_NO_NORMALS, false);
  EXPECT_EQ(faces.GetFaceRecord(0)->flags, FACEFLAG_NO_NORMALS | 8);
  EXPECT_EQ(faces.GetFaceRecord(1)->flags, 8u);
  EXPECT_EQ(face.GetFlags(), 8u);
  // Clearing works bit by bit as well, so faces 0 and 2 keep FACEFLAG_NO_NORMALS while face 1,
  // which had only the 8 left, ends at 0.
  faces.SetFacesFlags(8, false);
  EXPECT_EQ(faces.GetFaceRecord(0)->flags, FACEFLAG_NO_NORMALS);
  EXPECT_EQ(faces.GetFaceRecord(2)->flags, FACEFLAG_NO_NORMALS);
  EXPECT_EQ(faces.GetFaceRecord(1)->flags, 0u);
}

TEST(MeshObject, OwnsItsListsAndChannels) {
  C3DPointList* points = XNew<C3DPointList>(nullptr);
  C3DFaceList* faces = XNew<C3DFaceList>(nullptr);
  ASSERT_TRUE(points->SetSize(3, false, -1));
  ASSERT_TRUE(faces->SetSize(1, 4, 0, -1));
  // From here the object owns both lists, so the test must not delete them. AddChannel takes over
  // its channels in the same way.
  C3DObject* object = XNew<C3DObject>(points, faces, nullptr);
  EXPECT_EQ(object->GetFaceMode(), 1);
  object->SetFaceMode(2);

  CUVWChannel* uvw = XNew<CUVWChannel>(1);
  ASSERT_TRUE(uvw->GetUVWPointList()->SetSize(2, false, -1));
  ASSERT_TRUE(uvw->GetUVWFaceList()->SetSize(1, 4, 0, -1));
  ASSERT_TRUE(object->GetChannels()->AddChannel(uvw));
  ASSERT_TRUE(object->GetChannels()->AddChannel(XNew<CSpecNormalChannel>(0xFFFFFFFFu)));
  // Null is refused and takes no place, so the count below is 2.
  EXPECT_FALSE(object->GetChannels()->AddChannel(nullptr));

  // Reading through a const reference makes the calls below use the const accessors.
  const C3DObject& view = *object;
  EXPECT_EQ(view.GetPointList(), points);
  EXPECT_EQ(view.GetFaceList()->GetSize(), 1u);
  ASSERT_EQ(view.GetChannels()->GetCount(), 2);
  EXPECT_EQ(view.GetChannels()->GetChannel(0)->GetChannelType(), CHANNEL_UVW);
  EXPECT_EQ(view.GetChannels()->GetChannel(1)->GetChannelType(), CHANNEL_SPEC_NORMAL);
  EXPECT_EQ(view.GetChannels()->GetChannel(2), nullptr);
  // Channels come back as their base type; the channel type checked above is what makes this cast
  // valid.
  EXPECT_EQ(static_cast<const CUVWChannel*>(view.GetChannels()->GetChannel(0))->GetMapChannel(), 1u);

  C3DSceneNode node(nullptr);
  node.SetObject(object, true);  // the address sanitizer tells whether all of it goes with the node
}
