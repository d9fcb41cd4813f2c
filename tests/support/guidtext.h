// GUID texts as the host passes them, and the object id the library and the receiver key an
// object by. The id is computed here on its own, not with the library's code, so a test that
// looks an object up by it also checks the library's numbering.
#ifndef RZ_TESTS_SUPPORT_GUIDTEXT_H
#define RZ_TESTS_SUPPORT_GUIDTEXT_H

#include <cstdint>
#include <string>

namespace rztest {

inline constexpr const char* kNullGuid = "00000000-0000-0000-0000-000000000000";

// The id of a well-formed GUID text ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", either case): its
// 16 bytes in text order, the sum modulo 2^64 of bytes 0-7 and bytes 8-15, each read
// little-endian.
std::uint64_t ObjectIdOf(const std::string& guidText);

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_GUIDTEXT_H
