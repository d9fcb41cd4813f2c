// Compression between a sender and the receiver: what the begin agrees on, that the scene and
// the queries arrive the same compressed or not, and that a compressed frame the exchange did
// not agree on is refused. The sender's loopback rule is turned off where the test stands in
// for a receiver on another machine.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "wire/compression.h"

namespace receivertest {
namespace {

// What one exchange of a scene of many meshes left: the GUID query's answer, the scene's mesh
// file and nodes as stored, and the scene's bytes before and on the wire.
struct Arrival {
  std::vector<std::int32_t> modes;
  std::vector<std::uint8_t> meshFile;
  std::size_t nodes = 0;
  std::uint64_t sceneBytes = 0;
  std::uint64_t wireBytes = 0;
};

class CompressionTest : public ReceiverTest {
 protected:
  void TearDown() override {
    quenlix::standin::SetSenderCompressesOnLoopback(false);
    ReceiverTest::TearDown();
  }

  // A fresh receiver, compressing or not, and one exchange with a sender that keeps the
  // loopback rule or not.
  Arrival Exchange(bool receiverCompresses, bool loopbackRule) {
    StopReceiver();
    std::filesystem::remove_all(m_data);
    StartReceiver(receiver::Fault::kNone,
                  [&](receiver::ReceiverOptions& options) { options.compression = receiverCompresses; });
    quenlix::standin::SetSenderCompressesOnLoopback(!loopbackRule);
    Arrival arrival;
    auto sender = NewSender();
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    EXPECT_TRUE(sender->BeginExchange(&document, true));
    TinyScene scene(1);
    scene.AddMeshes(3000);
    quenlix::CGuidActionArrayBase actions;
    scene.FillGuidQuery(actions);
    EXPECT_TRUE(sender->QueryGuids(actions));
    for (int i = 0; i < actions.GetSize(); ++i)
      arrival.modes.push_back(actions[i].checkMode);
    EXPECT_TRUE(sender->SendScene(scene.get()));
    EXPECT_TRUE(sender->EndExchange());
    EXPECT_TRUE(m_receiver->WaitIdle(5000));
    arrival.sceneBytes = quenlix::standin::LastSceneBytes();
    arrival.wireBytes = quenlix::standin::LastSceneWireBytes();
    arrival.nodes = Stored().nodes.size();
    const std::filesystem::path meshes =
        std::filesystem::u8path(m_receiver->DocumentFolder(kDocumentId)) / "meshes";
    for (const auto& entry : std::filesystem::directory_iterator(meshes)) {
      std::ifstream in(entry.path(), std::ios::binary);
      arrival.meshFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return arrival;
  }
};

TEST_F(CompressionTest, TheSceneArrivesTheSameCompressedOrNot) {
  const Arrival plain = Exchange(false, false);
  const Arrival compressed = Exchange(true, false);
  const Arrival onLoopback = Exchange(true, true);

  ASSERT_FALSE(plain.meshFile.empty());
  EXPECT_GT(plain.nodes, 3000u);
  for (const Arrival* other : {&compressed, &onLoopback}) {
    EXPECT_EQ(other->modes, plain.modes);
    EXPECT_EQ(other->nodes, plain.nodes);
    EXPECT_TRUE(other->meshFile == plain.meshFile)
        << "the mesh file holds the scene's bytes as they were sent";
    EXPECT_EQ(other->sceneBytes, plain.sceneBytes);
  }
  EXPECT_EQ(plain.wireBytes, plain.sceneBytes) << "a receiver without compression gets the scene as it is";
  EXPECT_EQ(onLoopback.wireBytes, plain.sceneBytes) << "nothing is compressed on loopback";
  if (rzwire::CompressionsBuiltIn() != 0)
    EXPECT_LT(compressed.wireBytes, plain.sceneBytes / 2);
  else
    EXPECT_EQ(compressed.wireBytes, plain.sceneBytes) << "a build without compression offers none";
  for (const std::string& line : Lines())
    EXPECT_NE(line.find("result=ok"), std::string::npos) << line;
}

// A begin that offers compression, by hand; the compression the receiver answered.
std::uint32_t BeginOffering(RawClient& client, std::uint32_t offered) {
  rzwire::SyncRecord document;
  document.dataType = rzwire::kDataDocument;
  document.documentGuid = kDocumentId;
  document.synchroMode = rzwire::kSyncUpdate;
  client.Send(rzwire::MessageType::kBegin, rzwire::EncodeBegin(document, offered));
  rzwire::Frame frame = client.Read();
  rzwire::BeginReply reply;
  EXPECT_EQ(frame.type, static_cast<std::uint16_t>(rzwire::MessageType::kBeginReply));
  EXPECT_TRUE(rzwire::DecodeBeginReply(frame.payload, reply));
  return reply.compression;
}

// A GUID query of many records, compressed as a sender that agreed on compression sends it.
std::vector<std::uint8_t> CompressedGuidQuery(std::size_t records) {
  rzwire::SyncRecord node;
  node.dataType = rzwire::kDataNode;
  std::vector<rzwire::SyncRecord> list;
  for (std::size_t i = 0; i < records; ++i) {
    node.objectGuid = kManyFirstId + i;
    list.push_back(node);
  }
  const std::vector<std::uint8_t> payload = rzwire::EncodeGuidQuery(list);
  std::vector<std::uint8_t> frame;
  rzwire::FrameCompressor compressor;
  EXPECT_TRUE(compressor.Compress(payload.data(), payload.size(), rzwire::kFrameHeaderBytes, frame));
  rzwire::EncodeFrameHeader(
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(rzwire::MessageType::kGuidQuery) |
                                 rzwire::kCompressedFrame),
      static_cast<std::uint32_t>(frame.size() - rzwire::kFrameHeaderBytes), frame.data());
  return frame;
}

TEST_F(CompressionTest, TheReceiverAnswersWhatItAcceptsAndCompressesLargeReplies) {
  if (rzwire::CompressionsBuiltIn() == 0)
    GTEST_SKIP() << "built without compression";
  {
    RawClient client;
    // Of an offer it accepts only what it knows.
    EXPECT_EQ(BeginOffering(client, rzwire::kCompressionZstd | 0x40u), rzwire::kCompressionZstd);
    ASSERT_TRUE(client.SendBytes(CompressedGuidQuery(5000)));
    // The reply of 5,000 modes comes compressed: a reader that agreed on nothing refuses it.
    client.Read();
    EXPECT_EQ(client.last.status, rzwire::IoStatus::kMalformed);
    EXPECT_NE(client.last.problem.find("compressed GUID reply"), std::string::npos) << client.last.problem;
  }
  EXPECT_TRUE(m_receiver->WaitIdle(8000));
  {
    RawClient client;
    EXPECT_EQ(BeginOffering(client, 0x40u), 0u) << "nothing it knows: no compression";
  }
}

TEST_F(CompressionTest, ACompressedFrameTheExchangeDidNotAgreeOnIsRefused) {
  StopReceiver();
  StartReceiver(receiver::Fault::kNone,
                [](receiver::ReceiverOptions& options) { options.compression = false; });
  RawClient client;
  EXPECT_EQ(BeginOffering(client, rzwire::kCompressionZstd), 0u) << "started without compression";
  std::vector<std::uint8_t> frame(rzwire::kFrameHeaderBytes + 16, 0);
  rzwire::EncodeFrameHeader(
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(rzwire::MessageType::kGuidQuery) |
                                 rzwire::kCompressedFrame),
      16, frame.data());
  ASSERT_TRUE(client.SendBytes(frame));
  rzwire::Frame reply = client.Read();
  ASSERT_EQ(reply.type, static_cast<std::uint16_t>(rzwire::MessageType::kError));
  rzwire::ErrorReply error;
  ASSERT_TRUE(rzwire::DecodeError(reply.payload, error));
  EXPECT_EQ(error.code, rzwire::kErrorMalformed);
  EXPECT_NE(error.text.find("where none was agreed"), std::string::npos) << error.text;
}

}  // namespace
}  // namespace receivertest
