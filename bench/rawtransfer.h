// The anchor of the wire: a plain loopback TCP transfer, in 1 MiB writes, of a given number of
// bytes from one thread to another, timed from the connect to the last byte read.
#ifndef RZ_BENCH_RAWTRANSFER_H
#define RZ_BENCH_RAWTRANSFER_H

#include <cstdint>

namespace bench {

// Seconds; the address is kReceiverAddress on a free port.
double RawTransferSeconds(std::uint64_t bytes);

}  // namespace bench

#endif  // RZ_BENCH_RAWTRANSFER_H
