// A receiver that listens beyond loopback serves only senders that give its token: the sync-data
// stand-in takes it from RZ_RECEIVER_TOKEN (or receiver.token in its add-in folder) into the
// begin; a begin without it, or with another, is refused with error 6 before the document is
// looked at, and leaves nothing on the disk. Without a token such a receiver does not start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "listentoken.h"
#include "quenlix/xbase.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;

class ListenTokenTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    StopReceiver();
    // Every address of the machine, on a port of its own; the senders come over loopback.
    StartReceiver(receiver::Fault::kNone, [](receiver::ReceiverOptions& options) {
      options.address = "0.0.0.0";
      options.port = 0;
      options.token = "correct horse battery staple";
    });
  }
  void TearDown() override {
    unsetenv("RZ_RECEIVER_TOKEN");
    ReceiverTest::TearDown();
  }
  // One exchange of the tiny scene with the token given to the stand-in; whether it began.
  bool Exchange(const char* token) {
    if (token != nullptr)
      setenv("RZ_RECEIVER_TOKEN", token, 1);
    else
      unsetenv("RZ_RECEIVER_TOKEN");
    auto sender = NewSender("127.0.0.1", m_receiver->Port());
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    if (!sender->BeginExchange(&document, true)) {
      EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_RECEIVER_REFUSED);
      m_refusal = quenlix::XGetThreadException();
      return false;
    }
    TinyScene scene;
    EXPECT_TRUE(sender->SendScene(scene.get()));
    EXPECT_TRUE(sender->EndExchange());
    EXPECT_TRUE(m_receiver->WaitIdle(5000));
    return true;
  }
  std::string m_refusal;
};

TEST_F(ListenTokenTest, OnlyABeginWithTheTokenIsServed) {
  EXPECT_FALSE(Exchange(nullptr));
  EXPECT_NE(m_refusal.find("receiver: the begin holds no token (--token)"), std::string::npos) << m_refusal;
  EXPECT_FALSE(Exchange("correct horse battery stapler"));
  EXPECT_NE(m_refusal.find("receiver: the begin holds a wrong token (--token)"), std::string::npos)
      << m_refusal;
  EXPECT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_TRUE(fs::is_empty(m_data)) << "a refused begin leaves nothing on the disk";

  EXPECT_TRUE(Exchange("correct horse battery staple"));
  EXPECT_EQ(Stored().nodes.count(kMeshId), 1u);

  // A raw begin without one gets the error's own code.
  RawClient client("127.0.0.1");
  client.socket.Close();
  rzwire::Socket::Connect("127.0.0.1", m_receiver->Port(), 2000, client.socket);
  rzwire::SyncRecord record;
  record.dataType = rzwire::kDataDocument;
  record.documentGuid = kDocumentId;
  ASSERT_TRUE(client.Send(rzwire::MessageType::kBegin, rzwire::EncodeBegin(record, 0)));
  const rzwire::Frame reply = client.Read();
  ASSERT_EQ(reply.type, static_cast<std::uint16_t>(rzwire::MessageType::kError));
  rzwire::ErrorReply error;
  ASSERT_TRUE(rzwire::DecodeError(reply.payload, error));
  EXPECT_EQ(error.code, rzwire::kErrorToken);
}

TEST_F(ListenTokenTest, AReceiverBeyondLoopbackDoesNotStartWithoutAToken) {
  receiver::ReceiverOptions options;
  options.address = "0.0.0.0";
  options.port = 0;
  options.dataFolder = m_sandbox.Inside("other");
  receiver::Receiver bare(options);
  std::string problem;
  EXPECT_FALSE(bare.Start(problem));
  EXPECT_NE(problem.find("beyond loopback, needs a token that every sender gives (--token FILE)"),
            std::string::npos)
      << problem;
  EXPECT_TRUE(receiver::IsLoopbackAddress(receivertest::kAddress));
  EXPECT_TRUE(receiver::IsLoopbackAddress("::1"));
  EXPECT_FALSE(receiver::IsLoopbackAddress("192.168.1.2"));
  EXPECT_FALSE(receiver::IsLoopbackAddress("::"));
  EXPECT_TRUE(receiver::SameToken("abc", "abc"));
  EXPECT_FALSE(receiver::SameToken("abd", "abc"));
  EXPECT_FALSE(receiver::SameToken("ab", "abc"));
  EXPECT_FALSE(receiver::SameToken("abcd", "abc"));
}

}  // namespace
}  // namespace receivertest
