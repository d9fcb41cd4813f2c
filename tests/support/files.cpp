/*
 * Reads and writes whole files in binary mode, so that line ends stay as they are, and splits text
 * into lines.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace rztest {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  if (file.has_parent_path())
    std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The assertion returns from this function only; the calling test carries on.
  ASSERT_TRUE(out.good()) << file.u8string();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Text after the last LF is still a line: "a\n\nb" gives "a", an empty line and "b".
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace rztest
