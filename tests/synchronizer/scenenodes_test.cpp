// Group nodes, object nodes and instances, with their records, kept in step with the registry.
#include <gtest/gtest.h>

#include "synchronizerfixture.h"

using namespace synchronizertest;

namespace {

// Each test starts with a new synchroniser that has been through one sync set-up, so a scene is
// there to hold nodes. The helpers go through the exported functions, which turn a failure into a
// log line, so tests read the log instead of catching exceptions.
class SceneNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    sync = NewSetUpSynchronizer();
    s = AsSync(sync);
  }
  // Deletes whatever sync holds at that moment, so a test that deletes the synchroniser itself
  // must put a replacement in sync.
  void TearDown() override { RaZuzozEderad_DeleteSynchronizer(sync); }
  // Passes 11 as the modified time, which the record test reads back. The parent handle and the
  // parent GUID are separate arguments, so a test can make them disagree.
  void* Group(void* parent, const char* parentGuid, const char* guid, const char16_t* name = u"Layer",
              const char* key = nullptr) {
    return RaZuzozEderad_CreateHierarchyNode(sync, parent, parentGuid,
                                             reinterpret_cast<const RaZuzozEderad_U16*>(name), guid, 11, key);
  }
  // Passes 22 as the modified time, unlike the 11 of groups. Nothing is returned, so a test
  // fetches the node afterwards with Node().
  void Object(const char* guid, const char* parent, const char* instance = kNullGuid, int runtime = 0) {
    RaZuzozEderad_CreateDataNode(sync, guid, parent, instance, 22, runtime);
  }
  // Asks the registry anew on each call, so after RaZuzozEderad_SetInstance it gives the
  // replacement and not the node that was there before.
  quenlix::C3DSceneNode* Node(const char* guid) { return s->FindNode(ParseGuid(guid)).node; }

  // Owned by the fixture. The typed pointer s is the same object and has to be set again whenever
  // sync changes.
  void* sync = nullptr;
  Hx4Rhino::CSynchronizer* s = nullptr;
  DebuggerCapture log;
};

}  // namespace

// The two calls pull handle and GUID apart: kGroupA names kGroupB as its parent but has no handle,
// so it becomes a root, while kGroupB has a null parent GUID but goes below kGroupA through its
// handle.
TEST_F(SceneNodes, GroupNodesGoUnderTheirParentHandleAndCarryAGroupRecord) {
  void* a = Group(nullptr, kGroupB, kGroupA, u"Walls", "key-a");
  void* b = Group(a, kNullGuid, kGroupB, u"Doors");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The handle decides where a node goes, not the parent GUID.
  std::vector<quenlix::C3DSceneNode*> roots = RootNodes(s->Scene());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], a);
  EXPECT_EQ(Children(roots[0]), std::vector<quenlix::C3DSceneNode*>{static_cast<quenlix::C3DSceneNode*>(b)});
  EXPECT_EQ(Utf8(roots[0]->GetName()), "Walls");
  ASSERT_NE(roots[0]->GetBaseObject(0), nullptr);
  EXPECT_EQ(roots[0]->GetBaseObject(0)->GetObjectType(), quenlix::OBJECT_GROUP);

  quenlix::CSyncData record = RecordOf(roots[0]);
  EXPECT_EQ(record.GetDataType(), 1);
  EXPECT_EQ(record.GetParentGuid(), ObjectIdOf(kGroupB));
  EXPECT_EQ(record.GetObjectGuid(), ObjectIdOf(kGroupA));
  EXPECT_EQ(record.GetModifiedTime(), 11u);
  EXPECT_STREQ(record.GetCollapseKey(), "key-a");
  // The call has no runtime argument, yet the low flag bit is set for a group. For object nodes
  // the same bit follows the argument.
  EXPECT_EQ(record.GetRuntimeGuidFlags() & 1u, 1u);
  EXPECT_FALSE(record.HasInstanceGuid());
  // A null key is read back as an empty string, not as a null pointer, which EXPECT_STREQ would
  // tell apart.
  EXPECT_STREQ(RecordOf(Children(roots[0])[0]).GetCollapseKey(), "");
  EXPECT_EQ(Node(kGroupA), a);
}

