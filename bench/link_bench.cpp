// The first synchronisation of 10^6 triangles over emulated network links (linkrelay.h): a
// receiver that accepts compression against one started without it, on the same link; and the
// compression levels on that scene's own bytes, the measurements the level was chosen from.
// The last lines are one per target (bench/README.md, "Slow links").
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RaZuzozEderad.h"
#include "linkrelay.h"
#include "meshstreams.h"
#include "quenlix/syncdata_standin.h"
#include "receiverchild.h"
#include "support/loopbackaddresses.h"
#include "synchost.h"

namespace {

// The sender connects to 127.0.0.1, where the relay listens; the receiver is behind it.
constexpr const char* kRelayAddress = "127.0.0.1";
constexpr const char* kBehindRelay = rztest::loopback::kLinkBenchBehindRelay;
constexpr std::uint16_t kPort = 4768;

struct Link {
  const char* name;
  double bitsPerSecond;  // 0: no relay, the receiver on loopback itself
  bool compressOnLoopback;
};

const Link kLinks[] = {
    {"100mbit", 100e6, true},
    {"1gbit", 1e9, true},
    {"loopback", 0, false},
    {"loopback-forced", 0, true},  // what compression would cost on loopback
};

const Link& LinkNamed(const std::string& name) {
  for (const Link& link : kLinks) {
    if (name == link.name)
      return link;
  }
  std::abort();
}

// How far two medians of the very same exchange stray apart within one run on a busy machine.
constexpr double kSameExchangeNoise = 1.05;

const bench::MeshStreams& Mesh() {
  static const bench::MeshStreams mesh = bench::MakeGrid(1000000);
  return mesh;
}

std::map<std::string, std::vector<double>> results;
std::map<std::string, std::string> failures;
std::vector<std::uint8_t> sceneBytes;  // as the receiver stored them, for the level table

double Median(const std::string& key) {
  auto found = results.find(key);
  if (found == results.end() || found->second.empty())
    return -1.0;
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void ReadSceneBytes(const std::string& folder, std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".rzm") {
      std::ifstream in(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return;
    }
  }
}

// One first synchronisation of a new document over the link, to a receiver that accepts
// compression (compressed) or not.
void Sync(benchmark::State& state, const std::string& name, bool compressed) {
  const Link& link = LinkNamed(name);
  const std::string key = name + (compressed ? "/zstd" : "/plain");
  bench::SyncHost& host = bench::SyncHost::Get();
  quenlix::standin::SetSenderCompressesOnLoopback(link.compressOnLoopback);
  for (auto _ : state) {
    const bool relayed = link.bitsPerSecond > 0;
    bench::ReceiverChild receiver(relayed ? kBehindRelay : kRelayAddress, compressed);
    std::unique_ptr<bench::LinkRelay> relay;
    if (relayed)
      relay = std::make_unique<bench::LinkRelay>(kRelayAddress, kBehindRelay, kPort,
                                                 bench::LinkShape{link.bitsPerSecond, 10});
    host.NewDocument(&Mesh(), 1);
    auto start = std::chrono::steady_clock::now();
    const int result = host.Synchronize();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sceneBytes.empty())
      ReadSceneBytes(receiver.Folder(), sceneBytes);
    relay.reset();
    receiver.Finish();
    results["sync/" + key].push_back(seconds);
    results["scene/" + key] = {static_cast<double>(quenlix::standin::LastSceneBytes())};
    results["wire/" + key] = {static_cast<double>(quenlix::standin::LastSceneWireBytes())};
    if (result != RAZUZOZEDERAD_RESULT_SUCCESS) {
      failures[key] = "result " + std::to_string(result);
      state.SkipWithError(failures[key].c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["wire_MB"] = Median("wire/" + key) / 1e6;
}

void Register(const char* link, bool compressed, int iterations) {
  // Every run is one first synchronisation; the medians are taken over the runs of a kind.
  const std::string name = std::string("sync/") + link + (compressed ? "/zstd" : "/plain");
  benchmark::RegisterBenchmark(name.c_str(), Sync, std::string(link), compressed)
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// The bytes of a scene of the all-distinct soup (every UV pair and normal its own), sent once
// on loopback: the harder case for compression beside the grid of the runs.
std::vector<std::uint8_t> DistinctSceneBytes() {
  static const bench::MeshStreams mesh = bench::MakeAllDistinct(1000000);
  quenlix::standin::SetSenderCompressesOnLoopback(false);
  bench::ReceiverChild receiver(kRelayAddress, false);
  bench::SyncHost& host = bench::SyncHost::Get();
  host.NewDocument(&mesh, 1);
  std::vector<std::uint8_t> bytes;
  if (host.Synchronize() == RAZUZOZEDERAD_RESULT_SUCCESS)
    ReadSceneBytes(receiver.Folder(), bytes);
  receiver.Finish();
  return bytes;
}

// Each level on a scene's bytes in chunks of the given size, every chunk a frame of its own as
// on the wire; on one thread, and on four compressing alternate chunks side by side.
void PrintLevels(const char* name, const std::vector<std::uint8_t>& sceneBytes) {
  if (sceneBytes.empty())
    return;
  std::printf("\nzstd on the %s scene's %.1f MB, each chunk a frame (MB/s of scene bytes):\n", name,
              sceneBytes.size() / 1e6);
  std::printf("level  chunk KiB | ratio  compress MB/s  decompress MB/s  compress MB/s, 4 threads\n");
  for (int level : {1, 2, 3, 5, 9}) {
    for (std::size_t chunk : {std::size_t{256} << 10, std::size_t{1} << 20}) {
      const std::size_t count = (sceneBytes.size() + chunk - 1) / chunk;
      std::vector<std::vector<std::uint8_t>> packed(count);
      ZSTD_CCtx* context = ZSTD_createCCtx();
      auto start = std::chrono::steady_clock::now();
      std::size_t total = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = std::min(chunk, sceneBytes.size() - i * chunk);
        packed[i].resize(ZSTD_compressBound(size));
        const std::size_t n = ZSTD_compressCCtx(context, packed[i].data(), packed[i].size(),
                                                sceneBytes.data() + i * chunk, size, level);
        packed[i].resize(n);
        total += n;
      }
      const double compress = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::vector<std::uint8_t> out(chunk);
      ZSTD_DCtx* dcontext = ZSTD_createDCtx();
      start = std::chrono::steady_clock::now();
      for (const auto& frame : packed)
        ZSTD_decompressDCtx(dcontext, out.data(), out.size(), frame.data(), frame.size());
      const double decompress =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ZSTD_freeDCtx(dcontext);
      ZSTD_freeCCtx(context);
      constexpr int kThreads = 4;
      start = std::chrono::steady_clock::now();
      std::vector<std::thread> workers;
      for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
          ZSTD_CCtx* own = ZSTD_createCCtx();
          std::vector<std::uint8_t> buffer(ZSTD_compressBound(chunk));
          for (std::size_t i = static_cast<std::size_t>(t); i < count; i += kThreads) {
            const std::size_t size = std::min(chunk, sceneBytes.size() - i * chunk);
            ZSTD_compressCCtx(own, buffer.data(), buffer.size(), sceneBytes.data() + i * chunk, size, level);
          }
          ZSTD_freeCCtx(own);
        });
      }
      for (std::thread& worker : workers)
        worker.join();
      const double parallel = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double mb = sceneBytes.size() / 1e6;
      std::printf("%5d  %9zu | %5.3f  %13.0f  %15.0f  %24.0f\n", level, chunk >> 10,
                  static_cast<double>(total) / sceneBytes.size(), mb / compress, mb / decompress,
                  mb / parallel);
    }
  }
}

