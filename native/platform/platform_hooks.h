// State of the test hooks, shared by the platform implementations.
#ifndef RAZUZOZEDERAD_PLATFORM_HOOKS_H
#define RAZUZOZEDERAD_PLATFORM_HOOKS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace platform {
namespace hooks {
extern std::atomic<testing::DebugOutputHook> debugOutputHook;
extern std::atomic<bool> failNextGetDllDirectory;
extern std::atomic<std::uint32_t> reportedDllDirectoryLength;
extern std::atomic<int> failSetDllDirectoryCall;
extern std::atomic<std::size_t> fileWriteBudget;
extern std::atomic<bool> failNextLocalTime;
extern std::atomic<testing::FileOperationHook> fileOperationHook;
// True (with errno set to EIO) when the file-operation hook fails this operation.
bool FailFileOperation();
extern std::atomic<bool> failNextAscTime;
// The error a test gave for LoadLibraryFrom of `name`, or 0.
std::uint32_t LibraryLoadFailure(const char* name);
// True when this SetDllDirectoryW call is the one a test asked to fail.
bool ShouldFailSetDllDirectory();
}  // namespace hooks
}  // namespace platform

#endif  // RAZUZOZEDERAD_PLATFORM_HOOKS_H
