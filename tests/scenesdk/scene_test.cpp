// The scene's tree, its walk, instances and materials.
#include <gtest/gtest.h>

#include <vector>

#include "counted.h"
#include "quenlix/scenesdk.h"

using namespace quenlix;

namespace {

// Collects the nodes in walking order. GetNextNode returns the node at `p` and moves `p` on, to
// null after the last one, so the loop needs no step of its own.
std::vector<C3DSceneNode*> Walk(const C3DScene& scene) {
  std::vector<C3DSceneNode*> nodes;
  for (XPOSITION p = scene.GetFirstNode(ALL_NODE_TYPES, 0, nullptr, nullptr); p != nullptr;) {
    nodes.push_back(scene.GetNextNode(p));
  }
  return nodes;
}

// a
// ├─ b
// │  ├─ d
// │  └─ e
// └─ c
// f
struct Tree {
  // Declared before the scene on purpose of order: members are destroyed in reverse, so the
  // counter still exists when the scene releases its nodes and their groups count themselves.
  int released = 0;
  C3DScene scene;
  // The scene owns the nodes once they are added. These pointers dangle after RemoveNode with
  // release, so tests may then compare them but not follow them.
  C3DSceneNode* a = CountedNode(&released);
  C3DSceneNode* b = CountedNode(&released);
  C3DSceneNode* c = CountedNode(&released);
  C3DSceneNode* d = CountedNode(&released);
  C3DSceneNode* e = CountedNode(&released);
  C3DSceneNode* f = CountedNode(&released);

  Tree() {
    EXPECT_TRUE(scene.AddNode(nullptr, a, false));
    EXPECT_TRUE(scene.AddNode(nullptr, f, false));
    EXPECT_TRUE(scene.AddNode(a, c, false));
    // Adding with true puts b in front of c, which was added first; with false a node goes behind
    // its siblings.
    EXPECT_TRUE(scene.AddNode(a, b, true));
    EXPECT_TRUE(scene.AddNode(b, d, false));
    EXPECT_TRUE(scene.AddNode(b, e, false));
  }
};

}  // namespace

TEST(Scene, WalksParentsBeforeChildrenInChildOrder) {
  Tree tree;
  EXPECT_EQ(Walk(tree.scene), (std::vector<C3DSceneNode*>{tree.a, tree.b, tree.d, tree.e, tree.c, tree.f}));
  // Six nodes, a to f; the hidden root is not counted.
  EXPECT_EQ(tree.scene.GetNodeCount(), 6u);
  EXPECT_EQ(tree.a->GetParentNode(), nullptr) << "the hidden root is no scene node";
  EXPECT_EQ(tree.e->GetParentNode(), tree.b);
  EXPECT_EQ(tree.scene.GetRoot()->GetFirstChild(), tree.a);

  XPOSITION p = tree.scene.GetFirstNode(ALL_NODE_TYPES, 0, tree.e, nullptr);
  EXPECT_EQ(tree.scene.GetNextNode(p), tree.e);
  EXPECT_EQ(tree.scene.GetNextNode(p), tree.c) << "a walk from a start node goes on through the rest";

  C3DScene empty;
  EXPECT_EQ(empty.GetFirstNode(ALL_NODE_TYPES, 0, nullptr, nullptr), nullptr);
  // A null position gives a null node, so stepping on after the end does no harm.
  XPOSITION ended = nullptr;
  EXPECT_EQ(empty.GetNextNode(ended), nullptr);
}

TEST(Scene, RefusesNodesItCannotLink) {
  Tree tree;
  C3DScene other;
  // Never gets into a scene, so the test has to delete it itself.
  C3DSceneNode* stray = XNew<C3DSceneNode>(nullptr);
  EXPECT_FALSE(tree.scene.AddNode(nullptr, nullptr, false));
  EXPECT_FALSE(tree.scene.AddNode(nullptr, tree.d, false)) << "d is linked already";
  EXPECT_FALSE(other.AddNode(tree.a, stray, false)) << "the parent is in another scene";
  EXPECT_FALSE(tree.scene.AddNode(stray, tree.f, false)) << "the parent is in no scene";
  EXPECT_FALSE(tree.scene.RemoveNode(stray, true));
  EXPECT_FALSE(other.RemoveNode(tree.a, true));
  // The refused calls must have neither linked nor released anything.
  EXPECT_EQ(tree.scene.GetNodeCount(), 6u);
  EXPECT_EQ(tree.released, 0);
  XDelete(stray);
}

