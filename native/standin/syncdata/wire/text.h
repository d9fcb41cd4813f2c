// UTF-8 / UTF-16 conversion for texts that cross the wire. Invalid sequences and lone
// surrogates become U+FFFD; nothing fails.
#ifndef RZWIRE_TEXT_H
#define RZWIRE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rzwire {

// The longest UTF-8 text a message carries, in bytes (docs/protocol.md, "Texts"): names, file
// names, paths, substitutions, collapse keys, error texts. A writer cuts a longer one at the last
// whole character within the limit, so that a reader, which refuses more, always takes it.
constexpr std::uint32_t kMaxTextBytes = 65535;

// The length of the longest prefix of text that holds at most maxBytes bytes and does not end
// inside a character: a cut there leaves whole UTF-8 sequences.
std::size_t Utf8PrefixLength(const std::string& text, std::size_t maxBytes);
// The same for UTF-16 units: a cut never parts a surrogate pair.
std::size_t Utf16PrefixLength(const std::u16string& text, std::size_t maxUnits);

std::string Utf16ToUtf8(const std::u16string& text);
// The same into out, whose storage is kept: for many short texts in a row.
void Utf16ToUtf8(const std::u16string& text, std::string& out);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace rzwire

#endif  // RZWIRE_TEXT_H
