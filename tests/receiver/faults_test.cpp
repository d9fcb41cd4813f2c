// A receiver that is down, busy, silent, stuck or talking nonsense: every case ends in its own
// sender error within the time limits, and the same sender's next exchange works.
#include <chrono>
#include <thread>

#include "fixture.h"
#include "wire/socket.h"

#if !defined(_WIN32)
#include <cerrno>
#endif
#if defined(__linux__)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace receivertest {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, with the fraction cut off. The steady clock is not moved when the system
// time is set, so the limits checked with it hold.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The tests here bring about one failure, check its error, and mostly finish with the helper
// below, which shows that the same sender object is still usable.
class FaultTest : public ReceiverTest {
 protected:
  // After a failure: the fault goes away and the same sender exchanges the tiny scene.
  void ExpectNextExchangeWorks(quenlix::SenderCallbacks& sender) {
    m_receiver->SetFault(receiver::Fault::kNone);
    // The receiver may still be busy with the failed exchange. Starting before it is done could
    // get a busy answer for the same document.
    ASSERT_TRUE(m_receiver->WaitIdle(5000));
    SendTinyScene(sender, quenlix::SYNCMODE_UPDATE);
    EXPECT_EQ(ErrorOf(sender), quenlix::SENDER_OK);
    EXPECT_EQ(Stored().nodes.size(), 4u);
  }
};

TEST_F(FaultTest, FaultsAtTheBeginEndInTheirSenderErrors) {
  // Pairs a fault with the error the sender must report and the text that must close the
  // receiver's log line.
  struct Case {
    receiver::Fault fault;
    quenlix::SenderError error;
    const char* line;  // the end of the receiver's line for the exchange
  };
  const Case cases[] = {
      {receiver::Fault::kRefuse, quenlix::SENDER_RECEIVER_REFUSED, "result=error: refused on purpose"},
      {receiver::Fault::kGarbage, quenlix::SENDER_PROTOCOL_ERROR, "result=garbage on purpose"},
      {receiver::Fault::kBusy, quenlix::SENDER_RECEIVER_BUSY, "result=busy on purpose"},
      {receiver::Fault::kStall, quenlix::SENDER_REPLY_TIMEOUT, "result=stalled on purpose"},
  };
  // The short reply limit lets the stalled case end after about 400 milliseconds, well inside the
  // 3000 checked below.
  quenlix::standin::SetSenderTimeouts(1000, 400);
  auto sender = NewSender();
  for (const Case& c : cases) {
    SCOPED_TRACE(receiver::FaultName(c.fault));
    m_receiver->SetFault(c.fault);
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(sender->BeginExchange(&document, true));
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(ErrorOf(*sender), c.error);
    // A failed begin leaves the caller's record without a texture folder.
    EXPECT_TRUE(document.GetTexturePath().IsEmpty());
    // No exchange is left open by a failed begin, so the sender is idle again and no EndExchange
    // is needed.
    EXPECT_EQ(sender->CheckExchangeStatus(false, false, nullptr), quenlix::SENDER_OK);
    ExpectNextExchangeWorks(*sender);
    std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    // The last line belongs to the good exchange just made by the helper, so the faulty one is the
    // line before it. The check above keeps the subtraction from going below zero.
    const std::string& faulty = lines[lines.size() - 2];
    // Compares only as many characters from the end as the expected text has, since the front of
    // the line differs with the exchange.
    EXPECT_EQ(faulty.substr(faulty.size() - std::string(c.line).size()), c.line) << faulty;
  }
}

// Here the begin succeeds and the fault strikes while the scene is sent, so the error comes from
// SendScene.
TEST_F(FaultTest, FaultsDuringTheSceneEndInTheirSenderErrors) {
  struct Case {
    receiver::Fault fault;
    quenlix::SenderError error;
  };
  const Case cases[] = {
      {receiver::Fault::kDropMidScene, quenlix::SENDER_CONNECTION_LOST},
      {receiver::Fault::kStallScene, quenlix::SENDER_REPLY_TIMEOUT},
  };
  quenlix::standin::SetSenderTimeouts(1000, 400);
  auto sender = NewSender();
  for (const Case& c : cases) {
    SCOPED_TRACE(receiver::FaultName(c.fault));
    m_receiver->SetFault(c.fault);
    receiver::StoredDocument before;
    // The result is ignored because in the first pass the receiver does not know the document yet,
    // and before then keeps its default count. In the second pass the helper has already stored an
    // exchange.
    m_receiver->GetDocument(kDocumentId, before);
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    ASSERT_TRUE(sender->BeginExchange(&document, true));
    TinyScene scene;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(sender->SendScene(scene.get()));
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(ErrorOf(*sender), c.error);
    // The broken exchange keeps its first cause through every later call.
    quenlix::CGuidActionArrayBase actions;
    EXPECT_FALSE(sender->QueryGuids(actions));
    // Ending a broken exchange returns false and leaves the first error in place, yet the sender
    // can begin again afterwards.
    EXPECT_FALSE(sender->EndExchange());
    EXPECT_EQ(ErrorOf(*sender), c.error);
    receiver::StoredDocument after;
    m_receiver->GetDocument(kDocumentId, after);
    EXPECT_EQ(after.exchanges, before.exchanges) << "a scene not received whole is not kept";
    ExpectNextExchangeWorks(*sender);
  }
}