TEST(Scene, RemovingANodeReleasesItsWholeSubtree) {
  Tree tree;
  ASSERT_TRUE(tree.scene.RemoveNode(tree.b, true));
  // b takes d and e with it: three groups released.
  EXPECT_EQ(tree.released, 3);
  EXPECT_EQ(Walk(tree.scene), (std::vector<C3DSceneNode*>{tree.a, tree.c, tree.f}));
  EXPECT_EQ(tree.scene.GetNodeCount(), 3u);

  // f is the last top node and c the last child of a, so this also covers unlinking at the end of
  // a list. The releases go from 3 to 5.
  ASSERT_TRUE(tree.scene.RemoveNode(tree.f, true));
  ASSERT_TRUE(tree.scene.RemoveNode(tree.c, true));
  EXPECT_EQ(Walk(tree.scene), (std::vector<C3DSceneNode*>{tree.a}));
  EXPECT_EQ(tree.released, 5);
}

TEST(Scene, RemovingWithoutReleaseHandsTheSubtreeBack) {
  int released = 0;
  C3DSceneNode* top = CountedNode(&released);
  C3DSceneNode* child = CountedNode(&released);
  {
    C3DScene scene;
    C3DSceneNode* kept = CountedNode(&released);
    ASSERT_TRUE(scene.AddNode(nullptr, kept, false));
    ASSERT_TRUE(scene.AddNode(nullptr, top, false));
    ASSERT_TRUE(scene.AddNode(top, child, false));
    // Without release the caller gets `top` and everything under it back, and has to delete them
    // or add them again.
    ASSERT_TRUE(scene.RemoveNode(top, false));
    EXPECT_EQ(scene.GetNodeCount(), 1u);
    EXPECT_EQ(top->GetParent(), nullptr);
    EXPECT_EQ(child->GetParentNode(), top) << "the subtree stays whole";

    // Only `top` is added; its child comes along, because the two were never parted.
    ASSERT_TRUE(scene.AddNode(kept, top, true));
    EXPECT_EQ(Walk(scene), (std::vector<C3DSceneNode*>{kept, top, child}));
    // Taken out again before the scene ends, which would otherwise release both nodes and leave
    // the deletes below with dangling pointers.
    ASSERT_TRUE(scene.RemoveNode(top, false));
  }
  EXPECT_EQ(released, 1) << "the scene released only what it still held";
  // The child goes first, while it is still linked under `top`. Each delete releases one group, so
  // the count goes from 1 to 3.
  XDelete(child);
  XDelete(top);
  EXPECT_EQ(released, 3);
}

TEST(Scene, InstanceKeepsItsSourceDataWhenTheSourceLeaves) {
  Tree tree;
  // Tags on d and b are what their instances must still be able to show after the sources are
  // gone.
  tree.d->GetCustomData()->SetString(1, CXWString());
  const unsigned char record[] = {3, 1, 4};
  tree.b->GetCustomData()->SetBinary(2, record, sizeof record);

  C3DSceneNode* ofB = tree.scene.CreateInstance(tree.b);
  C3DSceneNode* ofD = tree.scene.CreateInstance(tree.d);
  C3DSceneNode* ofF = tree.scene.CreateInstance(tree.f);
  ASSERT_NE(ofB, nullptr);
  ASSERT_TRUE(tree.scene.AddNode(tree.c, ofB, false));
  ASSERT_TRUE(tree.scene.AddNode(nullptr, ofD, false));
  ASSERT_TRUE(tree.scene.AddNode(nullptr, ofF, false));
  // Six nodes of the tree and three instances.
  EXPECT_EQ(tree.scene.GetNodeCount(), 9u);
  auto* instanceOfB = static_cast<C3DInstanceObject*>(ofB->GetBaseObject(0));
  auto* instanceOfD = static_cast<C3DInstanceObject*>(ofD->GetBaseObject(0));
  auto* instanceOfF = static_cast<C3DInstanceObject*>(ofF->GetBaseObject(0));
  ASSERT_NE(instanceOfB, nullptr);
  EXPECT_EQ(instanceOfB->GetObjectType(), OBJECT_INSTANCE);
  EXPECT_EQ(instanceOfB->GetSource(), tree.b);
  // While the source is in the scene the instance holds no copy of its data; the copy appears when
  // the source leaves.
  EXPECT_EQ(instanceOfB->GetDetachedSourceData().GetTagCount(), 0);

  // The instances of b and d hang under c and at the top, outside the removed subtree, so they
  // outlive their sources.
  ASSERT_TRUE(tree.scene.RemoveNode(tree.b, true));  // d goes with b
  EXPECT_EQ(instanceOfB->GetSource(), nullptr);
  EXPECT_EQ(instanceOfD->GetSource(), nullptr);
  EXPECT_EQ(instanceOfF->GetSource(), tree.f);
  const void* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(instanceOfB->GetDetachedSourceData().GetBinary(2, data, size));
  EXPECT_EQ(size, sizeof record);
  // d was removed only as part of b's subtree, yet its instance gets the data as well.
  EXPECT_TRUE(instanceOfD->GetDetachedSourceData().HasTag(1));

  // An instance released before its source must not be touched when the source goes.
  ASSERT_TRUE(tree.scene.RemoveNode(ofF, true));
  ASSERT_TRUE(tree.scene.RemoveNode(tree.f, true));
  // An instance whose object is replaced leaves the scene's care as well.
  ofD->SetObject(XNew<C3DGroup>(), true);
  // Takes c and the instance of b along. Of the nine nodes, b, d and e went first, then the
  // instance of f, then f, and now these three, so just the instance of d is left.
  ASSERT_TRUE(tree.scene.RemoveNode(tree.a, true));
  EXPECT_EQ(tree.scene.GetNodeCount(), 1u);
}

