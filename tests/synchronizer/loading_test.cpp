// The first synchroniser of a process loads the vendor libraries. This program runs alone so that
// its first creation is the process's first.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "synchronizerfixture.h"
#include "support/sandboxfolder.h"

using namespace synchronizertest;

namespace {

// Gives the process's DLL directory as it stands now. The buffer starts all zero, so a failed read
// that writes nothing comes back as an empty string. The check is EXPECT because ASSERT can't be
// used in a function that returns a value.
std::u16string CurrentDllDirectory() {
  platform::U16 buffer[260] = {};
  std::uint32_t length = 0;
  EXPECT_TRUE(platform::GetDllDirectoryW(260, buffer, length));
  return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}

// The text of what becomes part of a regular expression, so callers escape its dots and brackets.
// regex_match needs the whole line to fit: a caught line with anything before or after it doesn't
// count.
bool HasCaughtLine(const DebuggerCapture& log, const std::string& what) {
  std::regex line("RaZuzozEderad_CreateSynchronizer - Caught exception \"" + what + "\"");
  for (const std::string& text : log.Lines()) {
    if (std::regex_match(text, line))
      return true;
  }
  return false;
}

// The source line is matched as digits, so edits to that source don't break the test. The loop
// below compares against this pointer, not its text, to tell assertion faults from library faults.
const char* const kLoadingAssertion = R"(Assertion failed at "native/sources/vendorloading\.cpp:\d+")";

}  // namespace

TEST(LibraryLoading, AFailedLoadGivesNoHandleAndTheNextCreationTriesAgain) {
  const rztest::SandboxFolder logs("rz-loading-test");
  std::u16string addin = U("addin-folder");
  // The log folder's text is a temporary that lives only until this call returns.
  RaZuzozEderad_Initialize(reinterpret_cast<const RaZuzozEderad_U16*>(addin.c_str()),
                           reinterpret_cast<const RaZuzozEderad_U16*>(U(logs.Text().c_str()).c_str()));
  // A known directory, different from the add-in folder, shows whether a creation put the old one
  // back.
  std::u16string before = U("previous-dll-folder");
  ASSERT_TRUE(platform::SetDllDirectoryW(reinterpret_cast<const platform::U16*>(before.c_str())));
  DebuggerCapture log;

  struct Fault {
    const char* name;
    void (*inject)();
    bool loadLineWritten;
    const char* dllDirectoryAfter;
    // Rows that leave this out expect the assertion failure.
    const char* caught = kLoadingAssertion;
  };
  // The rows follow the order of loading: read the directory, switch it, load, restore it. Only a
  // failed restore leaves the add-in folder in place, and by then the load line is written.
  const Fault faults[] = {
      {"read fails", [] { platform::testing::FailNextGetDllDirectory(); }, false, "previous-dll-folder"},
      {"directory too long", [] { platform::testing::ReportNextDllDirectoryLength(260); }, false,
       "previous-dll-folder"},
      {"switch fails", [] { platform::testing::FailSetDllDirectoryCall(1); }, false, "previous-dll-folder"},
      {"restore fails", [] { platform::testing::FailSetDllDirectoryCall(2); }, true, "addin-folder"},
      // The DLL directory goes back also when a vendor library cannot be loaded.
      {"sync-data library missing", [] { platform::testing::FailLibraryLoad("Kv2020-SyncData.dll", 126); },
       true, "previous-dll-folder", R"(LoadQLDlls - Can't load "Kv2020-SyncData\.dll" \(error 126\))"},
      {"scene SDK not a library", [] { platform::testing::FailLibraryLoad("Kv2020-TrimwrightSDK.dll", 193); },
       true, "previous-dll-folder", R"(LoadQLDlls - Can't load "Kv2020-TrimwrightSDK\.dll" \(error 193\))"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Set again for each row, as the failed restore leaves another directory behind, and set
    // before the fault is injected so that this call doesn't meet it.
    ASSERT_TRUE(platform::SetDllDirectoryW(reinterpret_cast<const platform::U16*>(before.c_str())));
    log.Clear();
    fault.inject();
    EXPECT_EQ(RaZuzozEderad_CreateSynchronizer(nullptr), nullptr);
    EXPECT_TRUE(HasCaughtLine(log, fault.caught)) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Contains("\tLoadQLDlls - Load SyncData"), fault.loadLineWritten);
    EXPECT_FALSE(log.Contains("LoadQLDlls - Done"));
    // A library that cannot be loaded: its error number with the system's words for it.
    if (fault.caught != kLoadingAssertion) {
      const std::vector<std::string> lines = log.Lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return std::regex_match(line, std::regex("LoadQLDlls - error (126|193): .+"));
      })) << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(CurrentDllDirectory(), U(fault.dllDirectoryAfter));
    // Both are reset after every row, whichever fault it used, so none reaches the next creation.
    platform::testing::FailSetDllDirectoryCall(0);
    platform::testing::FailLibraryLoad(nullptr, 0);
  }

  ASSERT_TRUE(platform::SetDllDirectoryW(reinterpret_cast<const platform::U16*>(before.c_str())));
  log.Clear();
  void* first = RaZuzozEderad_CreateSynchronizer(nullptr);
  ASSERT_NE(first, nullptr);
  // The exact list also proves that the earlier failures left no half-finished load behind.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"\tLoadQLDlls - Load SyncData", "LoadQLDlls - Done"}));
  EXPECT_EQ(CurrentDllDirectory(), before);

  log.Clear();
  void* second = RaZuzozEderad_CreateSynchronizer(nullptr);
  ASSERT_NE(second, nullptr);
  // The libraries are loaded once per process, so a second synchroniser logs nothing about them.
  EXPECT_TRUE(log.Lines().empty());

  RaZuzozEderad_DeleteSynchronizer(first);
  RaZuzozEderad_DeleteSynchronizer(second);
  DIZAdi::OpenLogFile(nullptr);
}
