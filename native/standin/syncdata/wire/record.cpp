#include "wire/record.h"

#include <algorithm>

namespace rzwire {

namespace {

constexpr std::uint32_t kRecordMagic = 0x52535A52u;  // "RZSR"
enum : std::uint16_t { kParentFromHost = 1, kHasInstanceGuid = 2, kFullUV = 4, kKnownFlags = 7 };

}  // namespace

void EncodeRecord(const SyncRecord& record, Writer& writer) {
  writer.U32(kRecordMagic);
  writer.U16(kRecordVersion);
  std::uint16_t flags = 0;
  if (record.parentFromHost)
    flags |= kParentFromHost;
  if (record.hasInstanceGuid)
    flags |= kHasInstanceGuid;
  if (record.fullUV)
    flags |= kFullUV;
  writer.U16(flags);
  writer.I32(record.dataType);
  writer.I32(record.nodeType);
  writer.U64(record.objectGuid);
  writer.U64(record.parentGuid);
  writer.U64(record.instanceGuid);
  writer.U64(record.modifiedTime);
  writer.U64(record.collapseNumber);
  writer.I32(record.optimisationMethod);
  writer.F32(record.optimisationValue);
  writer.U32(record.preprocessFlags);
  writer.U32(record.runtimeGuidFlags);
  writer.I32(record.software);
  writer.I32(record.softwareMajor);
  writer.I32(record.softwareMinor);
  writer.I32(record.collapseMode);
  writer.I32(record.collapseOption);
  writer.U64(record.documentGuid);
  writer.U64(record.documentTime);
  writer.I32(record.documentUnit);
  writer.F64(record.documentScale);
  writer.I32(record.synchroMode);
  writer.Text(record.collapseKey);  // cut to kMaxCollapseKeyBytes by the writer
  writer.Text16(record.texturePath.substr(0, Utf16PrefixLength(record.texturePath, kMaxTexturePathUnits)));
}

std::vector<std::uint8_t> RecordToBytes(const SyncRecord& record) {
  Writer writer;
  writer.Reserve(kMinRecordBytes + record.collapseKey.size() + 2 * record.texturePath.size());
  EncodeRecord(record, writer);
  return writer.Take();
}

namespace {

bool DecodeRecord(Reader& reader, SyncRecord& out) {
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  std::uint16_t flags = 0;
  if (!reader.U32(magic) || !reader.U16(version) || !reader.U16(flags))
    return false;
  if (magic != kRecordMagic || version != kRecordVersion || (flags & ~kKnownFlags) != 0)
    return reader.Fail();
  SyncRecord record;
  record.parentFromHost = (flags & kParentFromHost) != 0;
  record.hasInstanceGuid = (flags & kHasInstanceGuid) != 0;
  record.fullUV = (flags & kFullUV) != 0;
  reader.I32(record.dataType);
  reader.I32(record.nodeType);
  reader.U64(record.objectGuid);
  reader.U64(record.parentGuid);
  reader.U64(record.instanceGuid);
  reader.U64(record.modifiedTime);
  reader.U64(record.collapseNumber);
  reader.I32(record.optimisationMethod);
  reader.F32(record.optimisationValue);
  reader.U32(record.preprocessFlags);
  reader.U32(record.runtimeGuidFlags);
  reader.I32(record.software);
  reader.I32(record.softwareMajor);
  reader.I32(record.softwareMinor);
  reader.I32(record.collapseMode);
  reader.I32(record.collapseOption);
  reader.U64(record.documentGuid);
  reader.U64(record.documentTime);
  reader.I32(record.documentUnit);
  reader.F64(record.documentScale);
  reader.I32(record.synchroMode);
  reader.Text(record.collapseKey, kMaxCollapseKeyBytes);
  reader.Text16(record.texturePath, kMaxTexturePathUnits);
  if (reader.Failed())
    return false;
  out = std::move(record);
  return true;
}

}  // namespace

bool RecordFromBytes(const std::uint8_t* bytes, std::size_t size, SyncRecord& record) {
  if (bytes == nullptr || size < kMinRecordBytes || size > kMaxRecordBytes)
    return false;
  Reader reader(bytes, size);
  SyncRecord decoded;
  if (!DecodeRecord(reader, decoded) || !reader.AtEnd())
    return false;
  record = std::move(decoded);
  return true;
}

void EncodeSizedRecord(const SyncRecord& record, Writer& writer) {
  // The size goes first, so the record can be written straight on (into a writer in pieces too).
  std::size_t size = kMinRecordBytes + Utf8PrefixLength(record.collapseKey, kMaxCollapseKeyBytes) +
                     2 * Utf16PrefixLength(record.texturePath, kMaxTexturePathUnits);
  writer.U32(static_cast<std::uint32_t>(size));
  EncodeRecord(record, writer);
}

void EncodeSizedRecord(const std::uint8_t* bytes, std::size_t size, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(size));
  writer.Bytes(bytes, size);
}

bool DecodeSizedRecord(Reader& reader, SyncRecord& record) {
  std::uint32_t size = 0;
  if (!reader.U32(size))
    return false;
  const std::uint8_t* bytes = nullptr;
  if (size < kMinRecordBytes || size > kMaxRecordBytes || !reader.View(bytes, size))
    return reader.Fail();
  if (!RecordFromBytes(bytes, size, record))
    return reader.Fail();
  return true;
}

}  // namespace rzwire