// The receiver allows one exchange at a time for a document, not one in total. The second sender
// is turned away while a third works on document 99.
TEST_F(FaultTest, ASecondSenderOfTheSameDocumentIsToldTheReceiverIsBusy) {
  auto first = NewSender();
  auto second = NewSender();
  auto other = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(first->BeginExchange(&document, true));

  quenlix::CSyncData same = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  EXPECT_FALSE(second->BeginExchange(&same, true));
  EXPECT_EQ(ErrorOf(*second), quenlix::SENDER_RECEIVER_BUSY);
  // Another document's exchange runs beside the first one.
  quenlix::CSyncData otherDocument = DocumentRecord(quenlix::SYNCMODE_UPDATE, quenlix::COLLAPSE_NONE, 99);
  ASSERT_TRUE(other->BeginExchange(&otherDocument, true));
  // This scene is built like the first one and has the same object ids. The receiver keeps the two
  // apart by document.
  TinyScene otherScene;
  EXPECT_TRUE(other->SendScene(otherScene.get()));
  EXPECT_TRUE(other->EndExchange());

  TinyScene scene;
  EXPECT_TRUE(first->SendScene(scene.get())) << "the running exchange goes on";
  EXPECT_TRUE(first->EndExchange());
  // The first exchange must be over at the receiver too, or the second sender could be told once
  // more that it is busy.
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  ASSERT_TRUE(second->BeginExchange(&same, true));
  EXPECT_TRUE(second->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  // The three are those of other, first and second. The last counts although it sent no scene.
  EXPECT_EQ(m_receiver->ExchangeCount(), 3u) << "a busy answer is no exchange";
  EXPECT_EQ(Stored(99).nodes.size(), 4u);
}

TEST_F(FaultTest, NoReceiverAtThePortIsARefusedConnection) {
  auto sender = NewSender(kAddress, 4769);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  EXPECT_FALSE(sender->BeginExchange(&document, true));
  std::uint32_t socketError = 0;
  // The second argument receives the system's own error code beside the sender's error.
  EXPECT_EQ(ErrorOf(*sender, &socketError), quenlix::SENDER_CONNECT_REFUSED);
#if !defined(_WIN32)
  EXPECT_EQ(socketError, static_cast<std::uint32_t>(ECONNREFUSED));
#endif
  // Points the same sender at the running receiver, so recovery needs no new sender object.
  sender->SetServerConfig(kPort, Wide(kAddress));
  ExpectNextExchangeWorks(*sender);
}

TEST_F(FaultTest, AHostNameThatDoesNotResolveIsHostNotFound) {
  // A first label over 63 characters is no valid name: nothing leaves the machine for it.
  std::string name = std::string(70, 'x') + ".invalid";
  auto sender = NewSender(name);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  EXPECT_FALSE(sender->BeginExchange(&document, true));
  std::uint32_t socketError = 0;
  EXPECT_EQ(ErrorOf(*sender, &socketError), quenlix::SENDER_HOST_NOT_FOUND);
  // The resolver's code differs between systems, so the test asks only that there is one.
  EXPECT_NE(socketError, 0u);
  sender->SetServerConfig(kPort, Wide(kAddress));
  ExpectNextExchangeWorks(*sender);
}

#if defined(__linux__)
// A listener that never accepts and whose queue is full drops further connection requests, so
// the connect must end by its time limit.
TEST_F(FaultTest, AConnectionThatIsNeverMadeEndsByTheConnectLimit) {
  int deaf = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(deaf, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, kAddress, &address.sin_addr), 1);
  // The port in address is still 0, so the system picks a free one, and getsockname below reads it
  // back.
  ASSERT_EQ(::bind(deaf, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(deaf, 0), 0);  // the shortest queue there is
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(deaf, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::uint16_t port = ntohs(address.sin_port);
  std::vector<rzwire::Socket> queued;
  bool full = false;
  // The system completes connections into the queue without an accept, so the first ones succeed
  // at once. The loop stops at the first that times out after 200 milliseconds, or gives up after
  // 64.
  for (int i = 0; i < 64 && !full; ++i) {
    rzwire::Socket client;
    full = rzwire::Socket::Connect(kAddress, port, 200, client).status == rzwire::ConnectStatus::kTimeout;
    // The clients are kept open so that they stay connected while the sender makes its own
    // attempt.
    queued.push_back(std::move(client));
  }
  ASSERT_TRUE(full) << "the listener's queue never filled";

  quenlix::standin::SetSenderTimeouts(300, 300);
  auto sender = NewSender(kAddress, port);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(sender->BeginExchange(&document, true));
  long long elapsed = MillisecondsSince(start);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_CONNECT_TIMEOUT);
  // With a limit of 300, the lower bound shows that the sender really waited and was not refused
  // at once, with 50 milliseconds left for timer differences. The upper bound leaves room for a
  // slow machine.
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 2000);
  ::close(deaf);
}
#endif

