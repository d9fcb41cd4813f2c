// The sync record as plain data, and its byte form (docs/protocol.md, "Sync record"). The same
// bytes are kept in an object's custom data and travel on the wire.
#ifndef RZWIRE_RECORD_H
#define RZWIRE_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/bytes.h"
#include "wire/text.h"

namespace rzwire {

struct SyncRecord {
  std::int32_t dataType = 0;
  std::int32_t nodeType = 0;
  std::uint64_t objectGuid = 0;
  std::uint64_t parentGuid = 0;
  bool parentFromHost = false;
  std::uint64_t instanceGuid = 0;
  bool hasInstanceGuid = false;
  std::uint64_t modifiedTime = 0;
  std::string collapseKey;  // UTF-8
  std::uint64_t collapseNumber = 0;
  std::int32_t optimisationMethod = 0;
  float optimisationValue = 0.0f;
  std::uint32_t preprocessFlags = 0;
  std::uint32_t runtimeGuidFlags = 0;
  std::int32_t software = 0;
  std::int32_t softwareMajor = 0;
  std::int32_t softwareMinor = 0;
  std::int32_t collapseMode = 0;
  std::int32_t collapseOption = 0;
  std::uint64_t documentGuid = 0;
  std::uint64_t documentTime = 0;
  std::int32_t documentUnit = 0;
  double documentScale = 1.0;
  bool fullUV = false;
  std::int32_t synchroMode = 0;
  std::u16string texturePath;
};

// The version of the record's byte form; the receiver reports it as its sync-data version.
constexpr std::uint16_t kRecordVersion = 1;
constexpr std::uint32_t kMaxCollapseKeyBytes = kMaxTextBytes;
constexpr std::uint32_t kMaxTexturePathUnits = 32767;
// The size of a record with two empty texts.
constexpr std::size_t kMinRecordBytes = 132;
constexpr std::size_t kMaxRecordBytes = kMinRecordBytes + kMaxCollapseKeyBytes + 2 * kMaxTexturePathUnits;

// Appends the record's bytes. Texts beyond their limits are cut to the limit.
void EncodeRecord(const SyncRecord& record, Writer& writer);
std::vector<std::uint8_t> RecordToBytes(const SyncRecord& record);
// The bytes of a record whose two texts are empty, as most records' are, into out; false (out
// untouched) for one with a text.
bool EncodeRecordWithoutTexts(const SyncRecord& record, std::uint8_t (&out)[kMinRecordBytes]);
// Reads one record that fills the block exactly; record is unchanged when false.
bool RecordFromBytes(const std::uint8_t* bytes, std::size_t size, SyncRecord& record);
// A record behind a u32 byte count, as lists of records carry it.
void EncodeSizedRecord(const SyncRecord& record, Writer& writer);
// The same for a record already in its byte form (as custom data keeps it, checked by
// RecordFromBytes): a valid block is exactly what EncodeRecord writes for its record.
void EncodeSizedRecord(const std::uint8_t* bytes, std::size_t size, Writer& writer);
bool DecodeSizedRecord(Reader& reader, SyncRecord& record);

}  // namespace rzwire

#endif  // RZWIRE_RECORD_H
