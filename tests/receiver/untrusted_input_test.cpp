// The receiver never trusts what arrives: malformed frames, lying counts, indices outside their
// lists and requests out of order end the exchange with an error answer, and what it keeps stays
// as it was.
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fixture.h"
#include "store.h"
#include "wire/protocol.h"
#include "wire/scene.h"
#include "wire/socket.h"

namespace receivertest {
namespace {

// Builds a small scene of a group (node 0) with a triangle mesh under it (node 1), lets `spoil`
// alter it, and encodes the result. The change is made to the model and not to the bytes, so a
// test spoils one value and leaves the rest of the encoding in order. An empty `spoil` gives the
// scene that AValidSceneFromARawClientIsApplied sends.
std::vector<std::uint8_t> SceneBytes(const std::function<void(rzwire::SceneModel&)>& spoil) {
  rzwire::SceneModel scene;
  rzwire::SceneNode group;
  group.hasRecord = true;
  group.record.dataType = rzwire::kDataNode;
  group.record.objectGuid = 5;
  group.object = rzwire::kObjectGroup;
  // The mesh starts as a copy of the group, so it has a record of the same data type; what must
  // differ is set below.
  rzwire::SceneNode mesh = group;
  mesh.record.objectGuid = 6;
  mesh.parent = 0;
  mesh.object = rzwire::kObjectMesh;
  mesh.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.mesh.faces.resize(1);
  // Corners 1 and 2 are set; corner 0 keeps the value a new face starts with.
  mesh.mesh.faces[0].index[1] = 1;
  mesh.mesh.faces[0].index[2] = 2;
  scene.nodes = {group, mesh};
  // Runs after the nodes were copied into the scene, so `spoil` has to change `scene.nodes` to
  // have an effect on the bytes.
  spoil(scene);
  rzwire::Writer writer;
  rzwire::EncodeScene(scene, writer);
  return writer.Take();
}

// Stores one good scene before each test, so that a refusal is measured against a document that
// already holds something. Tests that send bad input end in ExpectRefused, which compares the
// store with that first state.
class UntrustedInputTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    auto sender = NewSender();
    SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
    m_before = Stored();
  }

  // The receiver answered with an error of the code and closed; nothing it keeps changed; the
  // next exchange works.
  void ExpectRefused(RawClient& client, std::uint32_t code, const std::string& text) {
    // A failed ASSERT leaves only this function, not the calling test, so a loop over cases still
    // goes on to its next case.
    rzwire::Frame reply = client.Read();
    ASSERT_TRUE(client.last.Ok()) << "no answer";
    ASSERT_EQ(reply.type, static_cast<std::uint16_t>(rzwire::MessageType::kError));
    rzwire::ErrorReply error;
    ASSERT_TRUE(rzwire::DecodeError(reply.payload, error));
    EXPECT_EQ(error.code, code);
    EXPECT_NE(error.text.find(text), std::string::npos) << error.text;
    // The second read must find the connection closed: after its error answer the receiver sends
    // nothing more.
    client.Read();
    EXPECT_EQ(client.last.status, rzwire::IoStatus::kClosed) << "the exchange is over";
    client.socket.Close();
    // The store is read only once the receiver is idle, so the comparison does not race with the
    // end of the refused exchange.
    ASSERT_TRUE(m_receiver->WaitIdle(5000));

    receiver::StoredDocument after = Stored();
    EXPECT_EQ(after.exchanges, m_before.exchanges);
    EXPECT_EQ(after.nodes.size(), m_before.nodes.size());
    EXPECT_EQ(after.materials.size(), m_before.materials.size());
    // The scene's bytes written as they came are gone with it.
    const std::set<std::string> meshFiles = MeshFiles();
    // The folder must hold exactly one name, the mesh file of the stored generation; any file left
    // over from the refused scene makes the sets differ.
    EXPECT_EQ(meshFiles, std::set<std::string>{receiver::MeshFileName(after.generation)});
    auto sender = NewSender();
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    // This exchange carries no scene. m_before is not taken again after it, so the loops that call
    // this function several times also need an empty exchange to leave the stored counts as they
    // were.
    EXPECT_TRUE(sender->BeginExchange(&document, true));
    EXPECT_TRUE(sender->EndExchange());
    ASSERT_TRUE(m_receiver->WaitIdle(5000));
  }

