// Why the receiver cannot start, in words that say what failed and what to do about it.
#ifndef RECEIVER_STARTPROBLEM_H
#define RECEIVER_STARTPROBLEM_H

#include <cstdint>
#include <string>

namespace receiver {

// Makes the data folder when it is missing and writes one file into it (removed again), so that a
// folder the receiver cannot write is refused at start instead of failing the first exchange.
// False with the reason in problem.
bool CheckDataFolder(const std::string& folder, std::string& problem);

// The words for a listening socket that could not be had at address and port: `what` and `code`
// as the socket layer gave them (code the system's error number, or the resolver's).
std::string ListenProblem(const std::string& address, std::uint16_t port, const std::string& what,
                          std::uint32_t code);

}  // namespace receiver

#endif  // RECEIVER_STARTPROBLEM_H
