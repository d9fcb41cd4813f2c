/*
 * Loads the library from the add-in folder at run time and fills a table of typed function
 * pointers from its exports. Load opens the file and looks up each name listed in exports.inc, and
 * the destructor closes the handle. The pointers in the table are valid only while the HostLibrary
 * object lives. Small platform functions hide the difference between Windows and dlopen systems.
 */
#include "hostlibrary.h"

#include "hosttext.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& file, std::string& error) {
  const U16String wide = ToU16(file);
  HMODULE module = ::LoadLibraryW(wide.c_str());
  if (module == nullptr)
    error = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
  const FARPROC procedure = ::GetProcAddress(static_cast<HMODULE>(handle), name);
  // Copies the pointer's bits, as C++ does not guarantee a cast between function and data
  // pointers; the assertion ensures that both have one size.
  void* address = nullptr;
  static_assert(sizeof procedure == sizeof address, "function and data pointers differ in size");
  std::memcpy(&address, &procedure, sizeof address);
  return address;
}
void CloseLibrary(void* handle) {
  ::FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* OpenLibrary(const std::string& file, std::string& error) {
  // Resolving all functions now makes an unresolved one fail here, not at its first call.
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    error = text != nullptr ? text : "dlopen failed";
  }
  return handle;
}
void* FindSymbol(void* handle, const char* name) {
  return ::dlsym(handle, name);
}
void CloseLibrary(void* handle) {
  ::dlclose(handle);
}
#endif

// Converts a looked-up address to a typed function pointer.
template <typename Function>
void Assign(Function& target, void* address) {
  static_assert(sizeof(Function) == sizeof(void*), "function and data pointers differ in size");
  std::memcpy(&target, &address, sizeof target);
}

}  // namespace

const char* HostLibrary::FileName() {
#if defined(_WIN32)
  return "RaZuzozEderad.dll";
#elif defined(__APPLE__)
  return "libRaZuzozEderad.dylib";
#else
  return "libRaZuzozEderad.so";
#endif
}

HostLibrary::~HostLibrary() {
  if (handle_ != nullptr)
    CloseLibrary(handle_);
}

bool HostLibrary::Load(const std::string& addinFolder, std::string& error) {
  file_ = HostPath(PathFromUtf8(addinFolder) / FileName());
  handle_ = OpenLibrary(file_, error);
  if (handle_ == nullptr)
    return false;
  std::string missing;
// Expanded once per entry of exports.inc: the entry names both the member of api_ and the export
// after its prefix, so the two must match.
#define HOSTSIM_EXPORT(name)                                                        \
  if (void* address = FindSymbol(handle_, "RaZuzozEderad_" #name)) {                \
    Assign(api_.name, address);                                                     \
  } else {                                                                          \
    missing += missing.empty() ? "RaZuzozEderad_" #name : ", RaZuzozEderad_" #name; \
  }
#include "exports.inc"
#undef HOSTSIM_EXPORT
  // Checked after the whole list, so one message names all the gaps. The handle stays open until
  // the destructor runs.
  if (!missing.empty()) {
    error = "missing exports: " + missing;
    return false;
  }
  return true;
}

}  // namespace hostsim
