// Base types, custom data, keys and the node's hold on its object.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "counted.h"
#include "quenlix/scenesdk.h"

using namespace quenlix;

namespace {

// Widens each char to one unit by a cast, which is right for ASCII text only. The units carry no
// terminator, so the length is handed over with them.
CXWString Wide(const char* text) {
  CXArray<XWChar> units;
  for (const char* c = text; *c != '\0'; ++c)
    units.Add(static_cast<XWChar>(*c));
  return CXWString(units.GetData(), static_cast<std::size_t>(units.GetSize()));
}

}  // namespace

TEST(XBase, ArrayBadIndexThrowsInvalidArgumentAndRecordsItForTheThread) {
  CXArray<std::uint64_t> ids;
  ids.Add(7);
  // With one element, -1 lies below the range, 1 is the first index past it and 1000 is far
  // outside.
  const int badIndices[] = {-1, 1, 1000};
  for (int index : badIndices) {
    SCOPED_TRACE(index);
    // Clears the recorded text, so that the one left by the previous index cannot satisfy the
    // check below.
    XSetThreadException(CXException(""));
    EXPECT_THROW(ids[index], CXInvalidArgException);
    EXPECT_STREQ(XGetThreadException(), "CXArray - index out of range");
  }
  EXPECT_EQ(ids[0], 7u);

  std::string otherThread = "unset";
  // This thread still has a text recorded, yet a new thread must see none. The join makes the
  // write to `otherThread` complete before it is read.
  std::thread([&otherThread] { otherThread = XGetThreadException(); }).join();
  EXPECT_EQ(otherThread, "");
}

TEST(XBase, ExceptionTextIsCutToItsBuffer) {
  std::string longText(300, 'x');
  CXException exception(longText.c_str());
  // 127 characters and the terminator make 128 bytes; the other 173 characters are dropped.
  EXPECT_EQ(std::strlen(exception.what()), 127u);
  EXPECT_STREQ(CXException(nullptr).what(), "");
}

TEST(XBase, ArrayAndStringCopiesAreIndependent) {
  // The 2 is no element count: after five adds the size is 5, not 7.
  CXArray<std::uint64_t> ids(2);
  for (std::uint64_t id = 1; id <= 5; ++id)
    ids.Add(id);
  CXArray<std::uint64_t> copy(ids);
  copy[0] = 100;
  copy.Add(6);
  EXPECT_EQ(ids.GetSize(), 5);
  EXPECT_EQ(ids[0], 1u);
  ids = copy;
  // The second name makes the next line a self-assignment, which must not free the content before
  // copying it.
  const CXArray<std::uint64_t>& sameIds = ids;
  ids = sameIds;
  EXPECT_EQ(ids.GetSize(), 6);
  EXPECT_EQ(ids[5], 6u);

  CXWString name = Wide("node");
  CXWString other(name);
  other = Wide("other");
  EXPECT_EQ(name, Wide("node"));
  EXPECT_EQ(other.GetLength(), 5u);
  const CXWString& sameName = name;
  name = sameName;
  EXPECT_EQ(name, Wide("node"));
  CXWString empty;
  EXPECT_TRUE(empty.IsEmpty());
  // Even an empty string gives a buffer that can be read up to its terminator.
  EXPECT_EQ(empty.GetBuffer()[0], XWChar());
}

TEST(XBase, ZeroSizedAllocationIsUsable) {
  // The standard lets malloc(0) return null; xmalloc must not, so that null need not be told apart
  // from a failure.
  void* memory = xmalloc(0);
  EXPECT_NE(memory, nullptr);
  xfree(memory);
  xfree(nullptr);
  xdelete(nullptr);
}