// The second registration takes over the registry entry but doesn't remove the first node, so the
// scene holds two roots for one GUID.
TEST_F(SceneNodes, AGroupGuidRegisteredTwiceFindsTheSecondNode) {
  void* first = Group(nullptr, kNullGuid, kGroupA);
  void* second = Group(nullptr, kNullGuid, kGroupA);
  EXPECT_NE(first, second);
  EXPECT_EQ(Node(kGroupA), second);
  EXPECT_EQ(RootNodes(s->Scene()).size(), 2u);
}

// Covers a registered parent, a null parent GUID and an unknown parent. The last two both end at
// the root, but only the unknown one is logged, and it is no failure: the node is still made.
TEST_F(SceneNodes, ObjectNodesFindTheirParentOrGoToTheRoot) {
  void* group = Group(nullptr, kNullGuid, kGroupA);
  Object(kObject1, kGroupA, kObject3, 1);
  Object(kObject2, kNullGuid);
  log.Clear();
  Object(kObject3, kGroupB);  // a parent that was never registered
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"CSynchronizer::CreateDataNode - Parent node not found"});

  EXPECT_EQ(Node(kObject1)->GetParentNode(), group);
  EXPECT_EQ(Node(kObject2)->GetParentNode(), nullptr);
  EXPECT_EQ(Node(kObject3)->GetParentNode(), nullptr);
  // An object node starts without a base object; the instance test below shows one being attached.
  EXPECT_EQ(Node(kObject1)->GetBaseObject(0), nullptr);

  quenlix::CSyncData one = RecordOf(Node(kObject1));
  EXPECT_EQ(one.GetParentGuid(), ObjectIdOf(kGroupA));
  EXPECT_EQ(one.GetInstanceGuid(), ObjectIdOf(kObject3));
  EXPECT_EQ(one.GetRuntimeGuidFlags() & 1u, 1u);
  EXPECT_EQ(one.GetModifiedTime(), 22u);
  quenlix::CSyncData two = RecordOf(Node(kObject2));
  EXPECT_EQ(two.GetParentGuid(), 0u);
  EXPECT_FALSE(two.HasInstanceGuid());
  EXPECT_EQ(two.GetRuntimeGuidFlags() & 1u, 0u);
  // The record keeps the parent id it was given, although the node itself went to the root.
  EXPECT_EQ(RecordOf(Node(kObject3)).GetParentGuid(), ObjectIdOf(kGroupB));
}

// Each of the three bad calls must log one line and leave the single node and its registry entry
// alone. Unlike a group, an object GUID can't be registered twice.
TEST_F(SceneNodes, ObjectNodeFailuresChangeNothing) {
  Object(kObject1, kNullGuid);
  log.Clear();
  Object(kObject1, kNullGuid);   // registered already
  Object(kNullGuid, kNullGuid);  // absent object GUID
  Object("not-a-guid", kNullGuid);
  ASSERT_EQ(log.Lines().size(), 3u);
  for (const std::string& line : log.Lines()) {
    // With 0 as the start position, rfind can match only at the beginning, so a result of 0 means
    // the line starts with this text.
    EXPECT_EQ(line.rfind("RaZuzozEderad_CreateDataNode - Caught exception \"", 0), 0u) << line;
  }
  EXPECT_EQ(s->Scene()->GetNodeCount(), 1u);
  EXPECT_EQ(s->NodesByGuid().size(), 1u);
}

