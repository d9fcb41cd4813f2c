// Whole files and their lines, as tests write fixtures and read what the code under test wrote.
#ifndef RZ_TESTS_SUPPORT_FILES_H
#define RZ_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <string>
#include <vector>

namespace rztest {

// The whole content of a file, bytes unchanged; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// Replaces the file's content by these bytes, making its folders first; fails the test when they
// cannot be written.
void WriteFile(const std::filesystem::path& file, const std::string& content);
// The lines of text, split at each LF; a text that ends in LF gives no empty last line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_FILES_H
