// UTF-8 / UTF-16 conversion for texts that cross the wire. Invalid sequences and lone
// surrogates become U+FFFD; nothing fails.
#ifndef RZWIRE_TEXT_H
#define RZWIRE_TEXT_H

#include <string>

namespace rzwire {

std::string Utf16ToUtf8(const std::u16string& text);
// The same into out, whose storage is kept: for many short texts in a row.
void Utf16ToUtf8(const std::u16string& text, std::string& out);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace rzwire

#endif  // RZWIRE_TEXT_H
