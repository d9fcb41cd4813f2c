// Where a sync record lives inside an object's custom data, for the record class and the scene
// serialiser alike.
#ifndef KV2020_SYNCDATA_RECORDBLOCK_H
#define KV2020_SYNCDATA_RECORDBLOCK_H

#include <cstdint>

#include "quenlix/scenesdk.h"
#include "quenlix/syncdata.h"
#include "wire/record.h"

namespace quenlix {

// The fields of a record, as the library's encoders read them.
struct CSyncData::Fields : rzwire::SyncRecord {};

struct CSyncDataAccess {
  static const rzwire::SyncRecord& FieldsOf(const CSyncData& record) { return *record.m_fields; }
};

}  // namespace quenlix

namespace syncdata {

// The custom-data tag of the record's binary block ("SYNC").
constexpr std::uint32_t kRecordTag = 0x53594E43u;

// Reads the record kept in data; false when there is none or its block is malformed.
bool ReadRecordBlock(const quenlix::CCustomData& data, rzwire::SyncRecord& record);

std::u16string ToU16(const quenlix::CXWString& text);
quenlix::CXWString FromU16(const std::u16string& text);

}  // namespace syncdata

#endif  // KV2020_SYNCDATA_RECORDBLOCK_H
