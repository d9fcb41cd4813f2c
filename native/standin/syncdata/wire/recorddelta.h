// A sync record coded against the record before it in a list, as the GUID query carries its
// records (docs/protocol.md, "GUID query"): a word of the fields that differ, then those fields
// in their record form. The records of one document share most of their fields (type, parent,
// flags, the empty texts), so an unchanged node costs its id and little more.
#ifndef RZWIRE_RECORDDELTA_H
#define RZWIRE_RECORDDELTA_H

#include <cstdint>

#include "wire/bytes.h"
#include "wire/record.h"

namespace rzwire {

// The record the first record of a list is coded against: every field at its default.
const SyncRecord& DefaultRecord();

// Appends record coded against previous. Texts beyond their limits are cut to the limit.
void EncodeRecordDelta(const SyncRecord& previous, const SyncRecord& record, Writer& writer);
// Reads one coded record into record, which holds the record before it (or DefaultRecord())
// and becomes the record read. False (the reader failed) for an unknown field bit, a flag
// outside the record's flags, or a text longer than its limit or than what follows; record is
// then unspecified.
bool DecodeRecordDelta(Reader& reader, SyncRecord& record);
// The fewest bytes a coded record takes: the word of fields that differ.
constexpr std::size_t kMinRecordDeltaBytes = 4;

}  // namespace rzwire

#endif  // RZWIRE_RECORDDELTA_H
