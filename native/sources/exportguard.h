// The one handler every export runs its body in: no exception reaches the host. A caught
// failure is logged once at level 1 with the export's name, then the export returns its
// failure result. Nothing is rolled back here; the units that do the work clean up.
#ifndef RAZUZOZEDERAD_EXPORTGUARD_H
#define RAZUZOZEDERAD_EXPORTGUARD_H

#include <exception>

namespace boundary {

void LogCaught(const char* exportName, const std::exception& failure) noexcept;
void LogUnknown(const char* exportName) noexcept;

// Runs body; after a failure returns `failure`.
template <class Result, class Body>
Result Run(const char* exportName, Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogCaught(exportName, e);
  } catch (...) {
    LogUnknown(exportName);
  }
  return failure;
}

// Runs body, which has no result.
template <class Body>
void Run(const char* exportName, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    LogCaught(exportName, e);
  } catch (...) {
    LogUnknown(exportName);
  }
}

// Runs body; a Problem (an exception carrying a code) is logged like any failure and its code
// returned; any other failure returns `failure`.
template <class Problem, class Body>
int RunWithProblemCode(const char* exportName, int failure, Body&& body) noexcept {
  try {
    try {
      return body();
    } catch (const Problem& problem) {
      LogCaught(exportName, problem);
      return problem.code;
    }
  } catch (const std::exception& e) {
    LogCaught(exportName, e);
  } catch (...) {
    LogUnknown(exportName);
  }
  return failure;
}

}  // namespace boundary

#endif  // RAZUZOZEDERAD_EXPORTGUARD_H
