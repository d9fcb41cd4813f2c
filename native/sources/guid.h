// Object identifiers: the 16-byte Guid in the order of its text's digit pairs, and the 64-bit
// ObjectId derived from it.
#ifndef RAZUZOZEDERAD_GUID_H
#define RAZUZOZEDERAD_GUID_H

#include <cstdint>
#include <cstring>
#include <string>

struct Guid {
  std::uint8_t bytes[16];

  // Byte-wise, unsigned: the order of the registry.
  bool operator<(const Guid& other) const { return std::memcmp(bytes, other.bytes, 16) < 0; }
  bool operator==(const Guid& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
  bool operator!=(const Guid& other) const { return !(*this == other); }
};

using ObjectId = std::uint64_t;

// Reads the 8-4-4-4-12 text (either case); characters after the 36th are not read. A null text
// raises the null-pointer failure, a malformed one the assertion failure.
Guid ParseGuid(const char* text);
// The sum modulo 2^64 of bytes 0-7 and bytes 8-15, each read little-endian.
ObjectId ToObjectId(const Guid& guid);
bool IsNullGuid(const Guid& guid);
// The 36-character text, upper case.
std::string GuidToString(const Guid& guid);

#endif  // RAZUZOZEDERAD_GUID_H
