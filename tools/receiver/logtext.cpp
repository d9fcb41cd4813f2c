/*
 * Builds a one-line copy of a text, byte by byte.
 */
#include "logtext.h"

namespace receiver {

std::string EscapeLogText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Without the cast, a signed char would make UTF-8 bytes negative and send them to the
    // escapes.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      // The high digit goes first: byte 0x1B gives \x1b.
      escaped += kHex[u >> 4];
      escaped += kHex[u & 0xF];
    }
  }
  return escaped;
}

}  // namespace receiver
