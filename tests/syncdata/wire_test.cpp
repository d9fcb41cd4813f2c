// The frame reader and the message decoders: truncated, oversized and lying input is refused
// without reading past what arrived and without allocating what was only announced.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "wire/bytes.h"
#include "wire/protocol.h"
#include "wire/record.h"
#include "wire/text.h"

namespace {

using rzwire::IoStatus;
using rzwire::MessageType;

// Copies bytes[0, length) into a heap block of exactly that size for the address sanitizer.
struct ExactCopy {
  // Needs bytes to hold at least length bytes. For length 0 one byte is still allocated while size
  // stays 0, so the reader gets a real pointer together with a limit that forbids reading through
  // it.
  ExactCopy(const std::vector<std::uint8_t>& bytes, std::size_t length)
      : data(new std::uint8_t[length == 0 ? 1 : length]), size(length) {
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // count of zero.
    if (length != 0)
      std::memcpy(data.get(), bytes.data(), length);
  }
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

// Fills a number, a narrow string and a UTF-16 string, so that a cut payload can end inside each
// of these kinds of field.
rzwire::SyncRecord SampleRecord() {
  rzwire::SyncRecord record;
  record.dataType = rzwire::kDataDocument;
  record.documentGuid = 0xABCDEF;
  record.collapseKey = "key";
  record.texturePath = u"C:\\textures";
  return record;
}

TEST(FrameReader, ReadsAFrameWholeAndRejectsEveryTruncatedLength) {
  std::vector<std::uint8_t> payload = rzwire::EncodeBegin(SampleRecord(), 0);
  std::vector<std::uint8_t> stream = rzwire::MakeFrame(MessageType::kBegin, payload);

  for (std::size_t length = 0; length < stream.size(); ++length) {
    ExactCopy prefix(stream, length);
    rzwire::MemorySource source(prefix.data.get(), prefix.size);
    rzwire::Frame frame;
    EXPECT_EQ(rzwire::ReadFrame(source, frame).status, IoStatus::kClosed) << "length " << length;
  }
  ExactCopy whole(stream, stream.size());
  rzwire::MemorySource source(whole.data.get(), whole.size);
  rzwire::Frame frame;
  ASSERT_TRUE(rzwire::ReadFrame(source, frame).Ok());
  EXPECT_EQ(frame.type, static_cast<std::uint16_t>(MessageType::kBegin));
  EXPECT_EQ(frame.payload, payload);
}

TEST(FrameReader, TheLargestBeginFitsItsLimit) {
  // A document record with both texts at their longest, the offer, and the longest token.
  rzwire::SyncRecord record = SampleRecord();
  record.collapseKey.assign(rzwire::kMaxCollapseKeyBytes, 'k');
  record.texturePath.assign(rzwire::kMaxTexturePathUnits, u't');
  const std::string token(rzwire::kMaxTokenBytes, 's');
  const std::vector<std::uint8_t> payload = rzwire::EncodeBegin(record, rzwire::kCompressionZstd, token);
  EXPECT_EQ(payload.size(), rzwire::MaxPayload(static_cast<std::uint16_t>(MessageType::kBegin)));
  rzwire::SyncRecord decoded;
  std::uint32_t offered = 0;
  std::string held;
  ASSERT_TRUE(rzwire::DecodeBegin(payload, decoded, offered, &held));
  EXPECT_EQ(held, token);
  EXPECT_EQ(decoded.texturePath, record.texturePath);
}

TEST(FrameReader, RefusesHeadersThatAreNoFrameOfThisProtocol) {
  struct Case {
    const char* what;
    std::uint16_t type;
    std::uint32_t length;
    // Since 0 means no patch, byte 0 of the header cannot be altered through this table; the magic
    // is therefore spoiled at byte 1.
    std::size_t patchOffset;  // 0: no patch
    std::uint8_t patchValue;
  };
  const Case cases[] = {
      {"another magic", 1, 0, 1, 'Q'},
      {"another version", 13, 0, 4, 9},
      {"version 1, which knows no heartbeats", 13, 0, 4, 1},
      {"message type 0", 0, 0, 0, 0},
      {"message type 99", 99, 0, 0, 0},
      {"an end that carries bytes", 13, 1, 0, 0},
      {"a chunk over its limit", 10, rzwire::kMaxChunkPayload + 1, 0, 0},
      {"a begin over its limit", 1, 1u << 20, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> header(rzwire::kFrameHeaderBytes);
    rzwire::EncodeFrameHeader(c.type, c.length, header.data());
    if (c.patchOffset != 0)
      header[c.patchOffset] = c.patchValue;
    // The zeros supply the one byte that the bad end message announces, so its refusal cannot be
    // put down to missing input. The oversized cases announce far more than these 16 bytes, and
    // kMalformed instead of kClosed shows that they are refused on the header alone.
    header.resize(header.size() + 16, 0);
    rzwire::MemorySource source(header.data(), header.size());
    rzwire::Frame frame;
    rzwire::IoResult result = rzwire::ReadFrame(source, frame);
    EXPECT_EQ(result.status, IoStatus::kMalformed) << c.what;
    EXPECT_FALSE(result.problem.empty()) << c.what;
  }
}

TEST(FrameReader, AnnouncedButMissingBytesAreNeverAllocated) {
  std::vector<std::uint8_t> stream(rzwire::kFrameHeaderBytes);
  // The announced length is the limit itself and so acceptable; only 100 bytes follow. The result
  // is therefore kClosed, found while reading the payload, and the capacity check below shows how
  // far the buffer grew before that.
  rzwire::EncodeFrameHeader(static_cast<std::uint16_t>(MessageType::kGuidQuery), rzwire::kMaxQueryPayload,
                            stream.data());
  stream.resize(stream.size() + 100, 0xAB);
  rzwire::MemorySource source(stream.data(), stream.size());
  rzwire::Frame frame;
  EXPECT_EQ(rzwire::ReadFrame(source, frame).status, IoStatus::kClosed);
  // Room for one scene chunk at most is made before the bytes are there.
  EXPECT_LE(frame.payload.capacity(), rzwire::kMaxChunkPayload);
}

// Every type's payload, cut and lengthened: messagetypes_test.cpp.
TEST(MessageDecoders, RefuseCountsLargerThanWhatFollows) {
  std::vector<std::uint8_t> ids = rzwire::EncodeIds({1, 2});
  ids[0] = 3;  // three ids announced, two sent
  std::vector<std::uint64_t> out;
  EXPECT_FALSE(rzwire::DecodeIds(ids, out));

  std::vector<std::uint8_t> query = rzwire::EncodeGuidQuery({SampleRecord()});
  query[0] = 2;  // two records announced, one sent
  std::vector<rzwire::SyncRecord> records;
  EXPECT_FALSE(rzwire::DecodeGuidQuery(query, records));
  std::vector<std::uint8_t> tooMany = {0xFF, 0xFF, 0x0F, 0x00, 0, 0, 0, 0};
  EXPECT_FALSE(rzwire::DecodeGuidQuery(tooMany, records));
  EXPECT_LE(records.capacity(), 1u);

  std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F};
  std::vector<std::int32_t> modes;
  EXPECT_FALSE(rzwire::DecodeGuidReply(huge, modes));
  EXPECT_LE(modes.capacity(), 1u);
}

TEST(MessageDecoders, ImageMessagesComeBackAsTheyWentAndRefuseWhatIsNoBoolean) {
  const std::vector<rzwire::ImageEntry> query = {rzwire::ImageEntry{{0xAB, 0xCD}, "brick wall.png"}};
  std::vector<rzwire::ImageEntry> images;
  ASSERT_TRUE(rzwire::DecodeImageQuery(rzwire::EncodeImageQuery(query), images));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].digest, query[0].digest);
  EXPECT_EQ(images[0].name, "brick wall.png");
  std::vector<std::uint8_t> reply = rzwire::EncodeImageReply({true});
  reply.back() = 2;
  std::vector<bool> wanted;
  EXPECT_FALSE(rzwire::DecodeImageReply(reply, wanted));
  std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_FALSE(rzwire::DecodeImageReply(huge, wanted));
  EXPECT_FALSE(rzwire::DecodeImageQuery(huge, images));
}

