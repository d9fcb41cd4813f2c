// RaZuzozEderad loaded at run time from an add-in folder, as the plug-in loads it: the library is
// never linked, and its exports are looked up by their undecorated names.
#ifndef HOSTSIM_HOSTLIBRARY_H
#define HOSTSIM_HOSTLIBRARY_H

#include "RaZuzozEderad.h"

#include <string>

namespace hostsim {

// Every export. decltype keeps each pointer's type equal to the public header's declaration.
struct LibraryApi {
#define HOSTSIM_EXPORT(name) decltype(&RaZuzozEderad_##name) name = nullptr;
#include "exports.inc"
#undef HOSTSIM_EXPORT
};

class HostLibrary {
 public:
  HostLibrary() = default;
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;
  // Unloads the library.
  ~HostLibrary();

  // Loads the library file from `addinFolder` (UTF-8) and resolves every export. False with a
  // message in `error` when the file cannot be loaded or an export is missing.
  bool Load(const std::string& addinFolder, std::string& error);
  const LibraryApi& Api() const { return api_; }
  // The file that was loaded (or tried).
  const std::string& File() const { return file_; }

  // The library's file name on this platform.
  static const char* FileName();

 private:
  void* handle_ = nullptr;
  std::string file_;
  LibraryApi api_;
};

}  // namespace hostsim

#endif  // HOSTSIM_HOSTLIBRARY_H
