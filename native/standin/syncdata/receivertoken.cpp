#include "receivertoken.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace syncdata {

namespace {

namespace fs = std::filesystem;

// The folder of the file this library was loaded from; empty when it cannot be told.
fs::path LibraryFolder() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LibraryFolder), &module))
    return fs::path();
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(module, path, static_cast<DWORD>(sizeof path / sizeof path[0]));
  if (length == 0 || length >= sizeof path / sizeof path[0])
    return fs::path();
  return fs::path(std::wstring(path, length)).parent_path();
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return fs::path();
  return fs::path(info.dli_fname).parent_path();
#endif
}

// The text without the blanks and line ends around it.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string ReceiverToken() {
  const char* variable = std::getenv(kTokenVariable);
  if (variable != nullptr && *variable != '\0')
    return Trimmed(variable);
  const fs::path folder = LibraryFolder();
  if (folder.empty())
    return std::string();
  std::ifstream in(folder / kTokenFileName, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return Trimmed(line);
}

}  // namespace syncdata
