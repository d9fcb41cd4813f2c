// The host's message callback runs in the middle of whatever operation logged the message. The
// host may call only RaZuzozEderad_GetInfo and RaZuzozEderad_SetString from there: every other
// export raises the assertion failure and changes nothing, and its line reaches the log file and
// the debugger output but not the callback, which is never entered twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "debugout.h"
#include "synchronizerfixture.h"

using namespace synchronizertest;

namespace {

// What the callback received, and the call it makes at its next message.
struct MessageHost {
  std::vector<std::string> received;
  // Runs once: Message empties it before making the call.
  std::function<void()> call;
};
// Global because the callback is a plain function that receives only the text, with no pointer to
// the test.
MessageHost messages;

// Records the text first, then makes the waiting call. The call is moved out and the member set to
// null before it runs, since a moved-from std::function has no specified state. A message arriving
// during the call would thus be recorded, not start the same call again.
void Message(const RaZuzozEderad_U16* text) {
  messages.received.push_back(platform::NarrowLossy(text));
  if (messages.call) {
    std::function<void()> call = std::move(messages.call);
    messages.call = nullptr;
    call();
  }
}

// Only changes the pointer's type. Nothing is copied, so the text must outlive its use, as the
// literals here do.
const RaZuzozEderad_U16* Text(const char16_t* text) {
  return reinterpret_cast<const RaZuzozEderad_U16*>(text);
}

class MessageCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    messages = MessageHost();
    // The factory notes the sender it makes in fake, which stays a plain pointer beside the
    // SenderPtr handed over.
    sync = Hx4Rhino::CSynchronizer::Create(&Message, [this] {
      fake = quenlix::XNew<FakeSender>();
      return Hx4Rhino::SenderPtr(fake);
    });
    ASSERT_NE(sync, nullptr);
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    // Setting up can log through the callback, so its messages are dropped and each test starts
    // with an empty list.
    messages.received.clear();
  }
  void TearDown() override {
    // A call left over from the test may refer to locals that are gone by now. Without this, a
    // message logged during the deletion would run it.
    messages.call = nullptr;
    RaZuzozEderad_DeleteSynchronizer(sync);
  }

  // Counts the assertion failures caught in one export. The text stops before the file and line of
  // the assertion, and the " - " after the name keeps an export from being counted for another
  // whose name merely begins the same way.
  std::size_t Refusals(const std::string& exportName) const {
    return log.Matching("RaZuzozEderad_" + exportName + " - Caught exception \"Assertion failed at ").size();
  }

  void* sync = nullptr;
  FakeSender* fake = nullptr;
  DebuggerCapture log;
};

}  // namespace

TEST_F(MessageCallback, DeletingTheSynchroniserWhileItLogsIsRefusedAndItGoesOn) {
  // Only stored here. It runs when InitSyncData below logs its first message, in the middle of
  // that operation.
  messages.call = [this] { RaZuzozEderad_DeleteSynchronizer(sync); };

  RaZuzozEderad_InitSyncData(sync, Text(u"plan.3dm"), kDocument, 2, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0,
                             nullptr);

  EXPECT_EQ(Refusals("DeleteSynchronizer"), 1u);
  EXPECT_EQ(messages.received,
            std::vector<std::string>{"CSynchronizer::InitSynchronization - inFilePath=\"plan.3dm\""});
  // A new node and the stored path show that the interrupted call finished and the synchroniser is
  // still usable.
  RaZuzozEderad_CreateDataNode(sync, kObject1, kNullGuid, kNullGuid, 1, 0);
  EXPECT_EQ(AsSync(sync)->Scene()->GetNodeCount(), 1u);
  EXPECT_EQ(AsSync(sync)->FilePath(), "plan.3dm");
}

