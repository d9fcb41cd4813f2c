/*
 * Turns a sync record into a little-endian byte block and back. A block is a 124-byte head of
 * fixed fields, then a UTF-8 key and a UTF-16 path, each behind a u32 count. The encoders share
 * one head writer, whose field order the decoder must follow exactly. Decoding checks the whole
 * block first and fills the record only afterwards. The sized variants put a u32 byte count in
 * front, so that records can follow one another in a list.
 */
#include "wire/record.h"

#include <algorithm>
#include <cstring>

namespace rzwire {

namespace {

constexpr std::uint32_t kRecordMagic = 0x52535A52u;  // "RZSR"
// kKnownFlags is the union of the three bits (1 | 2 | 4 = 7); a new flag must be added to it, or
// RecordFromBytes refuses blocks that carry it.
enum : std::uint16_t { kParentFromHost = 1, kHasInstanceGuid = 2, kFullUV = 4, kKnownFlags = 7 };

}  // namespace

namespace {

// Writes little-endian values one after the other into a block whose size is known.
class Cursor {
 public:
  explicit Cursor(std::uint8_t* out) : m_at(out) {}
  void U16(std::uint16_t value) {
    m_at[0] = static_cast<std::uint8_t>(value);
    m_at[1] = static_cast<std::uint8_t>(value >> 8);
    m_at += 2;
  }
  void U32(std::uint32_t value) {
    StoreLE32(m_at, value);
    m_at += 4;
  }
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void U64(std::uint64_t value) {
    // Low half first, so that the eight bytes are little-endian as a whole.
    U32(static_cast<std::uint32_t>(value));
    U32(static_cast<std::uint32_t>(value >> 32));
  }
  void F32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    U32(bits);
  }
  void F64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    U64(bits);
  }

 private:
  std::uint8_t* m_at;
};

// The bytes before the record's texts.
constexpr std::size_t kRecordHeadBytes = kMinRecordBytes - 8;

// Writes exactly kRecordHeadBytes (132 - 8 = 124) without a bounds check, so out must have that
// room. A field added here changes that size: kMinRecordBytes and the reads in RecordFromBytes
// must change with it.
void EncodeRecordHead(const SyncRecord& record, std::uint8_t* out) {
  Cursor cursor(out);
  cursor.U32(kRecordMagic);
  cursor.U16(kRecordVersion);
  std::uint16_t flags = 0;
  if (record.parentFromHost)
    flags |= kParentFromHost;
  if (record.hasInstanceGuid)
    flags |= kHasInstanceGuid;
  if (record.fullUV)
    flags |= kFullUV;
  cursor.U16(flags);
  cursor.I32(record.dataType);
  cursor.I32(record.nodeType);
  cursor.U64(record.objectGuid);
  cursor.U64(record.parentGuid);
  cursor.U64(record.instanceGuid);
  cursor.U64(record.modifiedTime);
  cursor.U64(record.collapseNumber);
  cursor.I32(record.optimisationMethod);
  cursor.F32(record.optimisationValue);
  cursor.U32(record.preprocessFlags);
  cursor.U32(record.runtimeGuidFlags);
  cursor.I32(record.software);
  cursor.I32(record.softwareMajor);
  cursor.I32(record.softwareMinor);
  cursor.I32(record.collapseMode);
  cursor.I32(record.collapseOption);
  cursor.U64(record.documentGuid);
  cursor.U64(record.documentTime);
  cursor.I32(record.documentUnit);
  cursor.F64(record.documentScale);
  cursor.I32(record.synchroMode);
}

}  // namespace

void EncodeRecord(const SyncRecord& record, Writer& writer) {
  std::uint8_t head[kRecordHeadBytes];
  EncodeRecordHead(record, head);
  writer.Bytes(head, sizeof head);
  writer.Text(record.collapseKey);  // cut to kMaxCollapseKeyBytes by the writer
  // The path is cut at the same length that EncodeSizedRecord counts, so the announced size and
  // the bytes written agree.
  writer.Text16(record.texturePath.substr(0, Utf16PrefixLength(record.texturePath, kMaxTexturePathUnits)));
}

bool EncodeRecordWithoutTexts(const SyncRecord& record, std::uint8_t (&out)[kMinRecordBytes]) {
  if (!record.collapseKey.empty() || !record.texturePath.empty())
    return false;
  EncodeRecordHead(record, out);
  // Two zero counts, at offsets 124 and 128, stand for the empty key and the empty path and
  // complete the 132 bytes.
  StoreLE32(out + kRecordHeadBytes, 0);
  StoreLE32(out + kRecordHeadBytes + 4, 0);
  return true;
}

std::vector<std::uint8_t> RecordToBytes(const SyncRecord& record) {
  Writer writer;
  // An upper bound: a path unit takes two bytes, and texts over their limits come out shorter.
  writer.Reserve(kMinRecordBytes + record.collapseKey.size() + 2 * record.texturePath.size());
  EncodeRecord(record, writer);
  return writer.Take();
}

