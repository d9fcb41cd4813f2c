// hostsim's OBJ reading against the disk: ReadObjScene on generated grids, and the plain read of
// the same file's bytes as the anchor. The last line is the target: 10^7 triangles in under 4 s
// (the median of the iterations).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "objscene.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTargetSeconds = 4.0;
constexpr long kTargetTriangles = 10000000;

// The process id keeps concurrent runs in separate folders, and the static keeps the path the same
// for every call, so main removes the very folder that GridFile filled.
fs::path Folder() {
  static const fs::path folder = fs::temp_directory_path() / ("obj_read_bench-" + std::to_string(::getpid()));
  return folder;
}

// A grid over a corrugated sheet, as exporters write it: a position, a UV and a normal per vertex
// (six decimals), and faces v/vt/vn of three corners. `triangles` is rounded to whole rows.
fs::path GridFile(long triangles) {
  // Both benchmarks ask for the same sizes, so each grid is written once per process and later
  // calls get its path back.
  static std::map<long, fs::path> made;
  auto found = made.find(triangles);
  if (found != made.end())
    return found->second;
  // Each cell gives two triangles, so 10^7 becomes 2500 columns by 10000000 / 5000 = 2000 rows,
  // and 10^6 becomes 1000 by 500; both come out exact.
  const long columns = triangles >= 10000000 ? 2500 : triangles >= 1000000 ? 1000 : 100;
  const long rows = triangles / (2 * columns);
  fs::create_directories(Folder());
  const fs::path file = Folder() / ("grid-" + std::to_string(triangles) + ".obj");
  std::FILE* out = std::fopen(file.string().c_str(), "wb");
  std::string text;
  // Twice the flush threshold of 8 MiB: the text passes the threshold by one row of vertices at
  // most before it is written, so the buffer does not have to grow.
  text.reserve(std::size_t{1} << 24);
  const auto flush = [&]() {
    std::fwrite(text.data(), 1, text.size(), out);
    text.clear();
  };
  // to_chars writes a decimal point whatever the locale and adds no terminating null, hence the
  // append up to result.ptr.
  const auto number = [&](double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    text.append(buffer, result.ptr);
  };
  const auto integer = [&](long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
  };
  text += "# grid of " + std::to_string(2 * rows * columns) + " triangles\no grid\n";
  for (long r = 0; r <= rows; ++r) {
    for (long c = 0; c <= columns; ++c) {
      const double x = 0.01 * static_cast<double>(c);
      const double z = 0.01 * static_cast<double>(r);
      // A triangle wave over eight columns: c % 8 from 0 to 7 gives 0, 1, 2, 3, 4, 3, 2, 1 times
      // 0.05, so the sheet rises to 0.2 and falls back.
      const double y = 0.05 * ((c % 8) < 4 ? c % 4 : 4 - c % 4);
      text += "v ";
      number(x);
      text += ' ';
      number(y);
      text += ' ';
      number(z);
      text += "\nvt ";
      number(static_cast<double>(c) / static_cast<double>(columns));
      text += ' ';
      number(static_cast<double>(r) / static_cast<double>(rows));
      text += "\nvn ";
      number((c % 8) < 4 ? -0.242536 : 0.242536);
      text += " 0.970143 0.000000\n";
    }
    if (text.size() > (std::size_t{1} << 23))
      flush();
  }
  // One index serves all three parts because every vertex wrote exactly one v, one vt and one vn,
  // in step; vertex 7 is 7/7/7.
  const auto corner = [&](long index) {
    integer(index);
    text += '/';
    integer(index);
    text += '/';
    integer(index);
  };
  for (long r = 0; r < rows; ++r) {
    for (long c = 0; c < columns; ++c) {
      // OBJ indices start at 1 and a row holds columns + 1 vertices. With 2500 columns, the cell
      // at r = 1, c = 0 has a = 2502, b = 2503, d = 5003 and e = 5004; its two triangles share the
      // diagonal from b to d.
      const long a = r * (columns + 1) + c + 1;
      const long b = a + 1;
      const long d = a + columns + 1;
      const long e = d + 1;
      text += "f ";
      corner(a);
      text += ' ';
      corner(d);
      text += ' ';
      corner(b);
      text += "\nf ";
      corner(b);
      text += ' ';
      corner(d);
      text += ' ';
      corner(e);
      text += '\n';
      if (text.size() > (std::size_t{1} << 23))
        flush();
    }
  }
  flush();
  std::fclose(out);
  // Entered only after the file is closed, so a path found in the map is that of a fully written
  // file.
  made.emplace(triangles, file);
  return file;
}

// The median seconds by requested triangle count, left here for main to compare with the target
// once the benchmarks have ended.
std::map<long, double> g_readSeconds;

// Keeps its own clock beside the library's, because the target is judged on the median of the
// single iterations. Scene, warnings and error are new in each iteration, so no read profits from
// memory the previous one allocated in them.
void BM_ReadObjScene(benchmark::State& state) {
  const fs::path file = GridFile(state.range(0));
  std::size_t triangles = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    hostsim::Scene scene;
    std::vector<std::string> warnings;
    std::string error;
    if (!hostsim::ReadObjScene(file, hostsim::ObjReadOptions(), scene, warnings, error)) {
      // Leaving here records no median for this size, so main prints no target line for it.
      state.SkipWithError(error.c_str());
      return;
    }
    triangles = scene.objects.at(0).TriangleCount();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(scene);
    state.PauseTiming();
    scene = hostsim::Scene();  // the release is no part of reading
    state.ResumeTiming();
  }
  std::sort(times.begin(), times.end());
  if (!times.empty())
    g_readSeconds[state.range(0)] = times[times.size() / 2];  // the median
  state.counters["triangles"] = static_cast<double>(triangles);
  // Bytes of all iterations in units of 10^6; kIsRate divides them by the elapsed time, which is
  // wall time through UseRealTime.
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(fs::file_size(file)) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The anchor: the file's bytes read in the reader's 4 MiB blocks, and nothing done with them.
void BM_ReadBytes(benchmark::State& state) {
  const fs::path file = GridFile(state.range(0));
  // Allocated before the loop, so the timed part holds the opening and the reading only.
  std::vector<char> block(std::size_t{4} << 20);
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::size_t total = 0;
    // A short last block makes read fail although bytes arrived, so gcount decides: 10 MiB come as
    // 4, 4 and 2, and the next read yields 0 and ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
      total += static_cast<std::size_t>(in.gcount());
    benchmark::DoNotOptimize(total);
  }
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(fs::file_size(file)) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// Wall time, so that waiting for the disk counts. The grid is written before the timed loop
// starts.
BENCHMARK(BM_ReadBytes)
    ->Arg(1000000)
    ->Arg(kTargetTriangles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ReadObjScene)
    ->Arg(1000000)
    ->Arg(kTargetTriangles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Only after the benchmarks, which open the files again in each iteration. With the error code,
  // a folder that cannot be removed does not throw and the result is still printed.
  fs::remove_all(Folder(), ec);
  const auto found = g_readSeconds.find(kTargetTriangles);
  // A run filtered to other benchmarks has no entry and prints nothing. A missed target still
  // exits with 0, so a script has to read the line.
  if (found != g_readSeconds.end()) {
    std::printf("target obj-read-1e7: %.2f s (<= %.0f s) %s\n", found->second, kTargetSeconds,
                found->second <= kTargetSeconds ? "met" : "missed");
  }
  return 0;
}