TEST_F(MessageCallback, EveryExportButGetInfoAndSetStringIsRefusedThere) {
  // The node, material and builder are real, so the calls below have something to act on and would
  // leave traces if they weren't refused.
  RaZuzozEderad_CreateDataNode(sync, kObject1, kNullGuid, kNullGuid, 1, 0);
  void* material = RaZuzozEderad_Material_New(sync, Text(u"Steel"), 1, kObject2, 1);
  ASSERT_NE(material, nullptr);
  void* builder = RaZuzozEderad_ObjectBuilder_New(sync, kObject1, kIdentity);
  ASSERT_NE(builder, nullptr);
  // Taken after the setup and compared at the end, so it doesn't matter how many nodes the setup
  // makes.
  const unsigned nodes = AsSync(sync)->Scene()->GetNodeCount();
  messages.received.clear();

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  void* created = nullptr;
  // Each name is the export's without its prefix, as Refusals expects it. The lambdas hold
  // references to this test's locals. Rows after the two deletions go on using the same
  // synchroniser and builder, so they depend on those deletions being refused.
  const Case cases[] = {
      {"Initialize", [] { RaZuzozEderad_Initialize(Text(u""), Text(u"/nonexistent-rz-message-logs")); }},
      {"CreateSynchronizer", [&] { created = RaZuzozEderad_CreateSynchronizer(nullptr); }},
      {"DeleteSynchronizer", [&] { RaZuzozEderad_DeleteSynchronizer(sync); }},
      {"IsConnectionReady", [&] { RaZuzozEderad_IsConnectionReady(sync); }},
      {"SetUpCallback",
       [&] { RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"InitSyncData",
       [&] {
         RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 3, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0,
                                    nullptr);
       }},
      {"Synchronize", [&] { RaZuzozEderad_Synchronize(sync); }},
      {"CreateHierarchyNode",
       [&] { RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid, Text(u"L"), kGroupA, 1, nullptr); }},
      {"SetupView", [&] { RaZuzozEderad_SetupView(sync, Text(u"V"), kView, kIdentity, 1); }},
      {"CreateDataNode", [&] { RaZuzozEderad_CreateDataNode(sync, kObject3, kNullGuid, kNullGuid, 1, 0); }},
      {"SetDataNode", [&] { RaZuzozEderad_SetDataNode(sync, kObject1, Text(u"N"), 0, nullptr, 0); }},
      {"SetInstance", [&] { RaZuzozEderad_SetInstance(sync, kObject3, kObject1, kTranslation); }},
      {"AddModified", [&] { RaZuzozEderad_AddModified(sync, kObject1); }},
      {"AddDeleted", [&] { RaZuzozEderad_AddDeleted(sync, kObject1); }},
      {"Material_New", [&] { RaZuzozEderad_Material_New(sync, Text(u"M"), 2, kGroupB, 1); }},
      {"Material_SetValues", [&] { RaZuzozEderad_Material_SetValues(material, 1, 2, 3, 0, 0, 0); }},
      {"Material_SetTextures",
       [&] {
         RaZuzozEderad_Material_SetTextures(material, Text(u"a.png"), RAZUZOZEDERAD_TEXTURE_DIFFUSE, 0, 0, 0,
                                            0, kIdentity);
       }},
      {"Material_SetSubstitution", [&] { RaZuzozEderad_Material_SetSubstitution(material, kObject1, 0, 0); }},
      {"ObjectBuilder_New", [&] { RaZuzozEderad_ObjectBuilder_New(sync, kObject1, kIdentity); }},
      {"ObjectBuilder_Delete", [&] { RaZuzozEderad_ObjectBuilder_Delete(builder); }},
      {"ObjectBuilder_StartMesh", [&] { RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 0, 0); }},
      {"ObjectBuilder_AddVertice", [&] { RaZuzozEderad_ObjectBuilder_AddVertice(builder, 0, 0, 0); }},
      {"ObjectBuilder_AddFace", [&] { RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, 0); }},
      {"ObjectBuilder_AddUVFace", [&] { RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1); }},
      {"ObjectBuilder_AddNormal", [&] { RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1); }},
      {"ObjectBuilder_Finish", [&] { RaZuzozEderad_ObjectBuilder_Finish(builder, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    messages.received.clear();
    // A copy, because Message uses up the call it is given.
    messages.call = c.call;

    // Any logged message will do: it enters the callback, which makes the stored call before this
    // returns.
    DIZAdi::Printf2DB(2, "a message");

    // Zero would mean that the export went ahead or was never called.
    EXPECT_EQ(Refusals(c.name), 1u);
    EXPECT_EQ(messages.received, std::vector<std::string>{"a message"});
  }
  EXPECT_EQ(created, nullptr);
  // CreateDataNode, AddModified and Material_New were among the calls, yet the node count is the
  // same, no id is marked as modified and the one material is still the one made above.
  EXPECT_EQ(AsSync(sync)->Scene()->GetNodeCount(), nodes);
  EXPECT_EQ(AsSync(sync)->ModifiedIds().GetSize(), 0u);
  EXPECT_EQ(AsSync(sync)->Materials().size(), 1u);

  // The two that touch nothing of the library are answered.
  int info = 0;
  std::string target;
  log.Clear();
  // Both calls share one message, since a stored call runs only once.
  messages.call = [&] {
    info = RaZuzozEderad_GetInfo();
    RaZuzozEderad_SetString(&target, Text(u"set"));
  };
  DIZAdi::Printf2DB(2, "a message");
  EXPECT_EQ(info, 5530071);
  EXPECT_EQ(target, "set");
  // Neither export wrote a line under its own name, so neither was refused.
  EXPECT_TRUE(log.Matching("RaZuzozEderad_").empty());

  // The builder and the material are as they were, and work.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 0, 0);
  // Gives the points (0,0), (1,1) and (2,4), which don't lie on one line, so the face has an area.
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), float(i * i), 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, RAZUZOZEDERAD_NO_BACK_MATERIAL);
  EXPECT_EQ(RaZuzozEderad_ObjectBuilder_Finish(builder, 0), RAZUZOZEDERAD_RESULT_SUCCESS);
  // Deleted here, before TearDown deletes the synchroniser it was made from.
  RaZuzozEderad_ObjectBuilder_Delete(builder);
}