namespace {

// Reads little-endian values one after the other from a block whose size was checked.
class Loader {
 public:
  explicit Loader(const std::uint8_t* in) : m_at(in) {}
  std::uint16_t U16() {
    std::uint16_t value = static_cast<std::uint16_t>(m_at[0] | (m_at[1] << 8));
    m_at += 2;
    return value;
  }
  std::uint32_t U32() {
    std::uint32_t value = LoadLE32(m_at);
    m_at += 4;
    return value;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::uint64_t U64() {
    std::uint64_t low = U32();
    // The low half is read in a statement of its own because the order in which the operands of |
    // are evaluated is unspecified.
    return low | static_cast<std::uint64_t>(U32()) << 32;
  }
  float F32() {
    std::uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  double F64() {
    std::uint64_t bits = U64();
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  const std::uint8_t* At() const { return m_at; }

 private:
  const std::uint8_t* m_at;
};

}  // namespace

// Every node's record is read this way, many times an exchange: the block is checked whole
// first (magic, version, flags, both texts' lengths against the block's size), then read
// without a check a value.
bool RecordFromBytes(const std::uint8_t* bytes, std::size_t size, SyncRecord& record) {
  // With at least 132 bytes, the head and the key's count can be read below without further
  // checks.
  if (bytes == nullptr || size < kMinRecordBytes || size > kMaxRecordBytes)
    return false;
  Loader head(bytes);
  const std::uint32_t magic = head.U32();
  const std::uint16_t version = head.U16();
  const std::uint16_t flags = head.U16();
  if (magic != kRecordMagic || version != kRecordVersion || (flags & ~kKnownFlags) != 0)
    return false;
  const std::size_t keyBytes = LoadLE32(bytes + kRecordHeadBytes);
  // The 132 already includes the path's own 4-byte count, so this also proves that count lies
  // inside the block before it is read.
  if (keyBytes > kMaxCollapseKeyBytes || kMinRecordBytes + keyBytes > size)
    return false;
  const std::uint8_t* pathAt = bytes + kRecordHeadBytes + 4 + keyBytes;
  const std::size_t pathUnits = LoadLE32(pathAt);
  // The size must match exactly, so trailing bytes are refused: a 3-byte key and a 5-unit path
  // need 132 + 3 + 10 = 145.
  if (pathUnits > kMaxTexturePathUnits || kMinRecordBytes + keyBytes + 2 * pathUnits != size)
    return false;

  // Nothing above writes to record, which is why a refused block leaves it as it was. The head
  // reader now stands just past the flags, at offset 8.
  record.parentFromHost = (flags & kParentFromHost) != 0;
  record.hasInstanceGuid = (flags & kHasInstanceGuid) != 0;
  record.fullUV = (flags & kFullUV) != 0;
  record.dataType = head.I32();
  record.nodeType = head.I32();
  record.objectGuid = head.U64();
  record.parentGuid = head.U64();
  record.instanceGuid = head.U64();
  record.modifiedTime = head.U64();
  record.collapseNumber = head.U64();
  record.optimisationMethod = head.I32();
  record.optimisationValue = head.F32();
  record.preprocessFlags = head.U32();
  record.runtimeGuidFlags = head.U32();
  record.software = head.I32();
  record.softwareMajor = head.I32();
  record.softwareMinor = head.I32();
  record.collapseMode = head.I32();
  record.collapseOption = head.I32();
  record.documentGuid = head.U64();
  record.documentTime = head.U64();
  record.documentUnit = head.I32();
  record.documentScale = head.F64();
  record.synchroMode = head.I32();
  record.collapseKey.assign(reinterpret_cast<const char*>(bytes + kRecordHeadBytes + 4), keyBytes);
  record.texturePath.resize(pathUnits);
  Loader path(pathAt + 4);
  // Units are put together from single bytes, so the path needs neither alignment nor a
  // little-endian host.
  for (std::size_t i = 0; i < pathUnits; ++i)
    record.texturePath[i] = static_cast<char16_t>(path.U16());
  return true;
}

void EncodeSizedRecord(const SyncRecord& record, Writer& writer) {
  // The size goes first, so the record can be written straight on (into a writer in pieces too).
  std::size_t size = kMinRecordBytes + Utf8PrefixLength(record.collapseKey, kMaxCollapseKeyBytes) +
                     2 * Utf16PrefixLength(record.texturePath, kMaxTexturePathUnits);
  writer.U32(static_cast<std::uint32_t>(size));
  EncodeRecord(record, writer);
}

// Copies the block unread: the caller must already have had it accepted by RecordFromBytes.
void EncodeSizedRecord(const std::uint8_t* bytes, std::size_t size, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(size));
  writer.Bytes(bytes, size);
}

bool DecodeSizedRecord(Reader& reader, SyncRecord& record) {
  std::uint32_t size = 0;
  if (!reader.U32(size))
    return false;
  const std::uint8_t* bytes = nullptr;
  // The count is held to the record limits before the view is taken, so an absurd size is refused
  // without asking for its bytes.
  if (size < kMinRecordBytes || size > kMaxRecordBytes || !reader.View(bytes, size))
    return reader.Fail();
  if (!RecordFromBytes(bytes, size, record))
    return reader.Fail();
  return true;
}

}  // namespace rzwire
