// No client can hold the receiver: silent connections, half a frame and stalled exchanges delay
// no other sender; what holds a document is ended by its idle limit, heartbeats keep a busy
// host's exchange, and an exchange must move on through its requests. Where every place is
// taken, silent connections and exchanges that wait for a request give way to new ones, a scene
// holds its place only at its least rate, and a flood of begins is answered busy on a bounded
// number of threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

// One whole exchange of the tiny scene while other connections stay open (SendTinyScene waits
// for none to be).
bool ExchangeTinyScene(quenlix::SenderCallbacks& sender, std::uint64_t time = 1) {
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  TinyScene scene(time);
  return sender.BeginExchange(&document, true) && sender.SendScene(scene.get()) && sender.EndExchange();
}

// A frame's header announcing payloadBytes, for a frame sent in pieces.
std::vector<std::uint8_t> FrameHeader(rzwire::MessageType type, std::uint32_t payloadBytes) {
  std::vector<std::uint8_t> header(rzwire::kFrameHeaderBytes);
  rzwire::EncodeFrameHeader(static_cast<std::uint16_t>(type), payloadBytes, header.data());
  return header;
}

// The error the receiver answered with, or a code of 0 when the next frame is none.
rzwire::ErrorReply ErrorAnswer(RawClient& client, int waitMs) {
  rzwire::ErrorReply error;
  rzwire::Frame frame = client.Read(waitMs);
  if (!client.last.Ok() || frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kError) ||
      !rzwire::DecodeError(frame.payload, error)) {
    return rzwire::ErrorReply{};
  }
  return error;
}

TEST_F(HeldConnectionsTest, WhenEveryExchangePlaceIsTakenTheExchangeWaitingLongestForARequestGivesWay) {
  Restart([](receiver::ReceiverOptions& options) { options.maxExchanges = 2; });
  RawClient first;
  ASSERT_TRUE(first.Begin(kOtherDocumentId));
  RawClient second;
  ASSERT_TRUE(second.Begin(kOtherDocumentId + 1));
  // Heartbeats keep the first exchange open, yet it still waits for its next request.
  ASSERT_TRUE(first.Send(rzwire::MessageType::kHeartbeat, {}));

  auto sender = NewSender();
  EXPECT_TRUE(ExchangeTinyScene(*sender)) << ErrorOf(*sender);
  const rzwire::ErrorReply error = ErrorAnswer(first, 2000);
  EXPECT_EQ(error.code, rzwire::kErrorRefused);
  EXPECT_NE(error.text.find("gave way to another document"), std::string::npos) << error.text;
  second.Read(300);
  EXPECT_EQ(second.last.status, rzwire::IoStatus::kTimeout) << "the second exchange goes on";
  EXPECT_TRUE(second.Send(rzwire::MessageType::kEnd, {}));
  EXPECT_EQ(second.Read().type, static_cast<std::uint16_t>(rzwire::MessageType::kEndReply));
  first.socket.Close();
  second.socket.Close();
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  bool logged = false;
  for (const std::string& line : Lines())
    logged = logged || (line.find("document=00000000000000A1 ") != std::string::npos &&
                        line.find("result=error: the exchange gave way") != std::string::npos);
  EXPECT_TRUE(logged);
}

TEST_F(HeldConnectionsTest, AScenePastItsBeginHoldsItsPlaceOnlyAtItsLeastRate) {
  Restart([](receiver::ReceiverOptions& options) {
    options.maxExchanges = 2;
    options.sceneMinRate = 4096;
    options.sceneRateWindowMs = 1000;
    // Far beyond the least rate's window, so that what ends the drip is the rate even on a
    // machine slow enough to stretch the window several times.
    options.idleTimeoutMs = 60000;
  });
  // One scene stops after its first chunk; the other drips, 16 bytes every 100 ms; a heartbeat
  // has no place in a scene at all.
  RawClient stopped;
  ASSERT_TRUE(stopped.Begin(kOtherDocumentId));
  ASSERT_TRUE(stopped.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(1u << 20)));
  ASSERT_TRUE(stopped.Send(rzwire::MessageType::kSceneChunk, std::vector<std::uint8_t>(1000, 0)));
  RawClient dripping;
  ASSERT_TRUE(dripping.Begin(kOtherDocumentId + 1));
  ASSERT_TRUE(dripping.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(1u << 20)));
  ASSERT_TRUE(dripping.SendBytes(FrameHeader(rzwire::MessageType::kSceneChunk, 4096)));
  Clock::time_point start = Clock::now();

  // Neither waits for a request, so a new document is answered busy while they hold their places.
  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  EXPECT_FALSE(sender->BeginExchange(&document, true));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_RECEIVER_BUSY);

  rzwire::ErrorReply dripError;
  while (dripError.code == 0 && MillisecondsSince(start) < 20000) {
    dripping.SendBytes(std::vector<std::uint8_t>(16, 0));
    dripError = ErrorAnswer(dripping, 100);
  }
  EXPECT_EQ(dripError.code, rzwire::kErrorRefused);
  EXPECT_NE(dripError.text.find("the scene came slower than 4 KiB/s"), std::string::npos) << dripError.text;
  EXPECT_LT(MillisecondsSince(start), 20000) << "ended by the least rate, not by the idle limit";
  EXPECT_EQ(ErrorAnswer(stopped, 1000).code, rzwire::kErrorRefused);

  RawClient heartbeat;
  ASSERT_TRUE(heartbeat.Begin(kOtherDocumentId + 2));
  ASSERT_TRUE(heartbeat.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(1000)));
  ASSERT_TRUE(heartbeat.Send(rzwire::MessageType::kHeartbeat, {}));
  EXPECT_EQ(ErrorAnswer(heartbeat, 2000).code, rzwire::kErrorOutOfOrder);

  stopped.socket.Close();
  dripping.socket.Close();
  heartbeat.socket.Close();
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
  receiver::StoredDocument other;
  EXPECT_FALSE(m_receiver->GetDocument(kOtherDocumentId + 1, other)) << "nothing of a scene ended is kept";
}

