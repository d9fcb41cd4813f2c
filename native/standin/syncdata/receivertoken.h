// The shared secret a receiver that listens beyond loopback asks every begin for: from the
// environment variable RZ_RECEIVER_TOKEN, else from the file receiver.token in the add-in
// folder (beside this library), its first line; empty when neither holds one.
#ifndef SYNCDATA_RECEIVERTOKEN_H
#define SYNCDATA_RECEIVERTOKEN_H

#include <string>

namespace syncdata {

constexpr const char* kTokenVariable = "RZ_RECEIVER_TOKEN";
constexpr const char* kTokenFileName = "receiver.token";

std::string ReceiverToken();

}  // namespace syncdata

#endif  // SYNCDATA_RECEIVERTOKEN_H
