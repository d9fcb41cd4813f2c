// No client can hold the receiver: silent connections, half a frame and stalled exchanges delay
// no other sender; what holds a document is ended by its idle limit, heartbeats keep a busy
// host's exchange, and an exchange must move on through its requests.
#include <chrono>
#include <thread>

#include "fixture.h"

namespace receivertest {
namespace {

using Clock = std::chrono::steady_clock;

// The receiver logs document ids as 16 hex digits, and the first test searches its lines for this
// one in that form.
constexpr std::uint64_t kOtherDocumentId = 0x00000000000000A1ull;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether the receiver closed the connection within waitMs (nothing arrives, the end does).
bool ClosedByReceiver(rzwire::Socket& socket, int waitMs) {
  std::uint8_t byte = 0;
  std::size_t got = 0;
  // Tries to read one byte. Running into the deadline gives false, so with waitMs 0 this asks
  // about the state right now. A reset counts as closed too, since TCP may answer that way when a
  // socket is closed with unread data.
  rzwire::IoResult result = socket.ReceiveSome(&byte, 1, got, rzwire::DeadlineIn(waitMs));
  return result.status == rzwire::IoStatus::kClosed || result.status == rzwire::IoStatus::kReset;
}

class HeldConnectionsTest : public ReceiverTest {
 protected:
  // Replaces the receiver that SetUp started; the data folder stays the same.
  void Restart(const std::function<void(receiver::ReceiverOptions&)>& adjust) {
    StopReceiver();
    StartReceiver(receiver::Fault::kNone, adjust);
  }
};

TEST_F(HeldConnectionsTest, SilentConnectionsAndAStalledExchangeDelayNoOtherDocument) {
  Restart([](receiver::ReceiverOptions& options) {
    options.beginTimeoutMs = 5000;
    options.idleTimeoutMs = 5000;
  });
  std::vector<rzwire::Socket> silent(200);
  for (rzwire::Socket& socket : silent)
    ASSERT_EQ(rzwire::Socket::Connect(kAddress, kPort, 2000, socket).status, rzwire::ConnectStatus::kOk);
  RawClient half;
  // The buffer needs the full header size for the encoding and is cut to the first 6 bytes
  // afterwards, so the receiver is left waiting in the middle of a frame.
  std::vector<std::uint8_t> header(rzwire::kFrameHeaderBytes);
  rzwire::EncodeFrameHeader(static_cast<std::uint16_t>(rzwire::MessageType::kBegin), 100, header.data());
  header.resize(6);
  ASSERT_TRUE(half.SendBytes(header));
  RawClient stalled;
  ASSERT_TRUE(stalled.Begin(kOtherDocumentId));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  auto sender = NewSender();
  Clock::time_point start = Clock::now();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true)) << ErrorOf(*sender);
  TinyScene scene;
  EXPECT_TRUE(sender->SendScene(scene.get()));
  EXPECT_TRUE(sender->EndExchange());
  // The stalled exchange has used about 1 s of its 5 s limit by now. A sender queued behind it
  // would need some 4 s, so staying under 3 s shows that it did not wait.
  EXPECT_LT(MillisecondsSince(start), 3000);
  // The group, the mesh, its instance and the camera.
  EXPECT_EQ(Stored().nodes.size(), 4u);
  // The first socket connected is the one nearest to its begin limit, so it is the one to ask.
  EXPECT_FALSE(ClosedByReceiver(silent.front(), 0)) << "the silent ones are still waiting";

