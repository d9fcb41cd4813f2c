// Sync records: every field through a node's custom data and through the byte form, and the
// byte form's refusal of malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "quenlix/syncdata.h"

namespace {

using quenlix::CSyncData;

// A record with every field away from its default, texts included.
CSyncData FullRecord() {
  CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_NODE);
  record.SetNodeType(quenlix::SYNCNODE_CAMERA);
  record.SetObjectGuid(0x1122334455667788ull);
  record.SetParentGuid(0x0102030405060708ull, true);
  // An id with all 64 bits set would come back changed if it were narrowed on the way.
  record.SetInstanceGuid(0xFFFFFFFFFFFFFFFFull);
  record.SetModifiedTime(1234567890123ull);
  // The key is UTF-8 with two two-byte characters: 9 characters in 11 bytes, so a byte count and a
  // character count cannot be confused unnoticed.
  record.SetCollapseKey("Layer \xC3\xA9t\xC3\xA9", 77);
  record.SetOptimisationMethod(1, 1.0f);
  record.SetPreprocessFlags(1);
  record.SetRuntimeGuidFlags(record.GetRuntimeGuidFlags() | 1u);
  record.SetSoftware(4, 1, 0);
  record.SetCollapseMode(quenlix::COLLAPSE_BY_MATERIAL, 5);
  record.SetDocumentGuid(42);
  record.SetDocumentTime(99);
  record.SetDocumentUnitAndScale(4, 0.001);
  record.SetFullUV(true);
  record.SetSynchroMode(quenlix::SYNCMODE_UPDATE);
  // Eight UTF-16 units for seven characters: 0xD83D and 0xDE00 are a surrogate pair for one
  // character, and 0x00E9 lies outside ASCII. The closing 0 ends the text.
  const quenlix::XWChar path[] = {'C', ':', '\\', 't', 0x00E9, 'x', 0xD83D, 0xDE00, 0};
  record.SetTexturePath(quenlix::CXWString(path));
  return record;
}

// Compares getter by getter, floating-point values exactly, because a record must come back
// unchanged and not merely close. A field added to the record needs a line here and a value in
// FullRecord, or the round trips would not notice its loss.
void ExpectSameFields(const CSyncData& a, const CSyncData& b) {
  EXPECT_EQ(a.GetDataType(), b.GetDataType());
  EXPECT_EQ(a.GetNodeType(), b.GetNodeType());
  EXPECT_EQ(a.GetObjectGuid(), b.GetObjectGuid());
  EXPECT_EQ(a.GetParentGuid(), b.GetParentGuid());
  EXPECT_EQ(a.GetInstanceGuid(), b.GetInstanceGuid());
  EXPECT_EQ(a.HasInstanceGuid(), b.HasInstanceGuid());
  EXPECT_EQ(a.GetModifiedTime(), b.GetModifiedTime());
  EXPECT_STREQ(a.GetCollapseKey(), b.GetCollapseKey());
  EXPECT_EQ(a.GetCollapseNumber(), b.GetCollapseNumber());
  EXPECT_EQ(a.GetOptimisationMethod(), b.GetOptimisationMethod());
  EXPECT_EQ(a.GetOptimisationValue(), b.GetOptimisationValue());
  EXPECT_EQ(a.GetPreprocessFlags(), b.GetPreprocessFlags());
  EXPECT_EQ(a.GetRuntimeGuidFlags(), b.GetRuntimeGuidFlags());
  EXPECT_EQ(a.GetSoftware(), b.GetSoftware());
  EXPECT_EQ(a.GetSoftwareMajor(), b.GetSoftwareMajor());
  EXPECT_EQ(a.GetSoftwareMinor(), b.GetSoftwareMinor());
  EXPECT_EQ(a.GetCollapseMode(), b.GetCollapseMode());
  EXPECT_EQ(a.GetCollapseOption(), b.GetCollapseOption());
  EXPECT_EQ(a.GetDocumentGuid(), b.GetDocumentGuid());
  EXPECT_EQ(a.GetDocumentTime(), b.GetDocumentTime());
  EXPECT_EQ(a.GetDocumentUnit(), b.GetDocumentUnit());
  EXPECT_EQ(a.GetDocumentScale(), b.GetDocumentScale());
  EXPECT_EQ(a.GetFullUV(), b.GetFullUV());
  EXPECT_EQ(a.GetSynchroMode(), b.GetSynchroMode());
  EXPECT_TRUE(a.GetTexturePath() == b.GetTexturePath());
}

