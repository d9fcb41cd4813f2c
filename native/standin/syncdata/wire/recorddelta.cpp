/*
 * Codes a sync record as a 32-bit mask of the fields that differ from the record before it,
 * followed by those fields alone in ascending bit order. The encoder builds the mask in one
 * comparison pass, then writes the marked fields; the decoder overwrites just those in a record
 * that already holds the predecessor. Both ends must therefore walk a list in the same order and
 * start from the same defaults. Only the mask tells which fields follow, so the encoder's and
 * decoder's chains of tests must stay in step.
 */
#include "wire/recorddelta.h"

#include <algorithm>
#include <cstring>

namespace rzwire {

namespace {

// One bit per field, in the order of the record's byte form.
constexpr std::uint32_t kFlags = 1u << 0;
constexpr std::uint32_t kDataType = 1u << 1;
constexpr std::uint32_t kNodeType = 1u << 2;
constexpr std::uint32_t kObjectGuid = 1u << 3;
constexpr std::uint32_t kParentGuid = 1u << 4;
constexpr std::uint32_t kInstanceGuid = 1u << 5;
constexpr std::uint32_t kModifiedTime = 1u << 6;
constexpr std::uint32_t kCollapseNumber = 1u << 7;
constexpr std::uint32_t kOptimisationMethod = 1u << 8;
constexpr std::uint32_t kOptimisationValue = 1u << 9;
constexpr std::uint32_t kPreprocessFlags = 1u << 10;
constexpr std::uint32_t kRuntimeGuidFlags = 1u << 11;
constexpr std::uint32_t kSoftware = 1u << 12;
constexpr std::uint32_t kSoftwareMajor = 1u << 13;
constexpr std::uint32_t kSoftwareMinor = 1u << 14;
constexpr std::uint32_t kCollapseMode = 1u << 15;
constexpr std::uint32_t kCollapseOption = 1u << 16;
constexpr std::uint32_t kDocumentGuid = 1u << 17;
constexpr std::uint32_t kDocumentTime = 1u << 18;
constexpr std::uint32_t kDocumentUnit = 1u << 19;
constexpr std::uint32_t kDocumentScale = 1u << 20;
constexpr std::uint32_t kSynchroMode = 1u << 21;
constexpr std::uint32_t kCollapseKey = 1u << 22;
constexpr std::uint32_t kTexturePath = 1u << 23;
// Bits 0 to 23, that is 0xFFFFFF. A field given bit 24 needs this widened, or DecodeRecordDelta
// refuses its mask.
constexpr std::uint32_t kKnownFields = (1u << 24) - 1;

// The record's flags word, as its byte form has it.
enum : std::uint16_t { kParentFromHost = 1, kHasInstanceGuid = 2, kFullUV = 4, kKnownFlags = 7 };

// The bit values repeat those in record.cpp and must equal them. The bools form one word, so a
// change in one sends all three: parentFromHost with fullUV gives 1 | 4 = 5.
std::uint16_t FlagsOf(const SyncRecord& record) {
  return static_cast<std::uint16_t>((record.parentFromHost ? kParentFromHost : 0) |
                                    (record.hasInstanceGuid ? kHasInstanceGuid : 0) |
                                    (record.fullUV ? kFullUV : 0));
}

// Floats are told apart by their bits: -0.0 and 0.0, and every NaN, travel as they are.
template <class Float>
bool SameBits(Float a, Float b) {
  // With == a NaN would differ from itself and be sent again for every record, while a change from
  // 0.0 to -0.0 would go unseen.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Texts travel as the record's byte form cuts them: at the last whole character within their
// limits, and they compare so.
std::size_t KeyLength(const std::string& text) {
  return Utf8PrefixLength(text, kMaxCollapseKeyBytes);
}

std::size_t PathLength(const std::u16string& text) {
  return Utf16PrefixLength(text, kMaxTexturePathUnits);
}

// Compares only what would be sent. Keys that differ solely past the cut count as equal, which
// suits a receiver that holds the cut key; comparing whole strings would resend a text the other
// side already has.
bool SameText(const std::string& a, const std::string& b) {
  const std::size_t length = KeyLength(a);
  return length == KeyLength(b) && a.compare(0, length, b, 0, length) == 0;
}

bool SameText16(const std::u16string& a, const std::u16string& b) {
  // The same rule in UTF-16 units: paths of 32768 and 40000 units compare equal if their parts up
  // to the cut are the same.
  const std::size_t length = PathLength(a);
  return length == PathLength(b) && a.compare(0, length, b, 0, length) == 0;
}

// Each test yields its field's bit or 0, and the results are or-ed together. A field left out here
// would not be sent, and the receiver would keep the previous record's value.
std::uint32_t DifferingFields(const SyncRecord& a, const SyncRecord& b) {
  std::uint32_t fields = 0;
  fields |= FlagsOf(a) != FlagsOf(b) ? kFlags : 0;
  fields |= a.dataType != b.dataType ? kDataType : 0;
  fields |= a.nodeType != b.nodeType ? kNodeType : 0;
  fields |= a.objectGuid != b.objectGuid ? kObjectGuid : 0;
  fields |= a.parentGuid != b.parentGuid ? kParentGuid : 0;
  fields |= a.instanceGuid != b.instanceGuid ? kInstanceGuid : 0;
  fields |= a.modifiedTime != b.modifiedTime ? kModifiedTime : 0;
  fields |= a.collapseNumber != b.collapseNumber ? kCollapseNumber : 0;
  fields |= a.optimisationMethod != b.optimisationMethod ? kOptimisationMethod : 0;
  fields |= !SameBits(a.optimisationValue, b.optimisationValue) ? kOptimisationValue : 0;
  fields |= a.preprocessFlags != b.preprocessFlags ? kPreprocessFlags : 0;
  fields |= a.runtimeGuidFlags != b.runtimeGuidFlags ? kRuntimeGuidFlags : 0;
  fields |= a.software != b.software ? kSoftware : 0;
  fields |= a.softwareMajor != b.softwareMajor ? kSoftwareMajor : 0;
  fields |= a.softwareMinor != b.softwareMinor ? kSoftwareMinor : 0;
  fields |= a.collapseMode != b.collapseMode ? kCollapseMode : 0;
  fields |= a.collapseOption != b.collapseOption ? kCollapseOption : 0;
  fields |= a.documentGuid != b.documentGuid ? kDocumentGuid : 0;
  fields |= a.documentTime != b.documentTime ? kDocumentTime : 0;
  fields |= a.documentUnit != b.documentUnit ? kDocumentUnit : 0;
  fields |= !SameBits(a.documentScale, b.documentScale) ? kDocumentScale : 0;
  fields |= a.synchroMode != b.synchroMode ? kSynchroMode : 0;
  fields |= !SameText(a.collapseKey, b.collapseKey) ? kCollapseKey : 0;
  fields |= !SameText16(a.texturePath, b.texturePath) ? kTexturePath : 0;
  return fields;
}

}  // namespace

// The local static is built once, on first use, even when several threads call. Its values are
// part of the coding: a first record with documentScale 1.0 sends no scale, so both ends need the
// same defaults in SyncRecord.
const SyncRecord& DefaultRecord() {
  static const SyncRecord kDefault;
  return kDefault;
}

// For example, a record that differs in objectGuid and modifiedTime gets the mask 8 + 64 = 72 and
// takes 4 + 8 + 8 = 20 bytes.
void EncodeRecordDelta(const SyncRecord& previous, const SyncRecord& record, Writer& writer) {
  const std::uint32_t fields = DifferingFields(previous, record);
  writer.U32(fields);
  // An identical record is just the zero mask, the 4 bytes of kMinRecordDeltaBytes.
  if (fields == 0)
    return;
  if (fields & kFlags)
    writer.U16(FlagsOf(record));
  if (fields & kDataType)
    writer.I32(record.dataType);
  if (fields & kNodeType)
    writer.I32(record.nodeType);
  if (fields & kObjectGuid)
    writer.U64(record.objectGuid);
  if (fields & kParentGuid)
    writer.U64(record.parentGuid);
  if (fields & kInstanceGuid)
    writer.U64(record.instanceGuid);
  if (fields & kModifiedTime)
    writer.U64(record.modifiedTime);
  if (fields & kCollapseNumber)
    writer.U64(record.collapseNumber);
  if (fields & kOptimisationMethod)
    writer.I32(record.optimisationMethod);
  if (fields & kOptimisationValue)
    writer.F32(record.optimisationValue);
  if (fields & kPreprocessFlags)
    writer.U32(record.preprocessFlags);
  if (fields & kRuntimeGuidFlags)
    writer.U32(record.runtimeGuidFlags);
  if (fields & kSoftware)
    writer.I32(record.software);
  if (fields & kSoftwareMajor)
    writer.I32(record.softwareMajor);
  if (fields & kSoftwareMinor)
    writer.I32(record.softwareMinor);
  if (fields & kCollapseMode)
    writer.I32(record.collapseMode);
  if (fields & kCollapseOption)
    writer.I32(record.collapseOption);
  if (fields & kDocumentGuid)
    writer.U64(record.documentGuid);
  if (fields & kDocumentTime)
    writer.U64(record.documentTime);
  if (fields & kDocumentUnit)
    writer.I32(record.documentUnit);
  if (fields & kDocumentScale)
    writer.F64(record.documentScale);
  if (fields & kSynchroMode)
    writer.I32(record.synchroMode);
  // A text that became empty is a difference too: its bit is set and the empty text is written, or
  // the receiver would keep the old one.
  if (fields & kCollapseKey)
    writer.Text(record.collapseKey);  // cut by the writer
  if (fields & kTexturePath)
    writer.Text16(record.texturePath.substr(0, PathLength(record.texturePath)));
}

// On entry record is the predecessor; fields without a bit are left untouched and so carry its
// values over.
bool DecodeRecordDelta(Reader& reader, SyncRecord& record) {
  std::uint32_t fields = 0;
  if (!reader.U32(fields))
    return false;
  // An unknown bit announces a field of unknown size, after which nothing could be located, so the
  // whole read fails.
  if ((fields & ~kKnownFields) != 0)
    return reader.Fail();
  if (fields & kFlags) {
    std::uint16_t flags = 0;
    if (!reader.U16(flags))
      return false;
    if ((flags & ~kKnownFlags) != 0)
      return reader.Fail();
    record.parentFromHost = (flags & kParentFromHost) != 0;
    record.hasInstanceGuid = (flags & kHasInstanceGuid) != 0;
    record.fullUV = (flags & kFullUV) != 0;
  }
  // The reads from here on are not tested one by one; the final Failed() answers for them all. By
  // then some fields may be overwritten, so after a failure record cannot serve as the next
  // predecessor.
  if (fields & kDataType)
    reader.I32(record.dataType);
  if (fields & kNodeType)
    reader.I32(record.nodeType);
  if (fields & kObjectGuid)
    reader.U64(record.objectGuid);
  if (fields & kParentGuid)
    reader.U64(record.parentGuid);
  if (fields & kInstanceGuid)
    reader.U64(record.instanceGuid);
  if (fields & kModifiedTime)
    reader.U64(record.modifiedTime);
  if (fields & kCollapseNumber)
    reader.U64(record.collapseNumber);
  if (fields & kOptimisationMethod)
    reader.I32(record.optimisationMethod);
  if (fields & kOptimisationValue)
    reader.F32(record.optimisationValue);
  if (fields & kPreprocessFlags)
    reader.U32(record.preprocessFlags);
  if (fields & kRuntimeGuidFlags)
    reader.U32(record.runtimeGuidFlags);
  if (fields & kSoftware)
    reader.I32(record.software);
  if (fields & kSoftwareMajor)
    reader.I32(record.softwareMajor);
  if (fields & kSoftwareMinor)
    reader.I32(record.softwareMinor);
  if (fields & kCollapseMode)
    reader.I32(record.collapseMode);
  if (fields & kCollapseOption)
    reader.I32(record.collapseOption);
  if (fields & kDocumentGuid)
    reader.U64(record.documentGuid);
  if (fields & kDocumentTime)
    reader.U64(record.documentTime);
  if (fields & kDocumentUnit)
    reader.I32(record.documentUnit);
  if (fields & kDocumentScale)
    reader.F64(record.documentScale);
  if (fields & kSynchroMode)
    reader.I32(record.synchroMode);
  if (fields & kCollapseKey)
    reader.Text(record.collapseKey, kMaxCollapseKeyBytes);
  if (fields & kTexturePath)
    reader.Text16(record.texturePath, kMaxTexturePathUnits);
  return !reader.Failed();
}

}  // namespace rzwire