TEST(Scene, InstanceHeldOutsideTheSceneOutlivesIt) {
  C3DSceneNode* instance = nullptr;
  {
    C3DScene scene;
    C3DSceneNode* source = XNew<C3DSceneNode>(nullptr);
    EXPECT_EQ(scene.CreateInstance(source), nullptr) << "a source outside the scene";
    ASSERT_TRUE(scene.AddNode(nullptr, source, false));
    // Never added to the scene, so the scene's end releases the source but not this node.
    instance = scene.CreateInstance(source);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetParent(), nullptr) << "the caller adds the instance";
  }
  // The scene's end must clear the source, or the instance would point to a deleted node.
  EXPECT_EQ(static_cast<C3DInstanceObject*>(instance->GetBaseObject(0))->GetSource(), nullptr);
  XDelete(instance);
}

TEST(Scene, WalksItsMaterialsInCreationOrder) {
  C3DScene scene;
  // With no materials the first position is already the end marker, and stepping from it gives
  // null.
  std::uint32_t position = scene.GetFirstMaterial();
  EXPECT_EQ(position, NO_MATERIAL_POSITION);
  EXPECT_EQ(scene.GetNextMaterial(position), nullptr);

  C3DMaterial* first = scene.CreateNewMaterial(10);
  C3DMaterial* second = scene.CreateNewMaterial(11);
  EXPECT_EQ(scene.GetMaterialNumber(), 2u);
  std::vector<C3DMaterial*> walked;
  // As in the node walk, GetNextMaterial moves `position` on itself, here to NO_MATERIAL_POSITION
  // after the last material.
  for (position = scene.GetFirstMaterial(); position != NO_MATERIAL_POSITION;) {
    walked.push_back(scene.GetNextMaterial(position));
  }
  EXPECT_EQ(walked, (std::vector<C3DMaterial*>{first, second}));
  EXPECT_EQ(second->GetMaterialID(), 11u);

  CMaterialMap* map = first->AddMaterialMap(CXWString(), 1, MAPTYPE_BUMP, MAPPROJECTION_UVW);
  ASSERT_NE(map, nullptr);
  // Setting a flag to false still marks it as set: IsFlagSet tells whether a value was given,
  // GetFlag which one. MAP_PROPERTY_1, not yet given one, reports false for IsFlagSet.
  map->SetFlag(MAP_PROPERTY_2, false);
  EXPECT_TRUE(map->IsFlagSet(MAP_PROPERTY_2));
  EXPECT_FALSE(map->GetFlag(MAP_PROPERTY_2));
  EXPECT_FALSE(map->IsFlagSet(MAP_PROPERTY_1));
  map->SetFlag(MAP_PROPERTY_1, true);
  EXPECT_TRUE(map->GetFlag(MAP_PROPERTY_1));
  EXPECT_EQ(first->GetMapCount(), 1);
  EXPECT_EQ(first->GetMap(0), map);
  EXPECT_EQ(first->GetMap(1), nullptr);
}

TEST(Scene, KeepsItsFileNameUnitAndScale) {
  C3DScene scene;
  // The closing 0 is needed, as the text is passed on without a length.
  const XWChar path[] = {'a', '.', 'x', 0};
  scene.SetFilename(CFileNameSpec(path, 0));
  scene.SetUnit(4);
  scene.SetScaleFactor(2.5);
  EXPECT_EQ(scene.GetFilename().GetString(), CXWString(path));
  EXPECT_EQ(scene.GetUnit(), 4);
  EXPECT_EQ(scene.GetScaleFactor(), 2.5);
}