TEST_F(FaultTest, CancellingWhileTheSceneIsSentStopsTheExchange) {
  auto sender = NewSender();
  ProgressLog progress;
  // The log's callback asks to cancel at the first sending report, so preparing runs to its end
  // undisturbed.
  progress.cancelOnEvent = quenlix::SenderCallbacks::PROGRESS_SEND_SCENE;
  sender->SetProgressCallback(&ProgressLog::Callback, &progress);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  TinyScene scene;
  EXPECT_FALSE(sender->SendScene(scene.get()));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_CANCELLED);
  // A cancelled exchange behaves like a broken one: the end fails and the error stays the same.
  EXPECT_FALSE(sender->EndExchange());
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_CANCELLED);
  {
    // The braces release the lock before the next exchange, whose reports go to the same log.
    std::lock_guard<std::mutex> lock(progress.mutex);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().first, quenlix::SenderCallbacks::PROGRESS_SEND_SCENE);
    // Event 0 matches neither preparing nor sending. Without this the callback, which is still
    // set, would cancel the next exchange as well.
    progress.cancelOnEvent = 0;
  }
  ExpectNextExchangeWorks(*sender);
}

TEST_F(FaultTest, CancellingWhileTheSceneIsPreparedSendsNothing) {
  // At the first report, and while the nodes of a large scene are being counted side by side.
  for (const std::size_t meshes : {std::size_t{0}, std::size_t{35000}}) {
    auto sender = NewSender();
    ProgressLog progress;
    progress.cancelOnEvent = quenlix::SenderCallbacks::PROGRESS_PREPARE_SCENE;
    progress.cancelOnCall = meshes == 0 ? 1 : 3;
    sender->SetProgressCallback(&ProgressLog::Callback, &progress);
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    ASSERT_TRUE(sender->BeginExchange(&document, true)) << meshes << ": sender error " << ErrorOf(*sender);
    TinyScene scene;
    scene.AddMeshes(meshes);
    EXPECT_FALSE(sender->SendScene(scene.get())) << meshes;
    EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_CANCELLED) << meshes;
    std::lock_guard<std::mutex> lock(progress.mutex);
    EXPECT_EQ(progress.calls.size(), static_cast<std::size_t>(progress.cancelOnCall)) << meshes;
    // The receiver learns of the cancel when the connection closes: until then the document's
    // exchange is still its own, and a new one of the same document would be answered busy.
    ASSERT_TRUE(m_receiver->WaitIdle(5000)) << meshes;
  }
}

TEST_F(FaultTest, AReceiverThatStopsMidExchangeIsALostConnection) {
  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  StopReceiver();
  quenlix::CXArray<std::uint64_t> ids;
  ids.Add(1);
  // The first call to use the connection after the stop is the one that finds it lost. The id
  // itself does not matter.
  EXPECT_FALSE(sender->DeleteNodes(ids));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_CONNECTION_LOST);
  EXPECT_FALSE(sender->EndExchange());
  // The sender's address is not set again, so the restarted receiver has to listen where the old
  // one did.
  StartReceiver();
  ExpectNextExchangeWorks(*sender);
}

}  // namespace
}  // namespace receivertest
