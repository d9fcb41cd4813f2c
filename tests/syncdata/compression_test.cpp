// Compressed frames: a payload goes out compressed only when that makes it smaller and comes
// back as it was; a compressed payload is held to its type's limit by the size it names,
// before anything is allocated for it, and one that is not exactly one well-formed frame of
// that size is malformed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quenlix/syncdata.h"
#include "quenlix/syncdata_standin.h"
#include "support/loopbackaddresses.h"
#include "wire/compression.h"
#include "wire/protocol.h"
#include "wire/socket.h"

namespace {

using rzwire::IoStatus;
using rzwire::MessageType;

// A zstd frame made by hand: its header names content size `named` (or no size), then one raw
// block holding `raw` bytes.
std::vector<std::uint8_t> ZstdFrame(const std::vector<std::uint8_t>& raw, bool namesSize,
                                    std::uint32_t named) {
  std::vector<std::uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD};
  if (namesSize) {
    frame.push_back(0xA0);  // single segment, four bytes of content size
    for (int i = 0; i < 4; ++i)
      frame.push_back(static_cast<std::uint8_t>(named >> (8 * i)));
  } else {
    frame.push_back(0x00);  // no content size
    frame.push_back(0x58);  // window of 16 MiB
  }
  const std::uint32_t block = (static_cast<std::uint32_t>(raw.size()) << 3) | 1;  // raw, last
  for (int i = 0; i < 3; ++i)
    frame.push_back(static_cast<std::uint8_t>(block >> (8 * i)));
  frame.insert(frame.end(), raw.begin(), raw.end());
  return frame;
}

std::vector<std::uint8_t> CompressedFrame(MessageType type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame(rzwire::kFrameHeaderBytes);
  rzwire::EncodeFrameHeader(
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(type) | rzwire::kCompressedFrame),
      static_cast<std::uint32_t>(payload.size()), frame.data());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

rzwire::IoResult ReadCompressed(const std::vector<std::uint8_t>& bytes, rzwire::Frame& frame) {
  rzwire::MemorySource source(bytes.data(), bytes.size());
  rzwire::FrameDecompressor decompressor;
  return rzwire::ReadFrame(source, frame, &decompressor);
}

// Ids as a group reply carries them: a run of similar numbers, as object ids are.
std::vector<std::uint8_t> ManyIds() {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 0; id < 20000; ++id)
    ids.push_back(0x0123456700000000ull + id * 3);
  return rzwire::EncodeIds(ids);
}

TEST(CompressedFrames, ComeBackAsTheyWereSentAndOnlyWhenSmaller) {
  if (rzwire::CompressionsBuiltIn() == 0)
    GTEST_SKIP() << "built without compression";
  rzwire::FrameCompressor compressor;
  const std::vector<std::uint8_t> payload = ManyIds();
  std::vector<std::uint8_t> packed;
  ASSERT_TRUE(compressor.Compress(payload.data(), payload.size(), rzwire::kFrameHeaderBytes, packed));
  ASSERT_LT(packed.size(), payload.size() / 2);
  std::vector<std::uint8_t> bytes =
      CompressedFrame(MessageType::kGroupReply,
                      std::vector<std::uint8_t>(packed.begin() + rzwire::kFrameHeaderBytes, packed.end()));
  rzwire::Frame frame;
  ASSERT_TRUE(ReadCompressed(bytes, frame).Ok());
  EXPECT_EQ(frame.type, static_cast<std::uint16_t>(MessageType::kGroupReply));
  EXPECT_EQ(frame.payload, payload);

  // Bytes without repeats would grow: they go out as they are.
  std::vector<std::uint8_t> noise(8192);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  EXPECT_FALSE(compressor.Compress(noise.data(), noise.size(), rzwire::kFrameHeaderBytes, packed));
}

