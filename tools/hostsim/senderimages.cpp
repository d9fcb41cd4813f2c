/*
 * Finds two optional functions by name in the sync-data library already loaded in the process,
 * without loading it. The constructor installs a log callback that gathers lines in a
 * mutex-guarded vector, Report and Lines hand out the results, and the destructor removes the
 * callback.
 */
#include "senderimages.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

namespace {

// The address of a function of the loaded sync-data library; null when it has none.
void* FindInSyncData(const char* name) {
#if defined(_WIN32)
  // GetModuleHandleW takes no reference on the module, so there is nothing to release afterwards.
  HMODULE module = ::GetModuleHandleW(L"Kv2020-SyncData.dll");
  if (module == nullptr)
    return nullptr;
  const FARPROC procedure = ::GetProcAddress(module, name);
  void* address = nullptr;
  static_assert(sizeof procedure == sizeof address, "function and data pointers differ in size");
  // Copies the bytes because standard C++ does not promise a cast between function and object
  // pointers; the assertion above guards the sizes.
  std::memcpy(&address, &procedure, sizeof address);
  return address;
#else
  // Already loaded beside the library: this only finds it, and drops the reference again.
  void* module = ::dlopen("libKv2020-SyncData.so", RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr)
    return nullptr;
  void* address = ::dlsym(module, name);
  ::dlclose(module);
  return address;
#endif
}

template <typename Function>
void Assign(Function& target, void* address) {
  static_assert(sizeof(Function) == sizeof(void*), "function and data pointers differ in size");
  std::memcpy(&target, &address, sizeof target);
}

}  // namespace

SenderImages::SenderImages() {
  Assign(getReport_, FindInSyncData("QuenlixStandin_GetImageReport"));
  Assign(setLog_, FindInSyncData("QuenlixStandin_SetSenderLog"));
  // Both functions or neither: with one missing, Found is false and no callback is installed.
  if (getReport_ == nullptr || setLog_ == nullptr) {
    getReport_ = nullptr;
    setLog_ = nullptr;
    return;
  }
  setLog_(&SenderImages::OnLine, this);
}

SenderImages::~SenderImages() {
  // The library holds `this` as the user pointer, so the callback must go before the object does.
  if (setLog_ != nullptr)
    setLog_(nullptr, nullptr);
}

bool SenderImages::Report(QuenlixStandinImageReport& report) const {
  if (getReport_ == nullptr)
    return false;
  getReport_(&report);
  return true;
}

std::vector<std::string> SenderImages::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void SenderImages::OnLine(const char* line, void* user) {
  SenderImages* self = static_cast<SenderImages*>(user);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.emplace_back(line != nullptr ? line : "");
}

}  // namespace hostsim
