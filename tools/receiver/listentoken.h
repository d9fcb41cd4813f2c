// The shared secret of a receiver that listens beyond loopback. On loopback the machine's own
// users are trusted, as they could read the data folder anyway; on any other address anybody who
// reaches the port could replace a document's scene, so every begin must hold the token that
// the receiver read from its token file (receiver --token FILE), and one that does not is
// refused with error 6.
#ifndef RECEIVER_LISTENTOKEN_H
#define RECEIVER_LISTENTOKEN_H

#include <string>

namespace receiver {

// Whether only this machine can reach the address: 127.0.0.0/8, ::1 or localhost.
bool IsLoopbackAddress(const std::string& address);

// The token in the file: its first line without the blanks around it. False with problem when
// the file cannot be read or holds no token.
bool ReadTokenFile(const std::string& file, std::string& token, std::string& problem);

// Whether the begin's token is the receiver's, in a time that does not tell how much of it was right.
bool SameToken(const std::string& given, const std::string& expected);

}  // namespace receiver

#endif  // RECEIVER_LISTENTOKEN_H
