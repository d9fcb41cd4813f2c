/*
 * Scans /proc/self/status for the first line starting with the given field and turns its kB number
 * into bytes, times 1024.
 */
#include "processmemory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

std::uint64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0)
      return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
  }
  return 0;
}
