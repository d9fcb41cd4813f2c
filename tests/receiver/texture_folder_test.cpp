// A sender cannot make the receiver read a file outside the texture folder it offered: maps that
// name other files are left out of the glTF, each with one line in the receiver's log, and
// nothing is copied in. What a map's path holds shows in the log escaped, on its one line.
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fixture.h"
#include "gltfexport.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;

class TextureFolderTest : public ReceiverTest {};

#ifndef _WIN32
TEST_F(TextureFolderTest, MapsNamingFilesOutsideTheTextureFolderAreLeftOutAndNothingOutsideIsOpened) {
  const fs::path outside = fs::u8path(m_data + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "photo.png", std::ios::binary) << "\x89PNG\r\n\x1A\n and more";
  // Opening a pipe for reading waits for a writer: a receiver that opened it would hang.
  ASSERT_EQ(mkfifo((outside / "pipe.png").c_str(), 0600), 0);
  const fs::path textures = fs::u8path(m_receiver->TextureFolder(kDocumentId));
  fs::create_directories(textures);
  {
    std::ofstream huge(textures / "huge.png", std::ios::binary);
    huge << "no image, only its name";
  }
  fs::resize_file(textures / "huge.png", std::uintmax_t{1} << 30);  // 1 GiB, sparse

  const std::string maps[] = {"/etc/passwd",
                              (outside / "photo.png").u8string(),
                              (outside / "pipe.png").u8string(),
                              "../../outside/photo.png",
                              "textures/../../photo.png",
                              "huge.png"};
  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  TinyScene scene;
  std::uint32_t position = scene.get()->GetFirstMaterial();
  quenlix::C3DMaterial* material = scene.get()->GetNextMaterial(position);
  for (const std::string& path : maps)
    material->AddMaterialMap(Wide(path), 1, quenlix::MAPTYPE_DIFFUSE, quenlix::MAPPROJECTION_UVW);
  ASSERT_TRUE(sender->SendScene(scene.get()));
  ASSERT_TRUE(sender->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));

  std::vector<std::string> leftOut;
  for (const std::string& line : AllLines()) {
    if (line.find(" left out: ") != std::string::npos)
      leftOut.push_back(line);
  }
  // The tiny scene's own map, red.png, is not in the texture folder either.
  ASSERT_EQ(leftOut.size(), 1u + std::size(maps));
  for (const std::string& path : maps) {
    bool found = false;
    for (const std::string& line : leftOut)
      found = found || line.find("texture \"" + path + "\" left out: ") != std::string::npos;
    EXPECT_TRUE(found) << path;
  }
  std::ifstream in(fs::u8path(m_receiver->DocumentFolder(kDocumentId)) / receiver::kGltfFileName);
  const nlohmann::json gltf = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(gltf.is_discarded());
  EXPECT_FALSE(gltf.contains("images"));
  EXPECT_FALSE(fs::exists(fs::u8path(m_receiver->DocumentFolder(kDocumentId)) / "images"));
  fs::remove_all(outside);
}
#endif

TEST_F(TextureFolderTest, AMapPathCannotForgeLogLines) {
  // A path with a line break and other control characters, as a host's file may name it.
  const std::string path = "red.png\nexchange document=FFFFFFFFFFFFFFFF result=ok\r\x01\x7F\t.png";
  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  TinyScene scene;
  std::uint32_t position = scene.get()->GetFirstMaterial();
  scene.get()->GetNextMaterial(position)->AddMaterialMap(Wide(path), 1, quenlix::MAPTYPE_DIFFUSE,
                                                         quenlix::MAPPROJECTION_UVW);
  ASSERT_TRUE(sender->SendScene(scene.get()));
  ASSERT_TRUE(sender->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));

  bool found = false;
  for (const std::string& line : AllLines()) {
    EXPECT_EQ(line.find_first_of("\n\r\x01\x7F\t"), std::string::npos) << line;
    found =
        found ||
        line.find("texture \"red.png\\nexchange document=FFFFFFFFFFFFFFFF result=ok\\r\\x01\\x7f\\t.png\"") !=
            std::string::npos;
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(AllLines());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("document=0123456789ABCDEF "), std::string::npos);
}

// The begin offers a texture folder, which the sender may fill before its scene; an exchange
// that commits nothing takes it away again, so begins alone leave no folder behind, whether they
// end, break off, or bring textures and stop.
TEST_F(TextureFolderTest, AnExchangeThatCommitsNothingLeavesNoFolder) {
  for (std::uint64_t id = 1; id <= 50; ++id) {
    RawClient client;
    ASSERT_TRUE(client.Begin(id));
    if (id % 3 == 0) {
      std::ofstream(fs::u8path(m_receiver->TextureFolder(id)) / "copied.png", std::ios::binary) << "image";
    }
    if (id % 2 == 0) {
      ASSERT_TRUE(client.Send(rzwire::MessageType::kEnd, {}));
      EXPECT_EQ(client.Read().type, static_cast<std::uint16_t>(rzwire::MessageType::kEndReply));
    }
  }
  EXPECT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_TRUE(m_sandbox.Entries() == std::vector<std::string>{"data"});
  EXPECT_TRUE(fs::is_empty(m_data)) << "no folder for a document that stored nothing";

  // A document that stored its scene keeps its folder when a later exchange commits nothing.
  std::unique_ptr<quenlix::SenderCallbacks> sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  RawClient client;
  ASSERT_TRUE(client.Begin());
  ASSERT_TRUE(client.Send(rzwire::MessageType::kEnd, {}));
  client.Read();
  EXPECT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_TRUE(fs::exists(fs::u8path(m_receiver->DocumentFile(kDocumentId))));
  EXPECT_TRUE(fs::is_directory(fs::u8path(m_receiver->TextureFolder(kDocumentId))));
}

}  // namespace
}  // namespace receivertest