std::size_t ThreadsOfThisProcess() {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

TEST_F(HeldConnectionsTest, AFloodOfBeginsWhileEveryPlaceIsTakenIsAnsweredBusyOnBoundedThreads) {
  constexpr std::size_t kWaiting = 16;
  constexpr std::size_t kFlood = 200;
  Restart([](receiver::ReceiverOptions& options) {
    options.maxExchanges = 1;
    options.maxWaitingConnections = kWaiting;
    options.sceneMinRate = 0;
  });
  RawClient held;  // inside its scene: it never gives way
  ASSERT_TRUE(held.Begin(kOtherDocumentId));
  ASSERT_TRUE(held.Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(1000)));
  // Until the receiver has read the scene's begin, the held exchange still waits between two
  // requests, and a new document would take its place: let it read it first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = ThreadsOfThisProcess();

  std::atomic<bool> flooding{true};
  std::atomic<std::size_t> most{0};
  std::thread counter([&] {
    while (flooding.load()) {
      most.store(std::max(most.load(), ThreadsOfThisProcess()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::unique_ptr<RawClient>> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<RawClient>());
    rzwire::SyncRecord record;
    record.dataType = rzwire::kDataDocument;
    record.documentGuid = 0xF000 + i;
    flood.back()->Send(rzwire::MessageType::kBegin, rzwire::EncodeBegin(record, 0));
  }
  std::size_t busy = 0;
  for (std::unique_ptr<RawClient>& client : flood) {
    rzwire::Frame answer = client->Read(3000);
    if (client->last.Ok()) {
      EXPECT_EQ(answer.type, static_cast<std::uint16_t>(rzwire::MessageType::kBusy));
      ++busy;
      // The receiver closes at once after its answer: nothing of it waits for the sender.
      client->Read(500);
      EXPECT_EQ(client->last.status, rzwire::IoStatus::kClosed);
    } else {
      EXPECT_TRUE(client->last.status == rzwire::IoStatus::kClosed ||
                  client->last.status == rzwire::IoStatus::kReset);
    }
  }
  flooding.store(false);
  counter.join();
  EXPECT_GT(busy, kWaiting);
  EXPECT_LE(most.load(), before + kWaiting + 32 + 4) << "the receiver's threads are bounded";

  held.socket.Close();
  flood.clear();
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
  EXPECT_EQ(Lines().size(), 2u) << "busy answers are no exchanges";
}

#ifndef _WIN32
// A connection to the receiver from another loopback address (another machine, as the receiver
// sees it); -1 when it cannot be made.
int ConnectFrom(const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kPort);
  ::inet_pton(AF_INET, kAddress, &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the receiver has closed fd, waiting up to waitMs.
bool ClosedByReceiver(int fd, int waitMs) {
  pollfd entry{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&entry, 1, waitMs) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(HeldConnectionsTest, SilentConnectionsGiveWayToNewOnesTheMostCrowdedAddressFirst) {
  constexpr std::size_t kWaiting = 4;
  Restart([](receiver::ReceiverOptions& options) {
    options.maxWaitingConnections = kWaiting;
    options.beginTimeoutMs = 10000;
  });
  // The oldest silent connection comes from another address, the three others from this one.
  const int elsewhere = ConnectFrom(rztest::loopback::kReceiverHeldElsewhere);
  ASSERT_GE(elsewhere, 0);
  std::vector<rzwire::Socket> silent(kWaiting - 1);
  for (rzwire::Socket& socket : silent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rzwire::Socket::Connect(kAddress, kPort, 2000, socket).status, rzwire::ConnectStatus::kOk);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto sender = NewSender();
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(ExchangeTinyScene(*sender)) << ErrorOf(*sender);
  EXPECT_LT(MillisecondsSince(start), 3000);
  EXPECT_TRUE(ClosedByReceiver(silent[0], 1000));
  EXPECT_FALSE(ClosedByReceiver(silent[1], 0));
  EXPECT_FALSE(ClosedByReceiver(elsewhere, 0)) << "its address held only one place";

  // Silent connections from one address, reopened as soon as they are closed, never keep out a
  // sender of another: its own oldest one gives way each time.
  std::vector<int> churn(2 * kWaiting, -1);
  std::atomic<bool> churning{true};
  std::thread reopener([&] {
    for (int rounds = 0; churning.load() && rounds < 2000; ++rounds) {
      for (int& fd : churn) {
        if (fd >= 0 && !ClosedByReceiver(fd, 0))
          continue;
        if (fd >= 0)
          ::close(fd);
        fd = ConnectFrom(rztest::loopback::kReceiverHeldElsewhere);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (std::uint64_t time = 2; time < 5; ++time)
    EXPECT_TRUE(ExchangeTinyScene(*sender, time)) << ErrorOf(*sender);
  churning.store(false);
  reopener.join();
  for (int fd : churn) {
    if (fd >= 0)
      ::close(fd);
  }
  ::close(elsewhere);
  silent.clear();
  ASSERT_TRUE(m_receiver->WaitIdle(12000));
  EXPECT_EQ(Stored().exchanges, 4u);
}
#endif

}  // namespace
}  // namespace receivertest