double Ratio(const std::string& link) {
  const double compressed = Median("sync/" + link + "/zstd"), plain = Median("sync/" + link + "/plain");
  return compressed < 0 || plain <= 0 ? -1.0 : compressed / plain;
}

void PrintTarget(const char* name, const std::string& link, double limit) {
  const double ratio = Ratio(link);
  const bool failed = failures.count(link + "/zstd") != 0 || failures.count(link + "/plain") != 0;
  if (ratio < 0) {
    std::printf("target %s: not measured (<= %.2f) missed\n", name, limit);
    return;
  }
  std::printf("target %s: %.3f (<= %.2f) %s\n", name, ratio, limit,
              ratio <= limit && !failed ? "met" : "missed");
}

void PrintSummary() {
  std::printf("\nlink             receiver | sync s  scene MB  wire MB  wire/scene\n");
  for (const Link& link : kLinks) {
    for (const char* mode : {"plain", "zstd"}) {
      const std::string key = std::string(link.name) + "/" + mode;
      if (Median("sync/" + key) < 0)
        continue;
      std::printf("%-16s %8s | %6.3f  %8.1f  %7.1f  %10.3f\n", link.name, mode, Median("sync/" + key),
                  Median("scene/" + key) / 1e6, Median("wire/" + key) / 1e6,
                  Median("wire/" + key) / Median("scene/" + key));
    }
  }
  PrintLevels("1e6 grid", sceneBytes);
  PrintLevels("1e6 all-distinct", DistinctSceneBytes());
  std::printf("\n");
  for (const auto& failure : failures)
    std::printf("the synchronisation over %s failed: %s\n", failure.first.c_str(), failure.second.c_str());
  PrintTarget("link-100mbit", "100mbit", 0.4);
  PrintTarget("link-1gbit", "1gbit", 1.0);
  // On loopback nothing is compressed either way: the two receivers run the same exchange but for
  // the begin's few bytes of offer and answer, so their ratio is the run's noise; "no slower"
  // means within it.
  PrintTarget("link-loopback", "loopback", kSameExchangeNoise);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--receiver=", 11) == 0)
      return bench::RunReceiverChild(argv[i] + 11);
  }
  // The two receivers take turns, so that a change of the machine's load meets both alike.
  for (int round = 0; round < 3; ++round) {
    Register("100mbit", false, 1);
    Register("100mbit", true, 1);
  }
  for (int round = 0; round < 5; ++round) {
    Register("1gbit", false, 1);
    Register("1gbit", true, 1);
  }
  // On loopback the two run the same exchange, so which of them goes first in a round must not
  // count: they take the first place in turn.
  for (int round = 0; round < 16; ++round) {
    Register("loopback", round % 2 == 1, 1);
    Register("loopback", round % 2 == 0, 1);
    Register("loopback-forced", true, 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