// A set made with a few slots for a reply of many ids must not turn into a few long chains:
// ids that are all multiples of the starting slot count would otherwise share one chain.
TEST(XBase, HashTableGrowsWithItsKeysAndFindsEachOfThem) {
  CHashTable<std::uint64_t> ids(23);
  EXPECT_EQ(ids.GetSlotCount(), 23);
  constexpr std::uint64_t kCount = 200000;
  // The keys are multiples of 23552, so they share factors with 23 and with powers of two alike;
  // slots picked by a plain remainder would crowd them together for either kind of table size.
  for (std::uint64_t i = 1; i <= kCount; ++i)
    ASSERT_TRUE(ids.Insert(i * 23 * 1024));
  EXPECT_FALSE(ids.Insert(5 * 23 * 1024));
  EXPECT_EQ(ids.GetCount(), static_cast<int>(kCount));
  // At least one slot for each key keeps the average chain at one entry or less.
  EXPECT_GE(ids.GetSlotCount(), static_cast<int>(kCount));
  for (std::uint64_t i = 1; i <= kCount; ++i)
    ASSERT_TRUE(ids.Contains(i * 23 * 1024));
  EXPECT_FALSE(ids.Contains(1));
  // 0 is a key like any other.
  EXPECT_FALSE(ids.Contains(0));
  EXPECT_TRUE(ids.Insert(0));
  EXPECT_FALSE(ids.Insert(0));
  EXPECT_TRUE(ids.Contains(0));
  EXPECT_EQ(ids.GetCount(), static_cast<int>(kCount) + 1);
}

TEST(XBase, HashTableReservedForItsKeysGrowsNoMoreWhileTheyAreAdded) {
  CHashTable<std::uint64_t> ids(23);
  ids.Reserve(50000);
  // Taken after Reserve, so any growth during the 50000 inserts shows as a different count.
  const int slots = ids.GetSlotCount();
  for (std::uint64_t i = 0; i < 50000; ++i)
    ASSERT_TRUE(ids.Insert(i));
  EXPECT_EQ(ids.GetSlotCount(), slots);
  EXPECT_EQ(ids.GetCount(), 50000);
}

TEST(CustomData, KeepsOneStringOrBlockPerTag) {
  CCustomData data;
  data.SetString(0x4E537562, Wide("substitution"));
  // The zero in the middle shows that a block is kept by its size and does not end at a zero byte.
  const unsigned char block[] = {1, 2, 0, 4};
  data.SetBinary(2, block, sizeof block);

  CXWString text;
  ASSERT_TRUE(data.GetString(0x4E537562, text));
  EXPECT_EQ(text, Wide("substitution"));
  const void* bytes = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(data.GetBinary(2, bytes, size));
  ASSERT_EQ(size, sizeof block);
  EXPECT_EQ(std::memcmp(bytes, block, size), 0);

  EXPECT_FALSE(data.GetString(2, text)) << "a block is no string";
  EXPECT_FALSE(data.GetBinary(0x4E537562, bytes, size)) << "a string is no block";
  EXPECT_FALSE(data.HasTag(3));

  // A tag holds one value of either kind, so setting a block drops the string and the count stays
  // at two.
  data.SetBinary(0x4E537562, block, 1);
  EXPECT_FALSE(data.GetString(0x4E537562, text)) << "the block replaced the string";
  ASSERT_EQ(data.GetTagCount(), 2);
  // Tag 2 comes first although it was set second, so positions do not follow the order of setting.
  EXPECT_EQ(data.GetTagAt(0), 2u);
  EXPECT_EQ(data.GetTagAt(1), 0x4E537562u);
  EXPECT_THROW(data.GetTagAt(2), CXInvalidArgException);
}