  // Gives the bare names in the document's mesh folder, without going into subfolders. A missing
  // folder makes the iterator throw, which fails the test.
  std::set<std::string> MeshFiles() const {
    std::set<std::string> names;
    const std::filesystem::path folder =
        std::filesystem::u8path(m_receiver->DocumentFolder(kDocumentId)) / receiver::kMeshesFolder;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().u8string());
    return names;
  }

  // The document as SetUp left it; no test changes this copy.
  receiver::StoredDocument m_before;
};

TEST_F(UntrustedInputTest, BytesThatAreNoFrameGetAnErrorAnswer) {
  RawClient client;
  ASSERT_TRUE(client.connected);
  client.SendBytes(std::vector<std::uint8_t>(32, 'x'));
  ExpectRefused(client, rzwire::kErrorMalformed, "no frame magic");
}

TEST_F(UntrustedInputTest, ARequestBeforeTheBeginIsOutOfOrder) {
  RawClient client;
  // The query itself is properly encoded, so its place before the begin is the only thing wrong
  // with it.
  client.Send(rzwire::MessageType::kGroupQuery, rzwire::EncodeGroupQuery({{1}, {}}));
  ExpectRefused(client, rzwire::kErrorOutOfOrder, "must begin with a begin");
}

TEST_F(UntrustedInputTest, ABeginWithoutADocumentRecordIsRefused) {
  RawClient client;
  rzwire::SyncRecord node;
  // The begin carries a well-formed record, but one of a node where a document's is needed.
  node.dataType = rzwire::kDataNode;
  client.Send(rzwire::MessageType::kBegin, rzwire::EncodeBegin(node, 0));
  ExpectRefused(client, rzwire::kErrorMalformed, "no document record");
}

// Every type of the protocol that opens no request of the sender's (wire/messagetypes.h):
// those only the receiver sends, a second begin, and the frames that belong inside a scene or
// an image, each refused by its name. A new type is one of them until it is served.
TEST_F(UntrustedInputTest, EveryTypeThatIsNoRequestIsRefusedByNameAfterTheBegin) {
  const std::set<rzwire::MessageType> served = {
      rzwire::MessageType::kGroupQuery, rzwire::MessageType::kDelete,     rzwire::MessageType::kGuidQuery,
      rzwire::MessageType::kImageQuery, rzwire::MessageType::kImageBegin, rzwire::MessageType::kSceneBegin,
      rzwire::MessageType::kEnd,
      rzwire::MessageType::kHeartbeat,  // taken between requests without an answer
  };
  for (const rzwire::MessageInfo& message : rzwire::kMessages) {
    if (served.count(message.type) != 0)
      continue;
    SCOPED_TRACE(message.name);
    // Each refusal ends its connection, so every type needs a client and a begin of its own.
    RawClient client;
    ASSERT_TRUE(client.Begin());
    // The payload is empty for every type, so the refusal has to come from the type and not from
    // the content.
    client.Send(message.type, {});
    ExpectRefused(client, rzwire::kErrorOutOfOrder, std::string("unexpected ") + message.name);
  }
}

TEST_F(UntrustedInputTest, ACountLargerThanWhatFollowsIsRefused) {
  RawClient client;
  ASSERT_TRUE(client.Begin());
  std::vector<std::uint8_t> ids = rzwire::EncodeIds({kMeshId, kGroupId});
  // Overwrites the first byte of the leading count, which then promises far more ids than the two
  // that follow.
  ids[0] = 200;
  client.Send(rzwire::MessageType::kDelete, ids);
  ExpectRefused(client, rzwire::kErrorMalformed, "malformed deletions");
}

TEST_F(UntrustedInputTest, AGuidQueryWithARecordCutShortIsRefused) {
  RawClient client;
  ASSERT_TRUE(client.Begin());
  rzwire::SyncRecord record;
  record.dataType = rzwire::kDataNode;
  record.objectGuid = kMeshId;
  std::vector<std::uint8_t> bytes = rzwire::EncodeGuidQuery({record, record});
  // The count still says two records, but the second now ends one byte early.
  bytes.pop_back();
  client.Send(rzwire::MessageType::kGuidQuery, bytes);
  ExpectRefused(client, rzwire::kErrorMalformed, "malformed GUID query");
}