  // They are dropped at the begin limit, the stalled exchange at its idle limit, unkept.
  for (rzwire::Socket& socket : silent)
    EXPECT_TRUE(ClosedByReceiver(socket, 8000));
  EXPECT_TRUE(ClosedByReceiver(half.socket, 8000));
  // The first read already finds the connection closed: the idle limit ends an exchange without an
  // error frame.
  stalled.Read(8000);
  EXPECT_EQ(stalled.last.status, rzwire::IoStatus::kClosed);
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  receiver::StoredDocument other;
  EXPECT_FALSE(m_receiver->GetDocument(kOtherDocumentId, other));
  // Lines come in the order in which exchanges end, so the stalled exchange, though begun first,
  // is the second line.
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << "silent connections are no exchanges";
  EXPECT_NE(lines[1].find("document=00000000000000A1 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("result=the sender went silent"), std::string::npos) << lines[1];
}

TEST_F(HeldConnectionsTest, AStalledExchangeOfTheSameDocumentEndsAtItsIdleLimitAndKeepsNothing) {
  Restart([](receiver::ReceiverOptions& options) { options.idleTimeoutMs = 1000; });
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  RawClient stalled;
  ASSERT_TRUE(stalled.Begin());
  // Deletions, half a scene, then nothing.
  ASSERT_TRUE(stalled.Send(rzwire::MessageType::kDelete, rzwire::EncodeIds({kMeshId, kCameraId})));
  EXPECT_EQ(stalled.Read().type, static_cast<std::uint16_t>(rzwire::MessageType::kDeleteReply));
  // Announces 1000 bytes, of which only 400 follow, so the scene can never be complete.
  ASSERT_TRUE(stalled.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(1000)));
  ASSERT_TRUE(stalled.Send(rzwire::MessageType::kSceneChunk, std::vector<std::uint8_t>(400, 0)));
  Clock::time_point stalledAt = Clock::now();

  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  // This has to run within the 1000 ms idle limit, while the stalled exchange still holds the
  // document. An open exchange makes the next sender hear busy; it does not make it wait.
  EXPECT_FALSE(sender->BeginExchange(&document, true));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_RECEIVER_BUSY);

  stalled.Read(5000);
  EXPECT_EQ(stalled.last.status, rzwire::IoStatus::kClosed);
  // The time was taken after the last send returned, when the receiver may already have been
  // counting, so 100 ms of the 1000 ms limit are allowed for that.
  EXPECT_GE(MillisecondsSince(stalledAt), 900);
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_NE(Lines().back().find("result=the sender went silent"), std::string::npos) << Lines().back();
  receiver::StoredDocument kept = Stored();
  // Only the first exchange counts, and all four nodes are there, including the mesh and the
  // camera named in the deletion that was already answered.
  EXPECT_EQ(kept.exchanges, 1u);
  EXPECT_EQ(kept.nodes.size(), 4u) << "the stalled exchange's deletions are not kept";

  EXPECT_EQ(SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE), quenlix::SYNCMODE_UPDATE);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
  EXPECT_EQ(Stored().exchanges, 2u);
}