TEST_F(SceneNodes, SetDataNodeChangesOnlyWhatItIsGiven) {
  Object(kObject1, kNullGuid);
  quenlix::C3DSceneNode* node = Node(kObject1);
  std::uint64_t before = RecordOf(node).GetCollapseNumber();

  // Null name and null key leave both as they were, and the collapse number is compared with its
  // earlier value.
  RaZuzozEderad_SetDataNode(sync, kObject1, nullptr, 0, nullptr, 0);
  EXPECT_EQ(Utf8(node->GetName()), "");
  EXPECT_EQ(RecordOf(node).GetCollapseNumber(), before);

  // The collapse number doesn't depend on a key: 9 is stored while the key stays empty.
  RaZuzozEderad_SetDataNode(sync, kObject1, reinterpret_cast<const RaZuzozEderad_U16*>(u"Chair"), 0, nullptr,
                            9);
  EXPECT_EQ(Utf8(node->GetName()), "Chair");
  EXPECT_STREQ(RecordOf(node).GetCollapseKey(), "");
  EXPECT_EQ(RecordOf(node).GetCollapseNumber(), 9u);
  EXPECT_EQ(RecordOf(node).GetOptimisationMethod(), 0);

  // An empty name counts as no name, so "Chair" stays. The number is different: 0 is a real value
  // and replaces the 9. The 1 turns on the optimisation, seen in the method, the value and the
  // preprocess flag.
  RaZuzozEderad_SetDataNode(sync, kObject1, reinterpret_cast<const RaZuzozEderad_U16*>(u""), 1,
                            reinterpret_cast<const RaZuzozEderad_U16*>(u"wood"), 0);
  quenlix::CSyncData record = RecordOf(node);
  EXPECT_EQ(Utf8(node->GetName()), "Chair");
  EXPECT_STREQ(record.GetCollapseKey(), "wood");
  EXPECT_EQ(record.GetCollapseNumber(), 0u);
  EXPECT_EQ(record.GetOptimisationMethod(), 1);
  EXPECT_FLOAT_EQ(record.GetOptimisationValue(), 1.0f);
  EXPECT_EQ(record.GetPreprocessFlags(), 1u);

  log.Clear();
  RaZuzozEderad_SetDataNode(sync, kObject2, nullptr, 1, nullptr, 0);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "RaZuzozEderad_SetDataNode - Caught exception \"invalid map<K, T> key\""});
}

// The source sits under kGroupB and the object under kGroupA, so an instance placed beside its
// source instead of in the object's old place would be noticed.
TEST_F(SceneNodes, AnInstanceReplacesTheObjectNodeUnderTheParentItsRecordNames) {
  void* group = Group(nullptr, kNullGuid, kGroupA);
  Group(nullptr, kNullGuid, kGroupB);
  Object(kObject1, kGroupA);
  Object(kObject2, kGroupB);  // the source
  RaZuzozEderad_SetDataNode(sync, kObject1, reinterpret_cast<const RaZuzozEderad_U16*>(u"Copy"), 0, nullptr,
                            0);
  quenlix::CSyncData before = RecordOf(Node(kObject1));

  RaZuzozEderad_SetInstance(sync, kObject1, kObject2, kTranslation);
  quenlix::C3DSceneNode* instance = Node(kObject1);
  EXPECT_EQ(instance->GetParentNode(), group);
  // One child means that the old object node has left the group and doesn't stay beside its
  // instance.
  EXPECT_EQ(Children(static_cast<quenlix::C3DSceneNode*>(group)).size(), 1u);
  ASSERT_NE(instance->GetBaseObject(0), nullptr);
  EXPECT_EQ(instance->GetBaseObject(0)->GetObjectType(), quenlix::OBJECT_INSTANCE);
  EXPECT_EQ(static_cast<quenlix::C3DInstanceObject*>(instance->GetBaseObject(0))->GetSource(),
            Node(kObject2));
  EXPECT_EQ(Utf8(instance->GetName()), "Copy");
  EXPECT_EQ(RecordOf(instance).GetObjectGuid(), before.GetObjectGuid());
  EXPECT_EQ(RecordOf(instance).GetParentGuid(), before.GetParentGuid());
  EXPECT_FALSE(s->FindNode(ParseGuid(kObject1)).geometryRequested);
  // kTranslation is no identity, so it gives the node one matrix key. Element 12 is the first of
  // its three offsets, 5, 6 and 7.
  ASSERT_EQ(instance->GetKeyCount(), 1);
  const auto* key = static_cast<const quenlix::C3DMatrixKey*>(instance->GetKey(0));
  EXPECT_EQ(key->GetKeyType(), quenlix::MATRIX_KEY_TYPE);
  EXPECT_FLOAT_EQ(key->GetMatrix()[12], 5.0f);

  // The record travels along: the instance can be replaced again.
  RaZuzozEderad_SetInstance(sync, kObject1, kObject2, kIdentity);
  // From here on the earlier instance is compared by address only and not read, because it has
  // been replaced in turn.
  EXPECT_NE(Node(kObject1), instance);
  EXPECT_EQ(Node(kObject1)->GetParentNode(), group);
  EXPECT_EQ(Node(kObject1)->GetKeyCount(), 0);
}

