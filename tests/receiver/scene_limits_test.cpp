// A scene that meets a limit of the receiver's (its own option, its disk filling up) ends with
// the refusal that names the limit and the side, on both ends; the stored state stays whole and
// the next exchange goes through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "quenlix/syncdata_standin.h"
#include "quenlix/xbase.h"
#include "receiver.h"
#include "store.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;

// Every file under the folder, by its path inside it.
std::set<std::string> FilesUnder(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file())
      files.insert(fs::relative(it->path(), folder).generic_u8string());
  }
  return files;
}

class SceneLimitTest : public ReceiverTest {
 protected:
  // One exchange of a scene with a large mesh of that many points; whether it was stored.
  bool SendLarge(quenlix::SenderCallbacks& sender, std::uint32_t points) {
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    EXPECT_TRUE(sender.BeginExchange(&document, true));
    TinyScene scene(2);
    scene.AddLargeMesh(kManyFirstId, points);
    const bool sent = sender.SendScene(scene.get());
    EXPECT_EQ(sender.EndExchange(), sent);
    EXPECT_TRUE(m_receiver->WaitIdle(10000));
    return sent;
  }
  // The sender's refusal, as the library learns it: the error, then the receiver's text.
  std::string Refusal(const quenlix::SenderCallbacks& sender) {
    EXPECT_EQ(ErrorOf(sender), quenlix::SENDER_RECEIVER_REFUSED);
    return quenlix::XGetThreadException();
  }
  void ExpectRefusedAs(const quenlix::SenderCallbacks& sender, const std::string& cause) {
    EXPECT_NE(Refusal(sender).find(cause), std::string::npos) << Refusal(sender);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("result=error: " + cause), std::string::npos) << lines.back();
  }
};

TEST_F(SceneLimitTest, ASceneOverTheReceiversOwnLimitIsRefusedWithTheLimitNamed) {
  StartReceiver(receiver::Fault::kNone,
                [](receiver::ReceiverOptions& options) { options.maxSceneBytes = 64000; });
  std::unique_ptr<quenlix::SenderCallbacks> sender = NewSender();
  ASSERT_EQ(SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE), quenlix::SYNCMODE_NEW_DOCUMENT);
  const std::set<std::string> before = FilesUnder(m_receiver->DocumentFolder(kDocumentId));

  EXPECT_FALSE(SendLarge(*sender, 10000));
  ExpectRefusedAs(*sender, "receiver: the scene of ");
  EXPECT_NE(Refusal(*sender).find("passes the receiver's limit of 64000 bytes (--max-scene-mb)"),
            std::string::npos);
  EXPECT_EQ(FilesUnder(m_receiver->DocumentFolder(kDocumentId)), before);
  EXPECT_EQ(Stored().nodes.count(kManyFirstId), 0u);

  EXPECT_TRUE(SendLarge(*sender, 1000)) << "a scene within the limit is taken";
  EXPECT_EQ(Stored().nodes.count(kManyFirstId), 1u);
}

TEST_F(SceneLimitTest, AScenePastTheMemoryBudgetIsRefusedWithTheBudgetNamed) {
  StartReceiver(receiver::Fault::kNone,
                [](receiver::ReceiverOptions& options) { options.memoryBudget = 4000000; });
  std::unique_ptr<quenlix::SenderCallbacks> sender = NewSender();
  ASSERT_EQ(SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE), quenlix::SYNCMODE_NEW_DOCUMENT);
  const std::set<std::string> before = FilesUnder(m_receiver->DocumentFolder(kDocumentId));

  // Few bytes on the wire, many nodes: the nodes decoded so far pass the budget part-way.
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  TinyScene many(2);
  many.AddMeshes(20000);
  EXPECT_FALSE(sender->SendScene(many.get()));
  EXPECT_FALSE(sender->EndExchange());
  EXPECT_TRUE(m_receiver->WaitIdle(10000));
  ExpectRefusedAs(*sender,
                  "receiver: the scene would pass the receiver's memory budget of 4 MB (--memory-mb)");
  EXPECT_EQ(FilesUnder(m_receiver->DocumentFolder(kDocumentId)), before);
  EXPECT_EQ(Stored().nodes.count(kManyFirstId), 0u);

  // A scene whose bytes in flight alone pass it is refused before any of it is decoded.
  EXPECT_FALSE(SendLarge(*sender, 1000000));
  ExpectRefusedAs(*sender,
                  "receiver: the scene would pass the receiver's memory budget of 4 MB (--memory-mb)");

  // What the refused exchanges held is given back: a scene within the budget is taken.
  EXPECT_TRUE(SendLarge(*sender, 1000));
  EXPECT_EQ(Stored().nodes.count(kManyFirstId), 1u);
}