std::vector<std::uint8_t> BytesOf(const CSyncData& record) {
  quenlix::CXArray<std::uint8_t> bytes;
  record.ToBytes(bytes);
  // Copies the bytes into a std::vector, so the tests can compare, shorten and alter them without
  // touching the record.
  return std::vector<std::uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

TEST(SyncRecord, KeepsEveryFieldThroughTheCustomDataOfANode) {
  CSyncData written = FullRecord();
  quenlix::C3DSceneNode* node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  ASSERT_TRUE(written.SetSyncData(node->GetCustomData()));

  CSyncData read;
  ASSERT_TRUE(read.GetSyncData(node->GetCustomData()));
  ExpectSameFields(written, read);
  quenlix::XDelete(node);
}

TEST(SyncRecord, StartsEmptyAndReplacesTheRecordAlreadyInTheTarget) {
  CSyncData blank;
  EXPECT_EQ(blank.GetDataType(), 0);
  EXPECT_EQ(blank.GetRuntimeGuidFlags(), 0u);
  EXPECT_FALSE(blank.HasInstanceGuid());
  EXPECT_STREQ(blank.GetCollapseKey(), "");
  EXPECT_TRUE(blank.GetTexturePath().IsEmpty());

  quenlix::CCustomData data;
  ASSERT_TRUE(FullRecord().SetSyncData(&data));
  // Only the object id is set, so anything left over from the full record written before it would
  // show in the comparison below.
  CSyncData second;
  second.SetObjectGuid(5);
  ASSERT_TRUE(second.SetSyncData(&data));
  // One tag after two writes: the second record took the place of the first instead of lying
  // beside it.
  EXPECT_EQ(data.GetTagCount(), 1);
  // The reader starts with every field filled, so reading has to put the blank values back as
  // well; skipping empty fields would leave old ones standing.
  CSyncData read = FullRecord();
  ASSERT_TRUE(read.GetSyncData(&data));
  ExpectSameFields(second, read);
}

TEST(SyncRecord, IsCopiedAndAssignedWhole) {
  CSyncData original = FullRecord();
  CSyncData copy(original);
  ExpectSameFields(original, copy);
  CSyncData assigned;
  assigned = original;
  ExpectSameFields(original, assigned);
  // Changing the original after the copy was made shows that the two share no state.
  original.SetObjectGuid(1);
  EXPECT_EQ(copy.GetObjectGuid(), 0x1122334455667788ull);
}

TEST(SyncRecord, ReadsNothingFromNullOrFromDataWithoutARecord) {
  CSyncData record = FullRecord();
  EXPECT_FALSE(record.GetSyncData(nullptr));
  quenlix::CCustomData empty;
  // The data is not empty but holds a string under a tag other than the record's, so the lookup
  // has to go by the tag.
  empty.SetString(0x4E537562u, quenlix::CXWString());
  EXPECT_FALSE(record.GetSyncData(&empty));
  EXPECT_FALSE(record.SetSyncData(nullptr));
  ExpectSameFields(FullRecord(), record);  // a failed read changes nothing
}

TEST(SyncRecord, ExchangerReadsTheRecordOfNodesAndMaterialsOnlyWhenThereIsOne) {
  quenlix::ExchangerCallbacks exchanger;
  quenlix::C3DScene scene;
  quenlix::C3DSceneNode* node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  ASSERT_TRUE(scene.AddNode(nullptr, node, false));
  quenlix::C3DMaterial* material = scene.CreateNewMaterial(3);
  CSyncData record;

  EXPECT_FALSE(exchanger.GetSyncData(node, record));
  EXPECT_FALSE(exchanger.GetSyncData(material, record));
  // The casts choose between the node and the material overload; a bare nullptr would fit both and
  // not compile.
  EXPECT_FALSE(exchanger.GetSyncData(static_cast<const quenlix::C3DSceneNode*>(nullptr), record));
  EXPECT_FALSE(exchanger.GetSyncData(static_cast<const quenlix::C3DMaterial*>(nullptr), record));

  CSyncData written = FullRecord();
  written.SetSyncData(node->GetCustomData());
  // The type is changed between the two writes, so the type read back tells whether the node's or
  // the material's record was returned.
  written.SetDataType(quenlix::SYNCDATA_MATERIAL);
  written.SetSyncData(material->GetCustomData());
  ASSERT_TRUE(exchanger.GetSyncData(node, record));
  EXPECT_EQ(record.GetDataType(), quenlix::SYNCDATA_NODE);
  ASSERT_TRUE(exchanger.GetSyncData(material, record));
  EXPECT_EQ(record.GetDataType(), quenlix::SYNCDATA_MATERIAL);
}

TEST(SyncRecordBytes, RoundTripThroughFromBytes) {
  CSyncData written = FullRecord();
  std::vector<std::uint8_t> bytes = BytesOf(written);
  CSyncData read;
  ASSERT_TRUE(read.FromBytes(bytes.data(), bytes.size()));
  ExpectSameFields(written, read);
  // Encoding the record just read must give the same bytes, which also covers anything in the byte
  // form that the getters do not show.
  EXPECT_EQ(BytesOf(read), bytes);
}

// Each prefix sits in a heap block of exactly its length, so the address sanitizer reports any
// read past it.
TEST(SyncRecordBytes, RejectsEveryTruncatedLengthWithoutReadingPastIt) {
  std::vector<std::uint8_t> bytes = BytesOf(FullRecord());
  CSyncData target;
  target.SetObjectGuid(7);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    // Length 0 gets a block of one byte, so FromBytes receives a real pointer with a size of 0;
    // the null pointer is tried on its own at the end.
    std::unique_ptr<std::uint8_t[]> prefix(new std::uint8_t[length == 0 ? 1 : length]);
    if (length != 0)
      std::memcpy(prefix.get(), bytes.data(), length);
    EXPECT_FALSE(target.FromBytes(prefix.get(), length)) << "length " << length;
  }
  // The id set before the loop is still there after every refusal, so a failed read does not leave
  // a half-read record behind in it.
  EXPECT_EQ(target.GetObjectGuid(), 7u);
  EXPECT_FALSE(target.FromBytes(nullptr, bytes.size()));
}

