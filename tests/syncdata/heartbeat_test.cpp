// The sender's heartbeats, seen by a receiver of the test's own: while an exchange is open and
// the host is at work elsewhere, one goes out every interval; none falls between a request and
// its reply or inside a frame that an exception left half-sent, and none follows the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quenlix/syncdata.h"
#include "quenlix/syncdata_standin.h"
#include "support/loopbackaddresses.h"
#include "wire/protocol.h"
#include "wire/socket.h"

namespace {

using rzwire::MessageType;

constexpr const char* kAddress = rztest::loopback::kSyncDataHeartbeat;

struct Seen {
  std::vector<MessageType> frames;  // in the order they came
  int framesWhileAnswering = 0;     // came while the deletions waited for their reply
};

// Answers begin, deletions (after holding the reply back for pauseMs) and end, takes the scene's
// frames without an answer, and notes every frame.
void ServeOneExchange(rzwire::Socket& listener, int pauseMs, Seen& seen) {
  rzwire::Socket peer;
  if (!listener.Accept(5000, peer).Ok())
    return;
  for (;;) {
    rzwire::Frame frame;
    rzwire::SocketSource source(peer, rzwire::DeadlineIn(5000));
    if (!rzwire::ReadFrame(source, frame).Ok())
      return;
    const MessageType type = static_cast<MessageType>(frame.type);
    seen.frames.push_back(type);
    if (type == MessageType::kBegin) {
      rzwire::BeginReply reply;
      reply.software = rzwire::kSoftwareKelvane;
      reply.textureFolder = "/textures";
      rzwire::SendFrame(peer, MessageType::kBeginReply, rzwire::EncodeBeginReply(reply),
                        rzwire::DeadlineIn(2000));
    } else if (type == MessageType::kDelete) {
      rzwire::Frame during;
      rzwire::SocketSource held(peer, rzwire::DeadlineIn(pauseMs));
      if (rzwire::ReadFrame(held, during).Ok())
        ++seen.framesWhileAnswering;
      rzwire::SendFrame(peer, MessageType::kDeleteReply, rzwire::EncodeCount(0), rzwire::DeadlineIn(2000));
    } else if (type == MessageType::kEnd) {
      rzwire::SendFrame(peer, MessageType::kEndReply, {}, rzwire::DeadlineIn(2000));
      rzwire::Frame after;
      rzwire::SocketSource rest(peer, rzwire::DeadlineIn(500));
      if (rzwire::ReadFrame(rest, after).Ok())
        seen.frames.push_back(static_cast<MessageType>(after.type));
      return;
    }
  }
}

// A sender of the test's receiver, with the heartbeat every 100 ms.
class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint32_t code = 0;
    std::string problem;
    ASSERT_TRUE(rzwire::Socket::Listen(kAddress, 0, true, listener, code, problem)) << problem;
    quenlix::standin::SetSenderHeartbeat(100);
    sender.InitSender();
    const std::string host = kAddress;
    std::basic_string<quenlix::XWChar> wide(host.begin(), host.end());
    sender.SetServerConfig(listener.LocalPort(), quenlix::CXWString(wide.c_str()));
    document.SetDataType(quenlix::SYNCDATA_DOCUMENT);
    document.SetDocumentGuid(5);
  }
  void TearDown() override { quenlix::standin::SetSenderHeartbeat(0); }

  rzwire::Socket listener;
  quenlix::SenderCallbacks sender;
  quenlix::CSyncData document;
};

long CountBetween(const std::vector<MessageType>& frames, MessageType from, MessageType to) {
  auto begin = std::find(frames.begin(), frames.end(), from);
  auto end = std::find(begin, frames.end(), to);
  return static_cast<long>(std::count(begin, end, MessageType::kHeartbeat));
}

TEST_F(HeartbeatTest, GoesOutWhileTheHostIsAtWorkAndNeverInsideARequest) {
  Seen seen;
  std::thread receiver([&] { ServeOneExchange(listener, 600, seen); });
  bool begun = sender.BeginExchange(&document, true);
  EXPECT_TRUE(begun);
  if (begun) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the host builds geometry
    quenlix::CXArray<std::uint64_t> ids;
    ids.Add(1);
    EXPECT_TRUE(sender.DeleteNodes(ids));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_TRUE(sender.EndExchange());
  }
  receiver.join();

  ASSERT_FALSE(seen.frames.empty());
  EXPECT_EQ(seen.frames.front(), MessageType::kBegin);
  EXPECT_GE(CountBetween(seen.frames, MessageType::kBegin, MessageType::kDelete), 3);
  EXPECT_EQ(seen.framesWhileAnswering, 0) << "a heartbeat fell between a request and its reply";
  EXPECT_GE(CountBetween(seen.frames, MessageType::kDelete, MessageType::kEnd), 1);
  EXPECT_EQ(seen.frames.back(), MessageType::kEnd) << "nothing follows the end";
}

bool ThrowOnSend(quenlix::SenderCallbacks::ProgressEvent event, std::uint32_t, void*) {
  if (event == quenlix::SenderCallbacks::PROGRESS_SEND_SCENE)
    throw std::runtime_error("the host's progress callback failed");
  return false;
}

TEST_F(HeartbeatTest, StayOffOnceAnExceptionLeftTheSceneHalfSent) {
  Seen seen;
  std::thread receiver([&] { ServeOneExchange(listener, 0, seen); });
  sender.SetProgressCallback(&ThrowOnSend, nullptr);
  bool begun = sender.BeginExchange(&document, true);
  EXPECT_TRUE(begun);
  if (begun) {
    quenlix::C3DScene scene;
    EXPECT_THROW(sender.SendScene(&scene), std::runtime_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sender.EndExchange();
  }
  receiver.join();

  EXPECT_GE(std::count(seen.frames.begin(), seen.frames.end(), MessageType::kSceneChunk), 1);
  EXPECT_EQ(CountBetween(seen.frames, MessageType::kSceneBegin, MessageType::kEnd), 0)
      << "a heartbeat fell inside the half-sent scene";
}

}  // namespace
