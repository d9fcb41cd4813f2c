// UTF-16 texts as the host hands them to the exports and receives them in its message callback.
#ifndef RZ_TESTS_SUPPORT_HOSTTEXT_H
#define RZ_TESTS_SUPPORT_HOSTTEXT_H

#include <string>

#include "RaZuzozEderad.h"

namespace rztest {

// A UTF-16 literal as the exports take it (RaZuzozEderad_U16 is wchar_t on Windows, char16_t
// elsewhere; both hold UTF-16 code units).
inline const RaZuzozEderad_U16* HostText(const char16_t* text) {
  return reinterpret_cast<const RaZuzozEderad_U16*>(text);
}

// The UTF-8 form of a UTF-16 text; a lone surrogate becomes U+FFFD. Written out here rather than
// taken from the codec of the library and the tools (native/utf/utfcodec.h): the tests compute
// their expected texts with it, which a fault shared with the code under test would pass.
std::string Utf8(const RaZuzozEderad_U16* text);
std::string Utf8(const std::u16string& text);

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_HOSTTEXT_H