// A node's record shares the block of the data's first table: the record's bytes must stay
// where they are, and whole, while other tags make the table grow and the record is written again.
TEST(CustomData, AValuesBytesStayWhereTheyAreWhileTheTableGrows) {
  CCustomData data;
  const unsigned char record[] = {1, 2, 3, 4, 5, 6, 7, 8};
  data.SetBinary(5, record, sizeof record);
  const void* first = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(data.GetBinary(5, first, size));

  // Tags 9, 1 and 3 fall on both sides of 5, so the table has to make room before and after the
  // record's entry.
  data.SetString(9, Wide("nine"));
  data.SetBinary(1, record, 2);
  data.SetString(3, Wide("three"));
  const void* after = nullptr;
  ASSERT_TRUE(data.GetBinary(5, after, size));
  // Compares the addresses and not just the bytes: a pointer handed out by GetBinary must stay
  // good while other tags are added.
  EXPECT_EQ(after, first);
  ASSERT_EQ(size, sizeof record);
  EXPECT_EQ(std::memcmp(after, record, size), 0);
  ASSERT_EQ(data.GetTagCount(), 4);

  const unsigned char rewritten[] = {9, 9};
  data.SetBinary(5, rewritten, sizeof rewritten);
  // Copied while tag 5 holds two bytes. The original then goes back to eight, and the copy must
  // still give its own two.
  CCustomData copy(data);
  data.SetBinary(5, record, sizeof record);
  const void* bytes = nullptr;
  ASSERT_TRUE(copy.GetBinary(5, bytes, size));
  ASSERT_EQ(size, sizeof rewritten);
  EXPECT_EQ(std::memcmp(bytes, rewritten, size), 0);
  CXWString text;
  ASSERT_TRUE(copy.GetString(3, text));
  EXPECT_EQ(text, Wide("three"));
}

TEST(CustomData, CopiesAreIndependent) {
  CCustomData data;
  data.SetString(1, Wide("one"));
  CCustomData copy(data);
  copy.SetString(1, Wide("changed"));
  CCustomData assigned;
  // Gives the target a tag the source lacks; assignment must replace the content and not merge the
  // two.
  assigned.SetString(9, Wide("gone"));
  assigned = data;
  data.SetString(1, Wide("later"));

  CXWString text;
  ASSERT_TRUE(copy.GetString(1, text));
  EXPECT_EQ(text, Wide("changed"));
  ASSERT_TRUE(assigned.GetString(1, text));
  EXPECT_EQ(text, Wide("one"));
  EXPECT_FALSE(assigned.HasTag(9));
}

TEST(Keyframable, MakesMatrixKeysOnly) {
  C3DSceneNode node(nullptr);
  C3DKey* key = node.CreateKey(0, MATRIX_KEY_TYPE, 0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetKeyType(), MATRIX_KEY_TYPE);
  C3DMatrixKey* matrixKey = static_cast<C3DMatrixKey*>(key);
  // A new key starts with 1 on the diagonal and 0 beside it, as an identity matrix does.
  EXPECT_EQ(matrixKey->GetMatrix()[0], 1.0f);
  EXPECT_EQ(matrixKey->GetMatrix()[1], 0.0f);
  float values[16];
  for (int i = 0; i < 16; ++i)
    values[i] = static_cast<float>(i);
  // Each element equals its index, so reading 7 at index 7 shows that the order is kept.
  matrixKey->SetMatrix(C4x4TMatrix<float>(values));
  EXPECT_EQ(matrixKey->GetMatrix()[7], 7.0f);

  // Another key type gives null and adds nothing, so the count stays at one.
  EXPECT_EQ(node.CreateKey(0, 0, 0), nullptr);
  EXPECT_EQ(node.GetKeyCount(), 1);
}

TEST(SceneNode, ReleasesOnlyTheObjectItOwns) {
  int released = 0;
  // Lives on the stack, so a node that deleted it would corrupt memory. Its own release is counted
  // only at the end of the test, after the last check.
  CountedGroup borrowed(&released);
  {
    C3DSceneNode node(nullptr);
    EXPECT_EQ(node.GetBaseObject(0), nullptr);
    node.SetObject(XNew<CountedGroup>(&released), true);
    node.SetObject(XNew<CountedGroup>(&released), true);
    EXPECT_EQ(released, 1) << "replacing an owned object releases it";
    node.SetObject(&borrowed, false);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(node.GetBaseObject(0), &borrowed);
    EXPECT_EQ(node.GetBaseObject(1), nullptr);
  }
  EXPECT_EQ(released, 2) << "a borrowed object stays with its owner";
  {
    C3DSceneNode node(nullptr);
    C3DBaseObject* object = XNew<CountedGroup>(&released);
    node.SetObject(object, true);
    // The node must notice that old and new are the same; releasing the old object first would
    // leave it holding a deleted one.
    node.SetObject(object, true);
    EXPECT_EQ(released, 2) << "setting the same object again keeps it";
  }
  EXPECT_EQ(released, 3);
}
