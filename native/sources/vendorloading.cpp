#include "vendorloading.h"

#include <stdexcept>
#include <vector>

#include "debugout.h"
#include "platform.h"
#include "quenlix/syncdata.h"
#include "startup.h"
#include "texttools.h"

namespace {

bool librariesLoaded = false;
constexpr std::uint32_t kDllDirectorySize = 260;

// In load order: the sync-data library needs the scene SDK.
const char* const kVendorLibraries[] = {"Kv2020-TrimwrightSDK.dll", "Kv2020-SyncData.dll"};

// Puts the saved DLL directory back when the loading fails on its way, so that a failure leaves
// the process's library search as it found it.
class DllDirectoryRestore {
 public:
  explicit DllDirectoryRestore(const U16* saved) : saved(saved) {}
  DllDirectoryRestore(const DllDirectoryRestore&) = delete;
  DllDirectoryRestore& operator=(const DllDirectoryRestore&) = delete;
  ~DllDirectoryRestore() {
    if (saved != nullptr && !platform::SetDllDirectoryW(saved))
      DIZAdi::Printf2DB(1, "LoadQLDlls - Can't restore the DLL directory");
  }
  // Restores it now; false when that fails.
  bool Restore() {
    const U16* directory = saved;
    saved = nullptr;
    return platform::SetDllDirectoryW(directory);
  }

 private:
  const U16* saved;
};

// Loads both vendor libraries from the add-in folder before their first use. Were one missing
// or broken, the first call into it would raise the loader's delay-load exception, which no C++
// handler catches and which ends the host's process; loaded here, a failure is an exception.
// On failure nothing stays loaded.
void LoadVendorLibraries(const U16String& addinFolder) {
  std::vector<void*> loaded;
  for (const char* name : kVendorLibraries) {
    std::uint32_t error = 0;
    void* library = platform::LoadLibraryFrom(addinFolder.c_str(), name, error);
    if (library == nullptr) {
      for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        platform::FreeLibrary(*it);
      DIZAdi::Printf2DB(2, "LoadQLDlls - error %lu: %s", static_cast<unsigned long>(error),
                        platform::SystemErrorText(error).c_str());
      throw std::runtime_error(StringFormat("LoadQLDlls - Can't load \"%s\" (error %lu)", name,
                                            static_cast<unsigned long>(error)));
    }
    loaded.push_back(library);
  }
  // Loaded for the life of the process, like a delay-loaded library.
}

void LoadQLDlls() {
  U16String addinFolder = Utf8ToUtf16(startup::AddinFolder().c_str());
  U16 saved[kDllDirectorySize] = {};
  std::uint32_t length = 0;
  RZ_ASSERT(platform::GetDllDirectoryW(kDllDirectorySize, saved, length));
  RZ_ASSERT(length < kDllDirectorySize);
  RZ_ASSERT(platform::SetDllDirectoryW(addinFolder.c_str()));
  DllDirectoryRestore restore(saved);
  DIZAdi::Printf2DB(2, "\tLoadQLDlls - Load SyncData");
  LoadVendorLibraries(addinFolder);
  // The first call into the sync-data library: on Windows its delay-loaded imports bind here to
  // the library just loaded.
  quenlix::CSyncData firstRecord;
  RZ_ASSERT(restore.Restore());
  DIZAdi::Printf2DB(2, "LoadQLDlls - Done");
}

}  // namespace

void LoadQLDllsOnce() {
  if (librariesLoaded)
    return;
  LoadQLDlls();
  librariesLoaded = true;
}