TEST(CompressedFrames, AreMalformedWhereNoCompressionWasAgreed) {
  const std::vector<std::uint8_t> raw(100, 7);
  std::vector<std::uint8_t> bytes = CompressedFrame(MessageType::kSceneChunk, ZstdFrame(raw, true, 100));
  rzwire::MemorySource source(bytes.data(), bytes.size());
  rzwire::Frame frame;
  rzwire::IoResult result = rzwire::ReadFrame(source, frame);
  EXPECT_EQ(result.status, IoStatus::kMalformed);
  EXPECT_NE(result.problem.find("where none was agreed"), std::string::npos) << result.problem;
}

TEST(CompressedFrames, AreHeldToTheirTypesLimitAndToTheSizeTheyName) {
  if (rzwire::CompressionsBuiltIn() == 0)
    GTEST_SKIP() << "built without compression";
  const std::vector<std::uint8_t> raw(100, 7);
  std::vector<std::uint8_t> twoFrames = ZstdFrame(raw, true, 100);
  const std::vector<std::uint8_t> second = ZstdFrame(raw, true, 100);
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  std::vector<std::uint8_t> cut = ZstdFrame(raw, true, 100);
  cut.resize(cut.size() - 10);
  struct Case {
    const char* what;
    MessageType type;
    std::vector<std::uint8_t> payload;
    const char* problem;  // null: reads
  };
  const Case cases[] = {
      {"a frame within the limit", MessageType::kSceneChunk, ZstdFrame(raw, true, 100), nullptr},
      // A few bytes that would decompress to more than a chunk may hold are refused by what they
      // name: nothing of that size is ever allocated.
      {"a chunk naming 2 GiB", MessageType::kSceneChunk, ZstdFrame(raw, true, 0x80000000u), "over its limit"},
      {"a chunk naming one byte over 1 MiB", MessageType::kSceneChunk,
       ZstdFrame(raw, true, rzwire::kMaxChunkPayload + 1), "over its limit"},
      // The header's limit holds for the compressed bytes too: a deletions reply carries 4.
      {"a deletions reply of 100 bytes", MessageType::kDeleteReply, ZstdFrame(raw, true, 100),
       "over its limit"},
      {"a frame naming no size", MessageType::kSceneChunk, ZstdFrame(raw, false, 0), "names no size"},
      {"a frame naming more than it holds", MessageType::kSceneChunk, ZstdFrame(raw, true, 1000),
       "does not decompress to the size it names"},
      {"two frames", MessageType::kSceneChunk, twoFrames, "not one zstd frame"},
      {"a cut frame", MessageType::kSceneChunk, cut, "not one zstd frame"},
      {"no zstd frame at all", MessageType::kSceneChunk, std::vector<std::uint8_t>(64, 0xAA),
       "not one zstd frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rzwire::Frame frame;
    rzwire::IoResult result = ReadCompressed(CompressedFrame(c.type, c.payload), frame);
    if (c.problem == nullptr) {
      ASSERT_TRUE(result.Ok()) << result.problem;
      EXPECT_EQ(frame.payload, raw);
      continue;
    }
    EXPECT_EQ(result.status, IoStatus::kMalformed);
    EXPECT_TRUE(frame.payload.empty());
    EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
  }
}

TEST(CompressedFrames, BeginAndBeginReplyCarryTheOfferAndTheAnswer) {
  rzwire::SyncRecord record;
  record.dataType = rzwire::kDataDocument;
  rzwire::SyncRecord decoded;
  std::uint32_t offered = 0;
  ASSERT_TRUE(rzwire::DecodeBegin(rzwire::EncodeBegin(record, rzwire::kCompressionZstd), decoded, offered));
  EXPECT_EQ(offered, rzwire::kCompressionZstd);
  rzwire::BeginReply reply;
  reply.compression = rzwire::kCompressionZstd;
  reply.maxImageBytes = 0x0102030405060708u;
  const std::vector<std::uint8_t> payload = rzwire::EncodeBeginReply(reply);
  // The texture folder, then the answer, then the image limit.
  ASSERT_GE(payload.size(), 12u);
  const std::vector<std::uint8_t> tail(payload.end() - 12, payload.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  rzwire::BeginReply answer;
  ASSERT_TRUE(rzwire::DecodeBeginReply(payload, answer));
  EXPECT_EQ(answer.compression, rzwire::kCompressionZstd);
  EXPECT_EQ(answer.maxImageBytes, reply.maxImageBytes);
}

constexpr const char* kAddress = rztest::loopback::kSyncDataCompression;

// A receiver of the test's own: reads one begin, notes its offer, answers with `answer`, and
// answers the end.
void AnswerBegin(rzwire::Socket& listener, std::uint32_t answer, std::uint32_t& offered) {
  rzwire::Socket peer;
  if (!listener.Accept(5000, peer).Ok())
    return;
  rzwire::Frame frame;
  rzwire::SocketSource source(peer, rzwire::DeadlineIn(5000));
  rzwire::SyncRecord document;
  if (!rzwire::ReadFrame(source, frame).Ok() || !rzwire::DecodeBegin(frame.payload, document, offered))
    return;
  rzwire::BeginReply reply;
  reply.software = rzwire::kSoftwareKelvane;
  reply.textureFolder = "/textures";
  reply.compression = answer;
  rzwire::SendFrame(peer, MessageType::kBeginReply, rzwire::EncodeBeginReply(reply),
                    rzwire::DeadlineIn(2000));
  rzwire::Frame rest;
  rzwire::SocketSource closing(peer, rzwire::DeadlineIn(2000));
  while (rzwire::ReadFrame(closing, rest).Ok()) {
    if (rest.type == static_cast<std::uint16_t>(MessageType::kEnd)) {
      rzwire::SendFrame(peer, MessageType::kEndReply, {}, rzwire::DeadlineIn(2000));
      return;
    }
  }
}

TEST(SenderOffer, IsNoneOnLoopbackAndAnAnswerOutsideItIsAProtocolError) {
  std::uint32_t code = 0;
  std::string problem;
  rzwire::Socket listener;
  ASSERT_TRUE(rzwire::Socket::Listen(kAddress, 0, true, listener, code, problem)) << problem;
  quenlix::SenderCallbacks sender;
  sender.InitSender();
  const std::string host = kAddress;
  std::basic_string<quenlix::XWChar> wide(host.begin(), host.end());
  sender.SetServerConfig(listener.LocalPort(), quenlix::CXWString(wide.c_str()));
  quenlix::CSyncData document;
  document.SetDataType(quenlix::SYNCDATA_DOCUMENT);
  document.SetDocumentGuid(5);

  struct Case {
    bool loopbackRule;
    std::uint32_t answer;
    std::uint32_t offer;  // expected
    bool begun;
  };
  const std::uint32_t built = rzwire::CompressionsBuiltIn();
  const Case cases[] = {
      {true, 0, 0, true},
      {true, rzwire::kCompressionZstd, 0, false},  // not offered
      {false, built, built, true},
      {false, 0x40u, built, false},  // never offered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loopbackRule) + " " + std::to_string(c.answer));
    quenlix::standin::SetSenderCompressesOnLoopback(!c.loopbackRule);
    std::uint32_t offered = 99;
    std::thread receiver([&] { AnswerBegin(listener, c.answer, offered); });
    const bool begun = sender.BeginExchange(&document, true);
    std::uint32_t socketError = 0;
    const quenlix::SenderError error = sender.GetError(socketError);
    if (begun)
      sender.EndExchange();
    receiver.join();
    EXPECT_EQ(offered, c.offer);
    EXPECT_EQ(begun, c.begun);
    EXPECT_EQ(error, c.begun ? quenlix::SENDER_OK : quenlix::SENDER_PROTOCOL_ERROR);
  }
  quenlix::standin::SetSenderCompressesOnLoopback(false);
}

}  // namespace