TEST(ImageDigest, IsTheSha256OfTheBytesHoweverTheyArePieced) {
  // The FIPS 180-2 example of two blocks.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  rzwire::ImageHasher whole;
  whole.Add(text.data(), text.size());
  const rzwire::ImageDigest digest = whole.Finish();
  EXPECT_EQ(rzwire::DigestHex(digest), "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
  rzwire::ImageHasher pieces;
  for (char c : text)
    pieces.Add(&c, 1);
  EXPECT_EQ(pieces.Finish(), digest);
  rzwire::ImageHasher empty;
  EXPECT_EQ(rzwire::DigestHex(empty.Finish()),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  rzwire::ImageDigest read{};
  EXPECT_TRUE(rzwire::DigestFromHex(rzwire::DigestHex(digest), read));
  EXPECT_EQ(read, digest);
  EXPECT_FALSE(rzwire::DigestFromHex("248D", read));
  EXPECT_FALSE(rzwire::DigestFromHex(std::string(64, 'G'), read));
}

// The GUID query codes each record against the one before it: what differs travels, and every
// field comes back as it was, however far a record strays from its neighbours.
TEST(GuidQuery, CarriesEveryFieldOfEachRecordAndLittleMoreThanTheIdOfARecordLikeTheOneBefore) {
  rzwire::SyncRecord layer;
  layer.dataType = rzwire::kDataNode;
  layer.objectGuid = 1;
  layer.modifiedTime = 5;
  layer.runtimeGuidFlags = 1;
  rzwire::SyncRecord object = layer;
  object.parentGuid = 1;
  object.runtimeGuidFlags = 0;
  rzwire::SyncRecord odd = object;  // its shared fields differ from everyone else's
  odd.parentFromHost = true;
  odd.hasInstanceGuid = true;
  odd.fullUV = true;
  odd.nodeType = 3;
  odd.instanceGuid = 0xFFFFFFFFFFFFFFFFull;
  odd.collapseNumber = 7;
  odd.optimisationMethod = 1;
  odd.optimisationValue = -0.0f;
  odd.preprocessFlags = 1;
  odd.runtimeGuidFlags = 0x80000001u;
  odd.software = 4;
  odd.softwareMajor = 1;
  odd.softwareMinor = -1;
  odd.collapseMode = 2;
  odd.collapseOption = 3;
  odd.documentGuid = 0xABCDEF;
  odd.documentTime = 555;
  odd.documentUnit = 4;
  odd.documentScale = std::numeric_limits<double>::quiet_NaN();
  odd.synchroMode = 2;
  odd.collapseKey = "key \xC3\xA9";
  odd.texturePath = u"C:\\textures";
  rzwire::SyncRecord material;
  material.dataType = rzwire::kDataMaterial;
  material.objectGuid = 30;
  material.modifiedTime = 5;

  std::vector<rzwire::SyncRecord> sent = {layer, object, object, odd, object, object, material};
  for (std::size_t i = 1; i < sent.size(); ++i)
    sent[i].objectGuid = 10 + i;
  sent[5].modifiedTime = 6;
  std::vector<std::uint8_t> query = rzwire::EncodeGuidQuery(sent);

  std::vector<rzwire::SyncRecord> received;
  ASSERT_TRUE(rzwire::DecodeGuidQuery(query, received));
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(rzwire::RecordToBytes(received[i]), rzwire::RecordToBytes(sent[i])) << "record " << i;

  // The same query without record 2 is as much shorter as record 2 took: its field word and id.
  std::vector<rzwire::SyncRecord> without = sent;
  without.erase(without.begin() + 2);
  EXPECT_EQ(query.size() - rzwire::EncodeGuidQuery(without).size(), 4u + 8u);
}

TEST(GuidQuery, RefusesUnknownFieldsAndFlagsAndTextsOverTheirLimits) {
  rzwire::SyncRecord record;
  record.dataType = rzwire::kDataNode;
  record.fullUV = true;
  std::vector<std::uint8_t> valid = rzwire::EncodeGuidQuery({record});
  std::vector<rzwire::SyncRecord> out;
  ASSERT_TRUE(rzwire::DecodeGuidQuery(valid, out));
  ASSERT_EQ(valid.size(), 4u + 4u + 2u + 4u);  // count, field word, flags, data type

  std::vector<std::uint8_t> unknownField = valid;
  unknownField[7] = 0x01;  // bit 24 of the field word
  EXPECT_FALSE(rzwire::DecodeGuidQuery(unknownField, out));
  std::vector<std::uint8_t> unknownFlag = valid;
  unknownFlag[8] = 0x08;
  EXPECT_FALSE(rzwire::DecodeGuidQuery(unknownFlag, out));

  // A collapse key announced one byte over its limit.
  rzwire::Writer writer;
  writer.U32(1);
  writer.U32(1u << 22);
  writer.U32(rzwire::kMaxCollapseKeyBytes + 1);
  std::vector<std::uint8_t> longKey = writer.Take();
  longKey.resize(longKey.size() + rzwire::kMaxCollapseKeyBytes + 1, 'k');
  EXPECT_FALSE(rzwire::DecodeGuidQuery(longKey, out));
}

TEST(MessageDecoders, ASceneBeginAnnouncesAnySizeInSixtyFourBits) {
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1} << 30, (std::uint64_t{1} << 30) + 1,
                                   std::uint64_t{5} << 40, ~std::uint64_t{0}}) {
    std::uint64_t total = 0;
    EXPECT_TRUE(rzwire::DecodeSceneBegin(rzwire::EncodeSceneBegin(size), total));
    EXPECT_EQ(total, size);
  }
  std::uint64_t total = 0;
  std::vector<std::uint8_t> cut = rzwire::EncodeSceneBegin(1);
  cut.pop_back();
  EXPECT_FALSE(rzwire::DecodeSceneBegin(cut, total));
}

