// The glTF of an exchange is written after the sender has its end reply: the next exchange of the
// document and every reader wait for it, a glTF that cannot be written leaves the commit standing,
// and a receiver that stopped before its glTF writes it when it starts again.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "documentfolder.h"
#include "fixture.h"
#include "gltfexport.h"
#include "support/files.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GltfAfterExchangeTest : public ReceiverTest {
 protected:
  fs::path Folder() const { return fs::absolute(fs::u8path(m_data)) / receiver::DocumentKey(kDocumentId); }
  // The generation the glTF shows; 0 when it shows none.
  std::uint32_t GltfGeneration() const {
    std::uint32_t generation = 0;
    return receiver::GltfGenerationOf((Folder() / receiver::kGltfFileName).u8string(), generation)
               ? generation
               : 0;
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : AllLines()) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(GltfAfterExchangeTest, TheEndIsAnsweredBeforeTheGltfAndTheNextExchangeWaitsForIt) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  bool currentWhenTold = false;
  StopReceiver();
  StartReceiver(receiver::Fault::kNone, [&](receiver::ReceiverOptions& options) {
    // Holds the first exchange in its work after the end, as a large glTF would.
    options.stored = [&, opened](const receiver::StoredDocument& document, const std::string& folder) {
      std::uint32_t shown = 0;
      currentWhenTold =
          receiver::GltfGenerationOf((fs::u8path(folder) / receiver::kGltfFileName).u8string(), shown) &&
          shown == document.generation;
      opened.wait();
    };
  });

  auto first = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(first->BeginExchange(&document, true));
  TinyScene scene;
  ASSERT_TRUE(first->SendScene(scene.get()));
  ASSERT_TRUE(first->EndExchange()) << "the end is answered while the glTF is still being finished";

  // The next sender of the document goes on at once: it waits instead of hearing busy.
  std::future<bool> second = std::async(std::launch::async, [this] {
    auto sender = NewSender();
    quenlix::CSyncData again = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    const bool begun = sender->BeginExchange(&again, true);
    return begun && sender->EndExchange();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its begin arrives meanwhile
  gate.set_value();
  EXPECT_TRUE(second.get()) << "the second exchange was turned away";
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_TRUE(currentWhenTold) << "the stored callback came before its glTF";
  EXPECT_EQ(m_receiver->ExchangeCount(), 2u);
  EXPECT_EQ(GltfGeneration(), Stored().generation);
}

TEST_F(GltfAfterExchangeTest, AGltfThatCannotBeWrittenIsLoggedAndTheCommitStands) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  ASSERT_EQ(GltfGeneration(), 1u);
  // A folder with a file in it where the glTF's temporary file goes: no damage of the folder
  // (a file where a folder belongs would be, and start the document afresh), but no glTF.
  const fs::path partial = Folder() / (std::string(receiver::kGltfFileName) + ".partial");
  fs::create_directories(partial);
  std::ofstream(partial / "in the way") << "not the glTF";

  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE, 2);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_NE(Lines()[1].find("result=ok"), std::string::npos) << Lines()[1];
  EXPECT_TRUE(Logged("receiver: document " + receiver::DocumentKey(kDocumentId) + ": glTF not written: "));
  EXPECT_EQ(Stored().generation, 2u);
  EXPECT_EQ(Stored().nodes.at(kMeshId).modifiedTime, 2u);
  EXPECT_EQ(GltfGeneration(), 1u) << "the glTF before stays";

  // The next start tries again.
  StopReceiver();
  fs::remove_all(partial);
  StartReceiver();
  EXPECT_EQ(GltfGeneration(), 2u);
}

TEST_F(GltfAfterExchangeTest, AReceiverStoppedBeforeItsGltfWritesItWhenItStartsAgain) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  const std::string before = rztest::ReadFile(Folder() / receiver::kGltfFileName);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  quenlix::CXArray<std::uint64_t> deleted;
  deleted.Add(kCameraId);
  ASSERT_TRUE(sender->DeleteNodes(deleted));
  ASSERT_TRUE(sender->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  StopReceiver();
  // As the receiver left it when it stopped between the commit and the glTF.
  std::ofstream(Folder() / receiver::kGltfFileName, std::ios::binary) << before;

  StartReceiver();
  EXPECT_EQ(GltfGeneration(), 2u);
  std::ifstream in(Folder() / receiver::kGltfFileName);
  const json gltf = json::parse(in, nullptr, false);
  ASSERT_FALSE(gltf.is_discarded());
  EXPECT_FALSE(gltf.contains("cameras")) << "the deleted camera is gone from the glTF too";
  EXPECT_EQ(Stored().nodes.count(kCameraId), 0u);
}

}  // namespace
}  // namespace receivertest