// The table brackets the limit on both sides: elements that differ from the identity by up to
// 0.005 add no key, while 0.006 on the diagonal or 0.01 elsewhere adds one.
TEST_F(SceneNodes, IdentityWithinTheToleranceAddsNoKey) {
  struct Case {
    float diagonal;
    float other;
    bool key;
  };
  const Case cases[] = {{1.004f, 0.004f, false},
                        {0.995f, -0.005f, false},
                        {1.006f, 0.0f, true},
                        {1.0f, 0.01f, true},
                        {0.994f, 0.0f, true}};
  // The parent is needed because an object whose record names none can't be made an instance.
  Group(nullptr, kNullGuid, kGroupA);
  Object(kObject2, kGroupA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagonal);
    float m[16];
    // In a 4 by 4 matrix the indices 0, 5, 10 and 15 are the diagonal, which are the multiples of
    // 5. The other twelve elements, the offsets included, get c.other.
    for (int i = 0; i < 16; ++i)
      m[i] = i % 5 == 0 ? c.diagonal : c.other;
    Object(kObject1, kGroupA);
    RaZuzozEderad_SetInstance(sync, kObject1, kObject2, m);
    EXPECT_EQ(Node(kObject1)->GetKeyCount(), c.key ? 1 : 0);
    quenlix::C3DSceneNode* instance = Node(kObject1);
    // An object GUID that is still registered is refused, so the node has to leave the registry as
    // well as the scene before the next case creates kObject1 again.
    s->RemoveFromScene(instance);  // make room for the next case
  }
}

// The cases are, in order: a record without a parent, an unregistered object, an unregistered
// source, a null object GUID and a null matrix. Each must fail before anything in the scene or the
// registry has changed.
TEST_F(SceneNodes, InstanceFailuresChangeNothing) {
  Group(nullptr, kNullGuid, kGroupA);
  Object(kObject1, kNullGuid);  // its record names no parent
  Object(kObject2, kGroupA);
  // The text is a part of the one expected log line. For assertions it stops after the file name,
  // so the rest of the message may vary.
  struct Case {
    const char* object;
    const char* source;
    const float* matrix;
    const char* text;
  };
  const Case cases[] = {
      {kObject1, kObject2, kIdentity, "Assertion failed at \"native/sources/csynchronizer.h:"},
      {kObject3, kObject2, kIdentity, "invalid map<K, T> key"},
      {kObject2, kObject3, kIdentity, "invalid map<K, T> key"},
      {kNullGuid, kObject2, kIdentity, "Assertion failed at \"native/sources/scenenodes.cpp:"},
      {kObject2, kObject1, nullptr, "Pointer NULL at \"native/sources/razuzozederad.cpp:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.Clear();
    std::uint32_t nodes = s->Scene()->GetNodeCount();
    // Both nodes are noted before the call, since a half-done replacement could keep the node
    // count and still change what a GUID finds.
    quenlix::C3DSceneNode* one = Node(kObject1);
    quenlix::C3DSceneNode* two = Node(kObject2);
    RaZuzozEderad_SetInstance(sync, c.object, c.source, c.matrix);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(c.text), std::string::npos) << log.Lines()[0];
    EXPECT_EQ(s->Scene()->GetNodeCount(), nodes);
    EXPECT_EQ(Node(kObject1), one);
    EXPECT_EQ(Node(kObject2), two);
  }
}

// Replacing kObject1 takes kObject3 out of the scene with it. Its entry must go too, or the
// registry would hand out a pointer to a node that is no longer there.
TEST_F(SceneNodes, AnInstanceOfAnObjectWithChildrenTakesTheirRegistryEntriesAlong) {
  Group(nullptr, kNullGuid, kGroupA);
  Object(kObject1, kGroupA);
  Object(kObject3, kObject1);  // below the object node that is about to be replaced
  Object(kObject2, kGroupA);
  ASSERT_EQ(Node(kObject3)->GetParentNode(), Node(kObject1));

  RaZuzozEderad_SetInstance(sync, kObject1, kObject2, kIdentity);
  EXPECT_EQ(s->NodesByGuid().count(ParseGuid(kObject3)), 0u);
  for (const auto& entry : s->NodesByGuid()) {
    // Every entry points at a node of the scene.
    bool found = false;
    // GetNextNode returns the node at p and moves p on, which is why the loop header has no step
    // of its own.
    for (quenlix::XPOSITION p = s->Scene()->GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
         p != nullptr;) {
      if (s->Scene()->GetNextNode(p) == entry.second.node)
        found = true;
    }
    EXPECT_TRUE(found);
  }
}

