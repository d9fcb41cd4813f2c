#include "listentoken.h"

#include <filesystem>
#include <fstream>

#include "wire/protocol.h"

namespace receiver {

bool IsLoopbackAddress(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "[::1]" || address == "localhost";
}

bool ReadTokenFile(const std::string& file, std::string& token, std::string& problem) {
  std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) {
    problem = "cannot read the token file " + file + " (--token)";
    return false;
  }
  const char* blanks = " \t\r\n";
  const std::size_t first = line.find_first_not_of(blanks);
  token = first == std::string::npos ? std::string()
                                     : line.substr(first, line.find_last_not_of(blanks) - first + 1);
  if (token.empty() || token.size() > rzwire::kMaxTokenBytes) {
    problem = "the token file " + file + " holds no token on its first line, of at most " +
              std::to_string(rzwire::kMaxTokenBytes) + " bytes (--token)";
    return false;
  }
  return true;
}

bool SameToken(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return difference == 0;
}

}  // namespace receiver
