// The first synchroniser of a process, as the plug-in meets it: the program links only
// RaZuzozEderad.dll, which lies beside it, and the vendor DLLs lie only in the add-in folder
// (run_in_addin_sandbox.cmake lays the folders out). Each test needs a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "support/files.h"

namespace {

using rztest::ReadFile;

const wchar_t* const kVendorDlls[] = {L"Kv2020-SyncData.dll", L"Kv2020-TrimwrightSDK.dll"};
const char* const kNullGuid = "00000000-0000-0000-0000-000000000000";
const char* const kDocumentGuid = "5A0C1E2B-9D3F-4B6A-8C7D-1E2F3A4B5C6D";
const char* const kLayerGuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring DllDirectory() {
  DWORD size = ::GetDllDirectoryW(0, nullptr);
  if (size == 0)
    return std::wstring();
  std::wstring text(size, L'\0');
  DWORD length = ::GetDllDirectoryW(size, &text[0]);
  text.resize(length);
  return text;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool FileExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++count;
  return count;
}

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

class AddinLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* dll : kVendorDlls) {
      if (::GetModuleHandleW(dll) != nullptr)
        GTEST_SKIP() << "the vendor DLLs are loaded already; run one test a process";
    }
    appFolder_ = FolderOf(ModulePath(nullptr));
    addinFolder_ = FolderOf(appFolder_) + L"\\addin";
    logFolder_ = FolderOf(appFolder_) + L"\\logs";
    for (const wchar_t* dll : kVendorDlls) {
      ASSERT_TRUE(FileExists(addinFolder_ + L"\\" + dll)) << Narrow(dll) << " is not in the add-in folder";
      ASSERT_FALSE(FileExists(appFolder_ + L"\\" + dll)) << Narrow(dll) << " lies beside the program";
    }
  }

  void TearDown() override { ::SetDllDirectoryW(nullptr); }

  // Starts the library and creates the process's first synchroniser; checks that the vendor
  // DLLs came from the add-in folder then, and not before.
  void* CreateFirstSynchronizer() {
    EXPECT_EQ(RaZuzozEderad_Initialize(addinFolder_.c_str(), logFolder_.c_str()), 0);
    for (const wchar_t* dll : kVendorDlls) {
      EXPECT_EQ(::GetModuleHandleW(dll), nullptr) << Narrow(dll) << " was loaded before its first use";
    }
    void* sync = RaZuzozEderad_CreateSynchronizer(nullptr);
    EXPECT_NE(sync, nullptr);
    for (const wchar_t* dll : kVendorDlls) {
      HMODULE module = ::GetModuleHandleW(dll);
      EXPECT_NE(module, nullptr) << Narrow(dll) << " is not loaded";
      if (module != nullptr) {
        EXPECT_TRUE(SameFolder(FolderOf(ModulePath(module)), addinFolder_)) << Narrow(ModulePath(module));
      }
    }
    return sync;
  }

  // The synchroniser reaches into both vendor DLLs: a sync set-up and a group node. The log
  // holds `attempts` loadings, the last of which succeeded, and `failures` caught failures.
  void ExpectItWorks(void* sync, std::size_t attempts = 1, std::size_t failures = 0) {
    RaZuzozEderad_InitSyncData(sync, L"C:\\models\\demo.3dm", kDocumentGuid, 7, RAZUZOZEDERAD_MERGE_NONE, 0,
                               0, 1.0, nullptr);
    EXPECT_NE(
        RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid, L"Layer 01", kLayerGuid, 7, nullptr),
        nullptr);
    void* second = RaZuzozEderad_CreateSynchronizer(nullptr);
    EXPECT_NE(second, nullptr);
    RaZuzozEderad_DeleteSynchronizer(second);
    RaZuzozEderad_DeleteSynchronizer(sync);

    std::string log = ReadFile(logFolder_ + L"\\dizadi.log");
    EXPECT_EQ(CountOf(log, "\tLoadQLDlls - Load SyncData\n"), attempts) << log;
    EXPECT_EQ(CountOf(log, "LoadQLDlls - Done\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Caught"), failures) << log;
  }

  // Takes vendor DLLs out of the add-in folder (into a stash beside it), leaving in their place
  // a text file of the same name when notADll is set; PutBack undoes it.
  void Break(std::initializer_list<const wchar_t*> dlls, bool notADll) {
    stash_ = FolderOf(appFolder_) + L"\\stash";
    ASSERT_TRUE(::CreateDirectoryW(stash_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    for (const wchar_t* dll : dlls) {
      std::wstring path = addinFolder_ + L"\\" + dll;
      ASSERT_NE(::MoveFileW(path.c_str(), (stash_ + L"\\" + dll).c_str()), 0) << Narrow(dll);
      broken_.push_back(dll);
      if (notADll) {
        std::FILE* file = ::_wfopen(path.c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fputs("This is not a library.\n", file);
        std::fclose(file);
      }
    }
  }
  void PutBack() {
    for (const wchar_t* dll : broken_) {
      std::wstring path = addinFolder_ + L"\\" + dll;
      ::DeleteFileW(path.c_str());
      ASSERT_NE(::MoveFileW((stash_ + L"\\" + dll).c_str(), path.c_str()), 0) << Narrow(dll);
    }
    broken_.clear();
  }

  // With the add-in folder broken, the first creation fails, names `named` in its one log line,
  // leaves no vendor DLL loaded and the DLL directory as it was; the process goes on, and once
  // the DLLs are back the next creation loads them.
  void ExpectFailureThenRecovery(const wchar_t* named) {
    ASSERT_EQ(RaZuzozEderad_Initialize(addinFolder_.c_str(), logFolder_.c_str()), 0);
    EXPECT_EQ(RaZuzozEderad_CreateSynchronizer(nullptr), nullptr);
    EXPECT_EQ(DllDirectory(), L"");
    for (const wchar_t* dll : kVendorDlls)
      EXPECT_EQ(::GetModuleHandleW(dll), nullptr) << Narrow(dll) << " stayed loaded";
    std::string log = ReadFile(logFolder_ + L"\\dizadi.log");
    std::string line = "RaZuzozEderad_CreateSynchronizer - Caught exception \"LoadQLDlls - Can't load \"" +
                       Narrow(named) + "\" (error ";
    EXPECT_EQ(CountOf(log, line), 1u) << log;
    EXPECT_EQ(CountOf(log, "Caught"), 1u) << log;

    PutBack();
    void* sync = RaZuzozEderad_CreateSynchronizer(nullptr);
    ASSERT_NE(sync, nullptr);
    for (const wchar_t* dll : kVendorDlls) {
      HMODULE module = ::GetModuleHandleW(dll);
      ASSERT_NE(module, nullptr) << Narrow(dll) << " is not loaded";
      EXPECT_TRUE(SameFolder(FolderOf(ModulePath(module)), addinFolder_)) << Narrow(ModulePath(module));
    }
    EXPECT_EQ(DllDirectory(), L"");
    ExpectItWorks(sync, 2, 1);
  }

  std::wstring stash_;
  std::vector<const wchar_t*> broken_;
  std::wstring appFolder_;
  std::wstring addinFolder_;
  std::wstring logFolder_;
};

TEST_F(AddinLoading, FirstSynchronizerLoadsTheVendorDllsFromTheAddinFolder) {
  ASSERT_EQ(DllDirectory(), L"");
  void* sync = CreateFirstSynchronizer();
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(DllDirectory(), L"");
  ExpectItWorks(sync);
}

TEST_F(AddinLoading, FirstSynchronizerPutsBackTheDllDirectoryItFound) {
  // A folder without the vendor DLLs: they can only come from the add-in folder.
  ASSERT_NE(::SetDllDirectoryW(logFolder_.c_str()), 0);
  void* sync = CreateFirstSynchronizer();
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(DllDirectory(), logFolder_);
  ExpectItWorks(sync);
}

// The scene SDK is loaded first, since the sync-data DLL needs it: with both missing, it is the
// one named.
TEST_F(AddinLoading, WithoutBothVendorDllsCreationFailsAndWorksOnceTheyAreBack) {
  Break({L"Kv2020-SyncData.dll", L"Kv2020-TrimwrightSDK.dll"}, false);
  ExpectFailureThenRecovery(L"Kv2020-TrimwrightSDK.dll");
}

TEST_F(AddinLoading, WithoutTheSyncDataDllCreationFailsAndWorksOnceItIsBack) {
  Break({L"Kv2020-SyncData.dll"}, false);
  ExpectFailureThenRecovery(L"Kv2020-SyncData.dll");
}

TEST_F(AddinLoading, WithoutTheSceneSdkDllCreationFailsAndWorksOnceItIsBack) {
  Break({L"Kv2020-TrimwrightSDK.dll"}, false);
  ExpectFailureThenRecovery(L"Kv2020-TrimwrightSDK.dll");
}

TEST_F(AddinLoading, ASyncDataFileThatIsNoDllFailsCreationAndWorksOnceTheDllIsBack) {
  Break({L"Kv2020-SyncData.dll"}, true);
  ExpectFailureThenRecovery(L"Kv2020-SyncData.dll");
}

TEST_F(AddinLoading, ASceneSdkFileThatIsNoDllFailsCreationAndWorksOnceTheDllIsBack) {
  Break({L"Kv2020-TrimwrightSDK.dll"}, true);
  ExpectFailureThenRecovery(L"Kv2020-TrimwrightSDK.dll");
}

}  // namespace
