#include "quenlixtools.h"

#include "debugout.h"
#include "platform.h"
#include "quenlix/syncdata.h"
#include "startup.h"
#include "texttools.h"

namespace {

bool librariesLoaded = false;
constexpr std::uint32_t kDllDirectorySize = 260;

void LoadQLDlls() {
  U16String addinFolder = Utf8ToUtf16(startup::AddinFolder().c_str());
  U16 saved[kDllDirectorySize] = {};
  std::uint32_t length = 0;
  RZ_ASSERT(platform::GetDllDirectoryW(kDllDirectorySize, saved, length));
  RZ_ASSERT(length < kDllDirectorySize);
  RZ_ASSERT(platform::SetDllDirectoryW(addinFolder.c_str()));
  DIZAdi::Printf2DB(2, "\tLoadQLDlls - Load SyncData");
  // The first call into the sync-data library: on Windows it is loaded here, on first use,
  // from the folder the DLL directory names.
  quenlix::CSyncData firstRecord;
  RZ_ASSERT(platform::SetDllDirectoryW(saved));
  DIZAdi::Printf2DB(2, "LoadQLDlls - Done");
}

}  // namespace

void LoadQLDllsOnce() {
  if (librariesLoaded)
    return;
  LoadQLDlls();
  librariesLoaded = true;
}
