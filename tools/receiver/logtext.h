// Text for the receiver's log, which is one line per event: a control character of any text in a
// line (a document's name, a texture's path, a sender's bytes) is shown escaped — "\n", "\r",
// "\t", or "\x" with two hexadecimal digits — so that no text can end a line or forge another.
// Bytes from 0x80 up pass unchanged (UTF-8).
#ifndef RECEIVER_LOGTEXT_H
#define RECEIVER_LOGTEXT_H

#include <string>

namespace receiver {

std::string EscapeLogText(const std::string& text);

}  // namespace receiver

#endif  // RECEIVER_LOGTEXT_H
