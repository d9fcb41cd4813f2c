// Reading a whole file by its UTF-16 path, for the Windows tests.
#ifndef RAZUZOZEDERAD_TESTS_WINE_WIDEFILE_H
#define RAZUZOZEDERAD_TESTS_WINE_WIDEFILE_H

#include <cstdio>
#include <string>

// The file's bytes; empty when it cannot be opened.
inline std::string ReadFile(const std::wstring& path) {
  std::string text;
  std::FILE* file = ::_wfopen(path.c_str(), L"rb");
  if (file == nullptr)
    return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, n);
  std::fclose(file);
  return text;
}

#endif  // RAZUZOZEDERAD_TESTS_WINE_WIDEFILE_H
