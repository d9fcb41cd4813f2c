// The images that a scene's maps name, between the sender and the receiver: what the sender
// leaves out (without ever blocking on a file), and what the receiver keeps of bytes that do not
// hold together.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fixture.h"
#include "imagestore.h"
#include "wire/imagedigest.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;

class ImageTransferTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    QuenlixStandin_SetSenderLog(
        [](const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
        &m_senderLines);
  }
  void TearDown() override {
    QuenlixStandin_SetSenderLog(nullptr, nullptr);
    ReceiverTest::TearDown();
  }

  fs::path ContentFolder() const {
    return fs::u8path(m_receiver->DocumentFolder(kDocumentId)) / receiver::kContentFolder;
  }
  std::size_t StoredImages() const {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(ContentFolder(), error), end; !error && it != end; it.increment(error))
      ++count;
    return count;
  }

  std::vector<std::string> m_senderLines;
};

rzwire::ImageDigest DigestOf(const std::string& bytes) {
  rzwire::ImageHasher hasher;
  hasher.Add(bytes.data(), bytes.size());
  return hasher.Finish();
}

#ifndef _WIN32
// A FIFO would block a reader until some writer came; a 300 MiB file is over the receiver's
// limit; neither is read, and the one image that can travel does.
TEST_F(ImageTransferTest, ThePipeTheOversizedAndTheMissingImageAreLeftOutWithTheirReasons) {
  const fs::path folder = fs::u8path(m_data + "-host");
  fs::create_directories(folder);
  ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  std::ofstream(folder / "huge.png", std::ios::binary) << "\x89PNG";
  fs::resize_file(folder / "huge.png", std::uintmax_t{300} << 20);  // sparse
  const std::string photo = "\x89PNG\r\n\x1A\n and more";
  std::ofstream(folder / "photo.png", std::ios::binary) << photo;

  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  TinyScene scene;
  std::uint32_t position = scene.get()->GetFirstMaterial();
  quenlix::C3DMaterial* material = scene.get()->GetNextMaterial(position);
  for (const char* name : {"pipe.png", "huge.png", "photo.png", "photo.png"})
    material->AddMaterialMap(Wide((folder / name).u8string()), 1, quenlix::MAPTYPE_DIFFUSE,
                             quenlix::MAPPROJECTION_UVW);
  ASSERT_TRUE(sender->SendScene(scene.get()));
  ASSERT_TRUE(sender->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));

  QuenlixStandinImageReport report{};
  QuenlixStandin_GetImageReport(&report);
  EXPECT_EQ(report.named, 1u);
  EXPECT_EQ(report.sent, 1u);
  EXPECT_EQ(report.sentBytes, photo.size());
  EXPECT_EQ(report.leftOut, 3u);  // the pipe, the huge one, and the tiny scene's own red.png
  auto said = [&](const std::string& text) {
    for (const std::string& line : m_senderLines) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(said("pipe.png\" left out: it is no regular file"));
  EXPECT_TRUE(
      said("huge.png\" left out: it is larger than the receiver takes (314572800 bytes, at most 268435456)"));
  EXPECT_TRUE(said("red.png\" left out: it cannot be opened"));
  EXPECT_FALSE(receiver::StoredImageOf(m_receiver->DocumentFolder(kDocumentId), DigestOf(photo)).empty());
  EXPECT_EQ(StoredImages(), 1u);
  fs::remove_all(folder);
}
#endif