TEST(SyncRecordBytes, RejectsMalformedBlocks) {
  const std::vector<std::uint8_t> valid = BytesOf(FullRecord());
  // Offsets of the byte form (docs/protocol.md): magic 0, version 4, flags 6, the collapse key's
  // byte count at 124.
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Each case puts one wrong byte into a valid block. The last one raises the count of the 11-byte
  // collapse key so that it claims more bytes than the block has left.
  const Case cases[] = {
      {"another magic", 0, 'X'},
      {"another version", 4, 2},
      {"an unknown flag", 6, 0x80},
      {"a collapse key longer than the block", 124, 0xFF},
  };
  for (const Case& c : cases) {
    // Every case starts again from the valid bytes, so a refusal comes from that case's byte and
    // not from an earlier one.
    std::vector<std::uint8_t> bytes = valid;
    bytes[c.offset] = c.value;
    CSyncData record;
    EXPECT_FALSE(record.FromBytes(bytes.data(), bytes.size())) << c.what;
  }
  std::vector<std::uint8_t> longer = valid;
  // The length has to fit exactly: a complete record followed by one more byte is refused too.
  longer.push_back(0);
  CSyncData record;
  EXPECT_FALSE(record.FromBytes(longer.data(), longer.size())) << "a byte after the record";
}

TEST(SyncRecordBytes, CustomDataHoldingAMalformedBlockHoldsNoRecord) {
  std::vector<std::uint8_t> bytes = BytesOf(FullRecord());
  // Cutting the last byte leaves a block that is present under the right tag but cannot be read,
  // so finding the tag is not enough for GetSyncData to succeed.
  bytes.resize(bytes.size() - 1);
  quenlix::CCustomData data;
  data.SetBinary(0x53594E43u, bytes.data(), bytes.size());  // the record's tag
  CSyncData record;
  EXPECT_FALSE(record.GetSyncData(&data));
}

}  // namespace