TEST_F(UntrustedInputTest, ASceneWithAnIndexOutsideItsListIsNotApplied) {
  struct Case {
    const char* what;
    std::function<void(rzwire::SceneModel&)> spoil;
    const char* text;
  };
  const Case cases[] = {
      {"a parent that is no earlier node", [](rzwire::SceneModel& s) { s.nodes[0].parent = 1; },
       "parent index 1"},
      {"a face beyond the points", [](rzwire::SceneModel& s) { s.nodes[1].mesh.faces[0].index[0] = 9; },
       "face 0 names point 9"},
      {"an instance of a node that is not there",
       [](rzwire::SceneModel& s) {
         // The mesh node becomes an instance; with two nodes in the scene, index 7 names none.
         s.nodes[1].object = rzwire::kObjectInstance;
         s.nodes[1].instance->sourceIndex = 7;
       },
       "instance source index 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client;
    ASSERT_TRUE(client.Begin());
    client.SendScene(SceneBytes(c.spoil));
    // The bytes arrive whole, so the answer is the error for a bad scene and not the one for a
    // malformed frame.
    ExpectRefused(client, rzwire::kErrorBadScene, c.text);
  }
}

TEST_F(UntrustedInputTest, SceneChunksThatDoNotAddUpAreRefused) {
  std::vector<std::uint8_t> scene = SceneBytes([](rzwire::SceneModel&) {});
  {
    RawClient client;
    ASSERT_TRUE(client.Begin());
    // Announces one byte less than the chunk carries, so the chunk runs past the end by one.
    client.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(scene.size() - 1));
    client.Send(rzwire::MessageType::kSceneChunk, scene);
    ExpectRefused(client, rzwire::kErrorMalformed, "past the scene's announced size");
  }
  {
    RawClient client;
    ASSERT_TRUE(client.Begin());
    client.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(scene.size()));
    client.Send(rzwire::MessageType::kSceneChunk, scene);
    // Size and content agree this time, which leaves the numbers of the end frame to be found
    // wrong.
    client.Send(rzwire::MessageType::kSceneEnd, rzwire::EncodeSceneEnd({1, 12345}));
    ExpectRefused(client, rzwire::kErrorMalformed, "checksum");
  }
  {
    RawClient client;
    ASSERT_TRUE(client.Begin());
    client.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(scene.size()));
    // The same kind of query is served between requests, but not while a scene is open.
    client.Send(rzwire::MessageType::kGroupQuery, rzwire::EncodeGroupQuery({}));
    ExpectRefused(client, rzwire::kErrorOutOfOrder, "scene chunk expected");
  }
}

TEST_F(UntrustedInputTest, AFrameOverItsTypesLimitIsRefusedBeforeItsPayload) {
  RawClient client;
  ASSERT_TRUE(client.Begin());
  std::vector<std::uint8_t> header(rzwire::kFrameHeaderBytes);
  // The header announces 2147483647 bytes and none of them are sent. A receiver that waited for
  // the payload before checking the limit would never answer.
  rzwire::EncodeFrameHeader(static_cast<std::uint16_t>(rzwire::MessageType::kSceneChunk), 0x7FFFFFFF,
                            header.data());
  client.SendBytes(header);
  ExpectRefused(client, rzwire::kErrorMalformed, "over its limit");
}

TEST_F(UntrustedInputTest, AValidSceneFromARawClientIsApplied) {
  RawClient client;
  ASSERT_TRUE(client.Begin());
  // The counterpart to the refusals: the same scene unspoiled must pass, which shows that they
  // come from the spoiled value and not from the scene around it.
  client.SendScene(SceneBytes([](rzwire::SceneModel&) {}));
  rzwire::Frame reply = client.Read();
  ASSERT_EQ(reply.type, static_cast<std::uint16_t>(rzwire::MessageType::kSceneReply));
  rzwire::SceneReply counts;
  ASSERT_TRUE(rzwire::DecodeSceneReply(reply.payload, counts));
  EXPECT_EQ(counts.nodes, 2u);
  EXPECT_EQ(counts.meshes, 1u);
  client.Send(rzwire::MessageType::kEnd, {});
  EXPECT_EQ(client.Read().type, static_cast<std::uint16_t>(rzwire::MessageType::kEndReply));
  client.socket.Close();
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  // The group and the mesh are added to the stored nodes, since their ids 5 and 6 are new to the
  // document.
  EXPECT_EQ(Stored().nodes.size(), m_before.nodes.size() + 2);
}

}  // namespace
}  // namespace receivertest
