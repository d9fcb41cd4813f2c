/*
 * Writes the level 1 log line for a caught failure, with the exception's message when there is
 * one.
 */
#include "exportguard.h"

#include "debugout.h"

namespace boundary {

void LogCaught(const char* exportName, const std::exception& failure) noexcept {
  DIZAdi::Printf2DB(1, "%s - Caught exception \"%s\"", exportName, failure.what());
}

void LogUnknown(const char* exportName) noexcept {
  DIZAdi::Printf2DB(1, "%s - Caught unknown exception", exportName);
}

}  // namespace boundary