TEST(WireText, ConvertsBetweenUtf16AndUtf8AndReplacesWhatIsInvalid) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  // The last case lies outside the 16-bit range: U+1F600 is the surrogate pair D83D DE00 in
  // UTF-16, two units, and four bytes in UTF-8. The pair has to be joined before encoding and
  // split again on the way back.
  const Case cases[] = {
      {u"plain", "plain"},
      {u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rzwire::Utf16ToUtf8(c.wide), c.narrow);
    EXPECT_EQ(rzwire::Utf8ToUtf16(c.narrow), c.wide);
  }
  // A high surrogate without its partner becomes U+FFFD, and the letter after it survives. The
  // expected literal is in two pieces because a hex escape takes in all hex digits that follow, so
  // "\xBDa" would be read as one escape.
  EXPECT_EQ(rzwire::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(rzwire::Utf8ToUtf16("\xC3"), u"\uFFFD");
  // The start of a three-byte sequence gives one replacement for each of its two bytes, not one
  // for the whole fragment.
  EXPECT_EQ(rzwire::Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
  // Decoded without a length check, these two bytes would yield 0x2F, a slash.
  EXPECT_EQ(rzwire::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // an overlong form
}

// Every text a writer puts on the wire is one a reader takes: a longer one is cut at the end of
// the last whole character within the limit.
TEST(WireText, LongTextsAreCutAtACharacterBoundaryWithinTheLimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t kept;
  };
  const Case cases[] = {
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},      // a two-byte character that does not fit
      {"a\xE2\x82\xAC", 3, 1},  // a three-byte one
      {"\xF0\x9F\x98\x80"
       "b",
       3, 0},  // a four-byte one
      {"\xF0\x9F\x98\x80"
       "b",
       4, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rzwire::Utf8PrefixLength(c.text, c.limit), c.kept) << c.text << " " << c.limit;
  EXPECT_EQ(rzwire::Utf16PrefixLength(u"a\U0001F600", 2), 1u);  // never half a pair
  EXPECT_EQ(rzwire::Utf16PrefixLength(u"a\U0001F600", 3), 3u);
  EXPECT_EQ(rzwire::Utf16PrefixLength(u"ab\u00E9", 2), 2u);

  // Through a frame: the error text of 70,000 bytes arrives as its first 32,767 characters.
  std::string e;
  for (int i = 0; i < 35000; ++i)
    e += "\xC3\xA9";
  rzwire::ErrorReply error{1, e};
  rzwire::ErrorReply decoded;
  ASSERT_TRUE(rzwire::DecodeError(rzwire::EncodeError(error), decoded));
  EXPECT_EQ(decoded.text, e.substr(0, 65534));

  // A record's collapse key and texture path the same way; the record's announced size agrees.
  rzwire::SyncRecord record;
  record.collapseKey = e;
  record.texturePath = std::u16string(32766, u'x') + u"\U0001F600";
  rzwire::Writer writer;
  rzwire::EncodeSizedRecord(record, writer);
  std::vector<std::uint8_t> bytes = writer.Take();
  rzwire::Reader reader(bytes.data(), bytes.size());
  rzwire::SyncRecord back;
  ASSERT_TRUE(rzwire::DecodeSizedRecord(reader, back));
  EXPECT_EQ(back.collapseKey, e.substr(0, 65534));
  EXPECT_EQ(back.texturePath, std::u16string(32766, u'x'));
}

}  // namespace