TEST_F(HeldConnectionsTest, HeartbeatsKeepABusyHostsExchangeOpenPastTheIdleLimit) {
  // Both cases leave the host quiet for 2500 ms against an idle limit of 1000 ms. At 200 ms
  // several heartbeats arrive within each limit; at 5000 ms the limit runs out before the first
  // one.
  struct Case {
    const char* what;
    int heartbeatMs;
    bool kept;
  };
  const Case cases[] = {
      {"a heartbeat every 200 ms", 200, true},
      {"heartbeats too rare for the idle limit", 5000, false},
  };
  Restart([](receiver::ReceiverOptions& options) { options.idleTimeoutMs = 1000; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the sender is made and its exchange begins, so that it holds for the whole
    // exchange.
    quenlix::standin::SetSenderHeartbeat(c.heartbeatMs);
    auto sender = NewSender();
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    ASSERT_TRUE(sender->BeginExchange(&document, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the host builds geometry
    TinyScene scene;
    EXPECT_EQ(sender->SendScene(scene.get()), c.kept);
    EXPECT_EQ(sender->EndExchange(), c.kept);
    EXPECT_EQ(ErrorOf(*sender), c.kept ? quenlix::SENDER_OK : quenlix::SENDER_CONNECTION_LOST);
    ASSERT_TRUE(m_receiver->WaitIdle(5000));
  }
  // Both cases use the same document, and only the one with frequent heartbeats was committed.
  EXPECT_EQ(Stored().exchanges, 1u);
}

TEST_F(HeldConnectionsTest, ARequestOutOfTheExchangesOrderEndsIt) {
  struct Case {
    const char* what;
    rzwire::MessageType first;
    rzwire::MessageType again;
  };
  const rzwire::GroupQuery groups{{kMeshId}, {}};
  const Case cases[] = {
      {"a second group query", rzwire::MessageType::kGroupQuery, rzwire::MessageType::kGroupQuery},
      {"a group query after the GUID query", rzwire::MessageType::kGuidQuery,
       rzwire::MessageType::kGroupQuery},
      {"deletions after the GUID query", rzwire::MessageType::kGuidQuery, rzwire::MessageType::kDelete},
  };
  // Builds a well-formed payload for each type, so that the error can only come from the order of
  // the requests and not from their content.
  auto payloadOf = [&groups](rzwire::MessageType type) {
    switch (type) {
      case rzwire::MessageType::kGroupQuery:
        return rzwire::EncodeGroupQuery(groups);
      case rzwire::MessageType::kDelete:
        return rzwire::EncodeIds({kMeshId});
      default:
        return rzwire::EncodeGuidQuery({});
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client;
    ASSERT_TRUE(client.Begin());
    ASSERT_TRUE(client.Send(c.first, payloadOf(c.first)));
    // The first request is in order, and its reply type differs by case, so it is only checked not
    // to be an error.
    EXPECT_NE(client.Read().type, static_cast<std::uint16_t>(rzwire::MessageType::kError));
    ASSERT_TRUE(client.Send(c.again, payloadOf(c.again)));
    rzwire::Frame reply = client.Read();
    ASSERT_EQ(reply.type, static_cast<std::uint16_t>(rzwire::MessageType::kError));
    rzwire::ErrorReply error;
    ASSERT_TRUE(rzwire::DecodeError(reply.payload, error));
    EXPECT_EQ(error.code, rzwire::kErrorOutOfOrder);
    EXPECT_NE(error.text.find("out of the exchange's order"), std::string::npos) << error.text;
    // The error frame comes first and the close after it, so a second read is needed to see the
    // end.
    client.Read();
    EXPECT_EQ(client.last.status, rzwire::IoStatus::kClosed);
    client.socket.Close();
    // Each case begins the same document, which must be free again or the next Begin would be
    // answered busy.
    ASSERT_TRUE(m_receiver->WaitIdle(5000));
  }
}

TEST_F(HeldConnectionsTest, ConnectionsOverTheWaitingLimitAreClosedAtOnce) {
  Restart([](receiver::ReceiverOptions& options) { options.maxWaitingConnections = 4; });
  std::vector<rzwire::Socket> waiting(4);
  for (rzwire::Socket& socket : waiting)
    ASSERT_EQ(rzwire::Socket::Connect(kAddress, kPort, 2000, socket).status, rzwire::ConnectStatus::kOk);
  rzwire::Socket extra;
  // The connect itself succeeds even over the limit; the limit shows only in the close that
  // follows.
  ASSERT_EQ(rzwire::Socket::Connect(kAddress, kPort, 2000, extra).status, rzwire::ConnectStatus::kOk);
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(ClosedByReceiver(extra, 3000));
  EXPECT_LT(MillisecondsSince(start), 2000) << "closed before the begin limit";

  // Destroying the four sockets gives up their waiting places, one of which the sender needs.
  waiting.clear();
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
}

TEST_F(HeldConnectionsTest, AnExchangeOverTheLimitIsAnsweredBusy) {
  Restart([](receiver::ReceiverOptions& options) { options.maxExchanges = 2; });
  RawClient first;
  RawClient second;
  // The two exchanges hold different documents, and the sender asks for a third, so the busy
  // answer comes from the limit of 2 and not from a document in use.
  ASSERT_TRUE(first.Begin(kOtherDocumentId));
  ASSERT_TRUE(second.Begin(kOtherDocumentId + 1));
  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  EXPECT_FALSE(sender->BeginExchange(&document, true));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_RECEIVER_BUSY);

  // Closing the sockets ends both exchanges without a commit request; the wait makes sure their
  // places are free before the sender tries again.
  first.socket.Close();
  second.socket.Close();
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
}

}  // namespace
}  // namespace receivertest