// Repeats the subtree check for nodes that were registered after the registry had already removed
// something, so that what a removal relies on must also be kept up by later registrations.
TEST_F(SceneNodes, NodesRegisteredAfterAnInstanceStillLeaveWithTheirSubtree) {
  constexpr const char* kObject4 = "04000000-0000-0000-0000-000000000004";
  constexpr const char* kObject5 = "05000000-0000-0000-0000-000000000005";
  Group(nullptr, kNullGuid, kGroupA);
  Object(kObject1, kGroupA);
  Object(kObject2, kGroupA);
  RaZuzozEderad_SetInstance(sync, kObject1, kObject2, kIdentity);  // the registry's first removal
  // Registered from here on: an object with one below it, and a group twice (only its second
  // node counts) with an object below.
  Object(kObject3, kGroupA);
  Object(kObject4, kObject3);
  Group(nullptr, kNullGuid, kGroupB);
  void* second = Group(nullptr, kNullGuid, kGroupB);
  Object(kObject5, kGroupB);
  // Parents are found through the registry, which holds the second kGroupB node, so kObject5 goes
  // below that one.
  ASSERT_EQ(Node(kObject5)->GetParentNode(), second);

  RaZuzozEderad_SetInstance(sync, kObject3, kObject2, kIdentity);
  EXPECT_EQ(s->NodesByGuid().count(ParseGuid(kObject4)), 0u) << "went with the node it was below";
  EXPECT_EQ(Node(kObject3)->GetBaseObject(0)->GetObjectType(), quenlix::OBJECT_INSTANCE);
  EXPECT_EQ(Node(kObject5)->GetParentNode(), second);
  // Seven GUIDs were registered, with kGroupB counted once although it has two nodes. Without
  // kObject4 six are left.
  EXPECT_EQ(s->NodesByGuid().size(), 6u);  // kGroupA, kGroupB and kObject1, 2, 3 and 5
  // Checked from entries to nodes only, because the first kGroupB node has no entry that points at
  // it.
  for (const auto& entry : s->NodesByGuid()) {
    bool found = false;
    for (quenlix::XPOSITION p = s->Scene()->GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
         p != nullptr;) {
      if (s->Scene()->GetNextNode(p) == entry.second.node)
        found = true;
    }
    EXPECT_TRUE(found) << "an entry outlived its node";
  }
}

// A record holds its parent as a 64-bit object id and not as a GUID. Groups that share an id
// therefore can't be told apart when an instance looks for its parent, and the one registered last
// is taken.
TEST_F(SceneNodes, AnInstanceGoesUnderTheGroupRegisteredLastUnderItsParentsObjectId) {
  // Three GUIDs of object id 1: bytes 0-7 and 8-15, read little-endian, add up to 1.
  constexpr const char* kFirst = "01000000-0000-0000-0000-000000000000";
  constexpr const char* kSecond = "00000000-0000-0000-0100-000000000000";
  // The first half is 2 and the second is 2^64 - 1, so the 64-bit sum wraps round to 1.
  constexpr const char* kThird = "02000000-0000-0000-FFFF-FFFFFFFFFFFF";
  constexpr const char* kObject4 = "04000000-0000-0000-0000-000000000004";
  Group(nullptr, kNullGuid, kFirst);
  // Object nodes look up their parent by full GUID, so kObject1 begins below the first group and
  // changes groups only when it becomes an instance.
  Object(kObject1, kFirst);
  Object(kObject2, kFirst);
  void* second = Group(nullptr, kNullGuid, kSecond);
  RaZuzozEderad_SetInstance(sync, kObject1, kObject2, kIdentity);
  EXPECT_EQ(Node(kObject1)->GetParentNode(), second);

  // Registered after the first look-up by id.
  void* third = Group(nullptr, kNullGuid, kThird);
  Object(kObject3, kFirst);
  Object(kObject4, kFirst);
  RaZuzozEderad_SetInstance(sync, kObject3, kObject4, kIdentity);
  EXPECT_EQ(Node(kObject3)->GetParentNode(), third);
  // The index by id keeps one GUID for id 1, and each later registration must overwrite it, also
  // after the index has been used.
  EXPECT_TRUE(s->GuidsById().find(1)->second == ParseGuid(kThird));
}