// On a file system of a few MiB of its own: the test command mounts one (small_disk.sh) and
// names it in RZ_SMALL_DISK; without it the test is skipped.
class SmallDiskTest : public SceneLimitTest {
 protected:
  void SetUp() override {
    const char* disk = std::getenv("RZ_SMALL_DISK");
    if (disk == nullptr || *disk == '\0')
      GTEST_SKIP() << "no small disk mounted (RZ_SMALL_DISK)";
    m_disk = fs::u8path(disk);
    m_data = (m_disk / "data").u8string();
    SceneLimitTest::SetUp();
  }
  void TearDown() override {
    SceneLimitTest::TearDown();
    std::error_code error;
    if (!m_disk.empty())
      fs::remove_all(m_disk / "data", error);
  }

  // Takes all but a little of the disk's room.
  void FillDisk() {
    std::ofstream ballast(m_disk / "ballast", std::ios::binary);
    const std::vector<char> piece(64 << 10, 0);
    while (fs::space(m_disk).available > (128u << 10) && ballast.write(piece.data(), piece.size()))
      ballast.flush();
  }

  fs::path m_disk;
};

// The sender's progress: the disk fills up once three quarters of the scene have gone, more
// than the connection's buffers hold, so that the receiver is writing the scene by then.
bool FillThreeQuartersIn(quenlix::SenderCallbacks::ProgressEvent event, std::uint32_t value, void* user) {
  auto* test = static_cast<std::function<void()>*>(user);
  if (event == quenlix::SenderCallbacks::PROGRESS_SEND_SCENE && value >= 95 && *test) {
    (*test)();
    *test = nullptr;
  }
  return false;
}

TEST_F(SmallDiskTest, ADiskThatRunsOutIsNamedKeepsTheStoredStateWholeAndTheNextExchangeWorks) {
  std::unique_ptr<quenlix::SenderCallbacks> sender = NewSender();
  ASSERT_EQ(SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE), quenlix::SYNCMODE_NEW_DOCUMENT);
  const fs::path folder = fs::u8path(m_receiver->DocumentFolder(kDocumentId));
  const std::set<std::string> before = FilesUnder(folder);
  const std::uint32_t generation = Stored().generation;

  // More than the disk holds at all: refused as it is announced.
  const std::uint64_t room = fs::space(m_disk).available;
  EXPECT_FALSE(SendLarge(*sender, static_cast<std::uint32_t>(room / 12 + (1u << 20))));
  ExpectRefusedAs(*sender, "receiver: no room for the scene on its disk (needs ");
  EXPECT_EQ(FilesUnder(folder), before);
  EXPECT_LT(quenlix::standin::LastExchangeBytes(), quenlix::standin::LastSceneBytes() / 4)
      << "the sender stopped at the refusal, long before the scene's end";

  // Room enough when it begins, none left part-way.
  std::function<void()> fill = [this] { FillDisk(); };
  sender->SetProgressCallback(&FillThreeQuartersIn, &fill);
  EXPECT_FALSE(SendLarge(*sender, static_cast<std::uint32_t>(room / 12 * 6 / 10)));
  EXPECT_FALSE(fill) << "the disk was filled";
  ExpectRefusedAs(*sender, "receiver: no room for the scene on its disk (needs ");
  EXPECT_EQ(FilesUnder(folder), before) << "nothing of the scene is kept";
  EXPECT_EQ(Stored().generation, generation);
  EXPECT_EQ(Stored().nodes.count(kManyFirstId), 0u);

  // Room again: the next exchange is stored.
  fs::remove(m_disk / "ballast");
  sender->SetProgressCallback(nullptr, nullptr);
  EXPECT_TRUE(SendLarge(*sender, 1000));
  EXPECT_EQ(Stored().generation, generation + 1);
  EXPECT_EQ(Stored().nodes.count(kManyFirstId), 1u);
}

}  // namespace
}  // namespace receivertest