// Bytes that are not what their digest names, or an image nobody asked for, end the exchange
// with an error, and the receiver keeps nothing of it.
TEST_F(ImageTransferTest, AnImageWhoseBytesDoNotMatchItsDigestIsRefusedAndNothingIsKept) {
  const std::string image = "\x89PNG\r\n\x1A\n the image";
  const rzwire::ImageDigest digest = DigestOf(image);
  struct Case {
    const char* what;
    std::string sent;
    rzwire::ImageDigest announced;
    bool whole;
  };
  const Case cases[] = {
      {"other bytes", "\x89PNG\r\n\x1A\n the imagf", digest, true},
      {"fewer bytes", "\x89PNG\r\n\x1A\n the imag", digest, true},
      {"an image not asked for", image, DigestOf("something else"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client;
    ASSERT_TRUE(client.Begin());
    ASSERT_TRUE(client.Send(rzwire::MessageType::kImageQuery,
                            rzwire::EncodeImageQuery({rzwire::ImageEntry{digest, "image.png"}})));
    rzwire::Frame reply = client.Read();
    std::vector<bool> wanted;
    ASSERT_TRUE(rzwire::DecodeImageReply(reply.payload, wanted));
    ASSERT_EQ(wanted, std::vector<bool>{true});
    ASSERT_TRUE(client.Send(rzwire::MessageType::kImageBegin,
                            rzwire::EncodeImageBegin(rzwire::ImageBegin{c.announced, c.sent.size()})));
    ASSERT_TRUE(client.Send(rzwire::MessageType::kImageChunk,
                            std::vector<std::uint8_t>(c.sent.begin(), c.sent.end())));
    ASSERT_TRUE(
        client.Send(rzwire::MessageType::kImageEnd, rzwire::EncodeImageEnd(rzwire::ImageEnd{1, c.whole})));
    reply = client.Read();
    EXPECT_EQ(reply.type, static_cast<std::uint16_t>(rzwire::MessageType::kError));
    ASSERT_TRUE(m_receiver->WaitIdle(5000));
    EXPECT_EQ(StoredImages(), 0u);
  }
}

// An image the sender could not read to its end is dropped without failing the exchange.
TEST_F(ImageTransferTest, AnImageTheSenderCouldNotFinishIsDroppedAndTheExchangeGoesOn) {
  const std::string image = "\x89PNG\r\n\x1A\n the image";
  const rzwire::ImageDigest digest = DigestOf(image);
  RawClient client;
  ASSERT_TRUE(client.Begin());
  ASSERT_TRUE(client.Send(rzwire::MessageType::kImageQuery,
                          rzwire::EncodeImageQuery({rzwire::ImageEntry{digest, "image.png"}})));
  client.Read();
  ASSERT_TRUE(client.Send(rzwire::MessageType::kImageBegin,
                          rzwire::EncodeImageBegin(rzwire::ImageBegin{digest, image.size()})));
  ASSERT_TRUE(client.Send(rzwire::MessageType::kImageChunk,
                          std::vector<std::uint8_t>(image.begin(), image.begin() + 4)));
  ASSERT_TRUE(
      client.Send(rzwire::MessageType::kImageEnd, rzwire::EncodeImageEnd(rzwire::ImageEnd{1, false})));
  rzwire::Frame reply = client.Read();
  bool kept = true;
  ASSERT_TRUE(rzwire::DecodeImageStored(reply.payload, kept)) << reply.type;
  EXPECT_FALSE(kept);
  ASSERT_TRUE(client.Send(rzwire::MessageType::kEnd, {}));
  EXPECT_EQ(client.Read().type, static_cast<std::uint16_t>(rzwire::MessageType::kEndReply));
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_EQ(StoredImages(), 0u);
}

// An image the receiver took is kept only with the commit of its exchange: one that breaks off
// before its scene keeps none of its images.
TEST_F(ImageTransferTest, AnExchangeThatBreaksOffAfterItsImagesKeepsNoneOfThem) {
  const std::string image = "\x89PNG\r\n\x1A\n the image";
  const rzwire::ImageDigest digest = DigestOf(image);
  {
    RawClient client;
    ASSERT_TRUE(client.Begin());
    ASSERT_TRUE(client.Send(rzwire::MessageType::kImageQuery,
                            rzwire::EncodeImageQuery({rzwire::ImageEntry{digest, "image.png"}})));
    client.Read();
    ASSERT_TRUE(client.Send(rzwire::MessageType::kImageBegin,
                            rzwire::EncodeImageBegin(rzwire::ImageBegin{digest, image.size()})));
    ASSERT_TRUE(
        client.Send(rzwire::MessageType::kImageChunk, std::vector<std::uint8_t>(image.begin(), image.end())));
    ASSERT_TRUE(
        client.Send(rzwire::MessageType::kImageEnd, rzwire::EncodeImageEnd(rzwire::ImageEnd{1, true})));
    bool kept = false;
    ASSERT_TRUE(rzwire::DecodeImageStored(client.Read().payload, kept));
    EXPECT_TRUE(kept);
  }  // the connection closes here, without a scene or an end
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_EQ(StoredImages(), 0u);
  EXPECT_TRUE(receiver::StoredImageOf(m_receiver->DocumentFolder(kDocumentId), digest).empty());
}

}  // namespace
}  // namespace receivertest
