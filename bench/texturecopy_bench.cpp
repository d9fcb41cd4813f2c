// The texture copy (native/sources/texturecopy.cpp) of one image into an empty texture folder:
// the time per copy and the growth of the process's resident high-water mark (VmHWM, reset
// through /proc/self/clear_refs before each copy) while it runs. The copy goes in pieces of
// texturecopy::kCopyPieceSize, so the peak stays at about that size whatever the image's size;
// the images are sparse files in the temporary folder, and each copy is removed after it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "processmemory.h"
#include "texturecopy.h"

namespace {

namespace fs = std::filesystem;

struct Folders {
  Folders() {
    root = fs::temp_directory_path() / ("rz-texturecopy-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "images");
    fs::create_directories(root / "textures");
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

void CopyOneImage(benchmark::State& state) {
  static Folders folders;
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const fs::path image = folders.root / "images" / ("image-" + std::to_string(state.range(0)) + ".png");
  if (!fs::exists(image)) {
    std::ofstream(image.string()).close();
    fs::resize_file(image, size);
  }
  const fs::path copy = folders.root / "textures" / image.filename();
  std::uint64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    std::ofstream("/proc/self/clear_refs") << "5";
    std::uint64_t before = StatusBytes("VmRSS:");
    state.ResumeTiming();
    bool copied = texturecopy::CopyTextureFile(image.string(), copy.string());
    state.PauseTiming();
    std::uint64_t grown = StatusBytes("VmHWM:") - before;
    peak = grown > peak ? grown : peak;
    if (!copied)
      state.SkipWithError("the copy failed");
    state.ResumeTiming();
  }
  fs::remove(copy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(CopyOneImage)->Arg(1)->Arg(64)->Arg(512)->Arg(2047)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
