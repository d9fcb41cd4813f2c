// The benchmark process's own memory, as Linux counts it in /proc/self/status.
#ifndef BENCH_PROCESSMEMORY_H
#define BENCH_PROCESSMEMORY_H

#include <cstdint>

// The value of a kB field of /proc/self/status ("VmRSS:", "VmHWM:", ...) in bytes; 0 when the
// field is not there.
std::uint64_t StatusBytes(const char* field);

#endif  // BENCH_PROCESSMEMORY_H