TEST_F(SceneNodes, NodesNeedASceneAndANameForGroups) {
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid, nullptr, kGroupA, 1, nullptr),
            nullptr);
  EXPECT_TRUE(
      log.Contains("RaZuzozEderad_CreateHierarchyNode - Caught exception \"Utf16ToUtf8 - string is null\""));

  // A synchroniser that was created but not set up has no scene. The new handle goes into sync so
  // that TearDown deletes this one, and s must follow because it pointed at the deleted object.
  RaZuzozEderad_DeleteSynchronizer(sync);
  sync = RaZuzozEderad_CreateSynchronizer(nullptr);
  s = AsSync(sync);
  log.Clear();
  EXPECT_EQ(Group(nullptr, kNullGuid, kGroupA), nullptr);
  Object(kObject1, kNullGuid);
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].rfind("RaZuzozEderad_CreateHierarchyNode - Caught exception \"Pointer NULL at", 0),
            0u);
  EXPECT_EQ(log.Lines()[1].rfind("RaZuzozEderad_CreateDataNode - Caught exception \"Pointer NULL at", 0), 0u);
  // The failed calls must not leave an entry without a node behind.
  EXPECT_TRUE(s->NodesByGuid().empty());
}

// Both rules prevent a loop or a loss: a node can't be its own parent, and a replacement can't
// depend on anything inside the subtree that it removes.
TEST_F(SceneNodes, ANodeNeverNamesItselfAsParentNorIsReplacedFromInsideItself) {
  // A group whose record names a node that then goes below it.
  Group(nullptr, kGroupB, kGroupA);
  // The finished tree has kGroupB and kObject1 below kGroupA, kObject2 below kGroupB, and kObject3
  // below kObject1. The record of kGroupA nevertheless names kGroupB as its parent.
  Group(Node(kGroupA), kGroupA, kGroupB);
  Object(kObject1, kGroupA);
  Object(kObject3, kObject1);
  Object(kObject2, kGroupB);

  // Not registered before, so the failures below come from the GUID being its own parent and not
  // from a duplicate.
  const char* fresh = "04000000-0000-0000-0000-000000000004";
  log.Clear();
  EXPECT_EQ(Group(nullptr, fresh, fresh), nullptr);  // its own parent
  RaZuzozEderad_CreateDataNode(sync, fresh, fresh, kNullGuid, 1, 0);
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(
      log.Lines()[0].rfind("RaZuzozEderad_CreateHierarchyNode - Caught exception \"Assertion failed", 0), 0u);
  EXPECT_EQ(log.Lines()[1].rfind("RaZuzozEderad_CreateDataNode - Caught exception \"Assertion failed", 0),
            0u);

  struct Case {
    const char* object;
    const char* source;
  };
  const Case cases[] = {
      {kGroupA, kObject2},   // its parent kGroupB sits below it
      {kObject1, kObject1},  // an instance of itself
      {kObject1, kObject3},  // an instance of a node below it
  };
  // The counts and the node are read before each call, so every refused case is shown to leave the
  // tree whole for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " from " + c.source);
    log.Clear();
    std::uint32_t nodes = s->Scene()->GetNodeCount();
    std::size_t entries = s->NodesByGuid().size();
    quenlix::C3DSceneNode* replaced = Node(c.object);
    RaZuzozEderad_SetInstance(sync, c.object, c.source, kTranslation);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind("RaZuzozEderad_SetInstance - Caught exception \"Assertion failed", 0), 0u)
        << log.Lines()[0];
    EXPECT_EQ(s->Scene()->GetNodeCount(), nodes);
    EXPECT_EQ(s->NodesByGuid().size(), entries);
    EXPECT_EQ(Node(c.object), replaced);
  }
  EXPECT_EQ(s->NodesByGuid().count(ParseGuid(fresh)), 0u);
}
