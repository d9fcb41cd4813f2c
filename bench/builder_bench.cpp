// Mesh building, measured as a host drives it: one exported call per element, through function
// pointers obtained from the loaded library, for one object, then finishing. Beside it, on the
// same element streams:
//   (a) the limit: the same calls into code that only stores each element (RzLimitSink);
//   (b) meshoptimizer's meshopt_generateVertexRemap over the UV and the normal stream;
//   (c) an ordered-map (std::map) de-duplication of both streams;
//   and the library's own de-duplication table alone, fed in the builder's batches.
// After the runs a table gives each result per triangle and as a ratio, and the peak memory of
// builder plus finished object against the bytes of the object's lists.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <malloc.h>
#include <meshoptimizer.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "distincttuples.h"
#include "meshstreams.h"
#include "processmemory.h"

namespace bench {
namespace {

const char* const kDocument = "D0C00000-0000-0000-0000-000000000001";
const char* const kNullGuid = "00000000-0000-0000-0000-000000000000";
const char* const kObject = "0B000000-0000-0000-0000-0000000000B1";
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr std::uint32_t kNone = RAZUZOZEDERAD_NO_BACK_MATERIAL;

// The batches the builder numbers its UV triangles and normals in.
constexpr std::size_t kUVBatchCorners = 3 * 512;
constexpr std::size_t kNormalBatch = 1024;

const std::size_t kSizes[] = {10000, 100000, 1000000, 10000000};

std::string ExecutableFolder() {
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0)
    throw std::runtime_error("cannot read /proc/self/exe");
  std::string text(path.data(), static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/'));
}

void* Open(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw std::runtime_error(std::string("dlopen: ") + dlerror());
  return handle;
}

template <class F>
F Symbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr)
    throw std::runtime_error(std::string("missing ") + name);
  F function;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// The per-element calls, as a host holds them.
struct ElementCalls {
  void (*startMesh)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  void (*addVertice)(void*, float, float, float);
  void (*addFace)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  void (*addUVFace)(void*, float, float, float, float, float, float);
  void (*addNormal)(void*, float, float, float);
  int (*finish)(void*, std::int32_t);
};

ElementCalls LoadElementCalls(void* library, const std::string& prefix) {
  ElementCalls calls;
  calls.startMesh = Symbol<decltype(calls.startMesh)>(library, (prefix + "StartMesh").c_str());
  calls.addVertice = Symbol<decltype(calls.addVertice)>(library, (prefix + "AddVertice").c_str());
  calls.addFace = Symbol<decltype(calls.addFace)>(library, (prefix + "AddFace").c_str());
  calls.addUVFace = Symbol<decltype(calls.addUVFace)>(library, (prefix + "AddUVFace").c_str());
  calls.addNormal = Symbol<decltype(calls.addNormal)>(library, (prefix + "AddNormal").c_str());
  calls.finish = Symbol<decltype(calls.finish)>(library, (prefix + "Finish").c_str());
  return calls;
}

struct HostLibrary {
  void* (*createSynchronizer)(void (*)(const char16_t*));
  void (*deleteSynchronizer)(void*);
  void (*initSyncData)(void*, const char16_t*, const char*, std::uint64_t, std::int32_t, std::int32_t,
                       std::uint64_t, double, const char*);
  void (*createDataNode)(void*, const char*, const char*, const char*, std::uint64_t, std::int32_t);
  void* (*newBuilder)(void*, const char*, const float*);
  void (*deleteBuilder)(void*);
  ElementCalls calls;
};

struct SinkLibrary {
  void* (*newSink)();
  void (*deleteSink)(void*);
  ElementCalls calls;
};

HostLibrary& Host() {
  static HostLibrary host = [] {
    const char* overridden = std::getenv("RZ_LIBRARY");
    void* library = Open(overridden != nullptr ? overridden : ExecutableFolder() + "/libRaZuzozEderad.so");
    HostLibrary loaded;
    loaded.createSynchronizer =
        Symbol<decltype(loaded.createSynchronizer)>(library, "RaZuzozEderad_CreateSynchronizer");
    loaded.deleteSynchronizer =
        Symbol<decltype(loaded.deleteSynchronizer)>(library, "RaZuzozEderad_DeleteSynchronizer");
    loaded.initSyncData = Symbol<decltype(loaded.initSyncData)>(library, "RaZuzozEderad_InitSyncData");
    loaded.createDataNode = Symbol<decltype(loaded.createDataNode)>(library, "RaZuzozEderad_CreateDataNode");
    loaded.newBuilder = Symbol<decltype(loaded.newBuilder)>(library, "RaZuzozEderad_ObjectBuilder_New");
    loaded.deleteBuilder =
        Symbol<decltype(loaded.deleteBuilder)>(library, "RaZuzozEderad_ObjectBuilder_Delete");
    loaded.calls = LoadElementCalls(library, "RaZuzozEderad_ObjectBuilder_");
    return loaded;
  }();
  return host;
}

SinkLibrary& Sink() {
  static SinkLibrary sink = [] {
    void* library = Open(ExecutableFolder() + "/libRzLimitSink.so");
    SinkLibrary loaded;
    loaded.newSink = Symbol<decltype(loaded.newSink)>(library, "LimitSink_New");
    loaded.deleteSink = Symbol<decltype(loaded.deleteSink)>(library, "LimitSink_Delete");
    loaded.calls = LoadElementCalls(library, "LimitSink_");
    return loaded;
  }();
  return sink;
}

// The streams of one shape and size, made once; with copies in which -0.0 is 0.0 for the
// byte-comparing meshoptimizer (the streams hold none, the copy only makes that certain).
struct Streams {
  MeshStreams mesh;
  std::vector<float> canonicalUVs;
  std::vector<float> canonicalNormals;
};

std::map<std::pair<std::string, std::size_t>, std::unique_ptr<Streams>>& MadeStreams() {
  static std::map<std::pair<std::string, std::size_t>, std::unique_ptr<Streams>> made;
  return made;
}

const Streams& StreamsOf(const std::string& shape, std::size_t triangles) {
  std::unique_ptr<Streams>& entry = MadeStreams()[{shape, triangles}];
  if (entry == nullptr) {
    entry = std::make_unique<Streams>();
    entry->mesh = shape == "grid" ? MakeGrid(triangles) : MakeAllDistinct(triangles);
    auto canonical = [](std::vector<float> values) {
      for (float& value : values) {
        if (value == 0.0f)
          value = 0.0f;
      }
      return values;
    };
    entry->canonicalUVs = canonical(entry->mesh.uvs);
    entry->canonicalNormals = canonical(entry->mesh.normals);
  }
  return *entry;
}

// One object as a host sends it: one mesh, then each kind of element in turn.
int Drive(const ElementCalls& calls, void* target, const MeshStreams& mesh) {
  calls.startMesh(target, mesh.vertexCount, mesh.triangleCount, mesh.triangleCount, mesh.vertexCount);
  const float* v = mesh.vertices.data();
  for (std::uint32_t i = 0; i < mesh.vertexCount; ++i, v += 3)
    calls.addVertice(target, v[0], v[1], v[2]);
  const std::uint32_t* t = mesh.triangles.data();
  for (std::uint32_t i = 0; i < mesh.triangleCount; ++i, t += 3)
    calls.addFace(target, t[0], t[1], t[2], 0, kNone);
  const float* uv = mesh.uvs.data();
  for (std::uint32_t i = 0; i < mesh.triangleCount; ++i, uv += 6) {
    calls.addUVFace(target, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]);
  }
  const float* n = mesh.normals.data();
  for (std::uint32_t i = 0; i < mesh.vertexCount; ++i, n += 3)
    calls.addNormal(target, n[0], n[1], n[2]);
  return calls.finish(target, 0);
}

// Gives the memory freed so far back to the system, so that every object is built in fresh
// memory whatever ran before it (a std::map run, say, leaves a large warm heap behind).
void ReturnFreedMemory() {
  malloc_trim(0);
}

// The time of what runs between Start and Stop, and the page faults it takes (first touches of
// fresh memory, the cost that grows with the object beyond the caches).
class Stopwatch {
 public:
  void Start() {
    faultsAtStart = MinorFaults();
    start = std::chrono::steady_clock::now();
  }
  void Stop(benchmark::State& state) {
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    faults += MinorFaults() - faultsAtStart;
  }
  // ns per triangle, and page faults per thousand triangles.
  void Report(benchmark::State& state, const MeshStreams& mesh) const {
    state.counters["ns_per_triangle"] =
        benchmark::Counter(double(mesh.triangleCount) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["faults_per_1000"] = benchmark::Counter(
        double(faults) * 1000.0 / double(mesh.triangleCount), benchmark::Counter::kAvgIterations);
  }

 private:
  static long MinorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  }
  std::chrono::steady_clock::time_point start;
  long faultsAtStart = 0;
  long faults = 0;
};

void BuilderRun(benchmark::State& state, const std::string& shape) {
  Stopwatch stopwatch;
  const MeshStreams& mesh = StreamsOf(shape, static_cast<std::size_t>(state.range(0))).mesh;
  HostLibrary& host = Host();
  void* sync = host.createSynchronizer(nullptr);
  for (auto _ : state) {
    // A fresh scene with the node, so that every object is finished onto a node without one.
    host.initSyncData(sync, nullptr, kDocument, 1, 0, 0, 0, 1.0, nullptr);
    host.createDataNode(sync, kObject, kNullGuid, kNullGuid, 1, 0);
    ReturnFreedMemory();
    stopwatch.Start();
    void* builder = host.newBuilder(sync, kObject, kIdentity);
    int result = Drive(host.calls, builder, mesh);
    stopwatch.Stop(state);
    host.deleteBuilder(builder);
    if (result != 0)
      state.SkipWithError("finishing failed");
  }
  host.initSyncData(sync, nullptr, kDocument, 1, 0, 0, 0, 1.0, nullptr);
  host.deleteSynchronizer(sync);
  stopwatch.Report(state, mesh);
}

void LimitRun(benchmark::State& state, const std::string& shape) {
  Stopwatch stopwatch;
  const MeshStreams& mesh = StreamsOf(shape, static_cast<std::size_t>(state.range(0))).mesh;
  SinkLibrary& sink = Sink();
  for (auto _ : state) {
    ReturnFreedMemory();
    stopwatch.Start();
    void* target = sink.newSink();
    int result = Drive(sink.calls, target, mesh);
    stopwatch.Stop(state);
    sink.deleteSink(target);
    if (result != 0)
      state.SkipWithError("the sink lost elements");
  }
  stopwatch.Report(state, mesh);
}

void MeshoptRun(benchmark::State& state, const std::string& shape) {
  Stopwatch stopwatch;
  const Streams& streams = StreamsOf(shape, static_cast<std::size_t>(state.range(0)));
  const MeshStreams& mesh = streams.mesh;
  std::size_t corners = 3 * std::size_t{mesh.triangleCount};
  std::vector<unsigned int> uvRemap(corners);
  std::vector<unsigned int> normalRemap(mesh.vertexCount);
  for (auto _ : state) {
    ReturnFreedMemory();
    stopwatch.Start();
    std::size_t uvs = meshopt_generateVertexRemap(uvRemap.data(), nullptr, corners,
                                                  streams.canonicalUVs.data(), corners, 2 * sizeof(float));
    std::size_t normals =
        meshopt_generateVertexRemap(normalRemap.data(), nullptr, mesh.vertexCount,
                                    streams.canonicalNormals.data(), mesh.vertexCount, 3 * sizeof(float));
    stopwatch.Stop(state);
    if (uvs != mesh.distinctUVs || normals != mesh.distinctNormals)
      state.SkipWithError("unexpected counts");
  }
  stopwatch.Report(state, mesh);
}

struct UVKey {
  float u, v;
  bool operator<(const UVKey& other) const { return u < other.u || (u == other.u && v < other.v); }
};
struct NormalKey {
  float x, y, z;
  bool operator<(const NormalKey& other) const {
    if (x != other.x)
      return x < other.x;
    if (y != other.y)
      return y < other.y;
    return z < other.z;
  }
};

void OrderedMapRun(benchmark::State& state, const std::string& shape) {
  Stopwatch stopwatch;
  const MeshStreams& mesh = StreamsOf(shape, static_cast<std::size_t>(state.range(0))).mesh;
  std::size_t corners = 3 * std::size_t{mesh.triangleCount};
  std::vector<std::uint32_t> uvIndices(corners);
  std::vector<std::uint32_t> normalIndices(mesh.vertexCount);
  for (auto _ : state) {
    auto uvIndex = std::make_unique<std::map<UVKey, std::uint32_t>>();
    auto normalIndex = std::make_unique<std::map<NormalKey, std::uint32_t>>();
    ReturnFreedMemory();
    stopwatch.Start();
    const float* uv = mesh.uvs.data();
    for (std::size_t i = 0; i < corners; ++i, uv += 2) {
      auto entry = uvIndex->emplace(UVKey{uv[0], uv[1]}, static_cast<std::uint32_t>(uvIndex->size()));
      uvIndices[i] = entry.first->second;
    }
    const float* n = mesh.normals.data();
    for (std::size_t i = 0; i < mesh.vertexCount; ++i, n += 3) {
      auto entry =
          normalIndex->emplace(NormalKey{n[0], n[1], n[2]}, static_cast<std::uint32_t>(normalIndex->size()));
      normalIndices[i] = entry.first->second;
    }
    stopwatch.Stop(state);
    if (uvIndex->size() != mesh.distinctUVs || normalIndex->size() != mesh.distinctNormals) {
      state.SkipWithError("unexpected counts");
    }
  }
  stopwatch.Report(state, mesh);
}

void DedupRun(benchmark::State& state, const std::string& shape) {
  Stopwatch stopwatch;
  const Streams& streams = StreamsOf(shape, static_cast<std::size_t>(state.range(0)));
  const MeshStreams& mesh = streams.mesh;
  std::size_t corners = 3 * std::size_t{mesh.triangleCount};
  std::vector<std::uint32_t> uvIndices(corners);
  std::vector<std::uint32_t> normalIndices(mesh.vertexCount);
  for (auto _ : state) {
    auto uvIndex = std::make_unique<CDistinctUVs>();
    auto normalIndex = std::make_unique<CDistinctNormals>();
    ReturnFreedMemory();
    stopwatch.Start();
    for (std::size_t first = 0; first < corners; first += kUVBatchCorners) {
      std::size_t batch = std::min(kUVBatchCorners, corners - first);
      uvIndex->Reserve(batch, mesh.vertexCount);
      uvIndex->Number(&mesh.uvs[2 * first], batch, &uvIndices[first]);
    }
    for (std::size_t first = 0; first < mesh.vertexCount; first += kNormalBatch) {
      std::size_t batch = std::min(kNormalBatch, mesh.vertexCount - first);
      normalIndex->Reserve(batch, mesh.vertexCount);
      normalIndex->Number(&mesh.normals[3 * first], batch, &normalIndices[first]);
    }
    stopwatch.Stop(state);
    if (uvIndex->Size() != mesh.distinctUVs || normalIndex->Size() != mesh.distinctNormals) {
      state.SkipWithError("unexpected counts");
    }
  }
  // The numbering is meshoptimizer's: first appearance over the same streams.
  std::vector<unsigned int> remap(corners);
  meshopt_generateVertexRemap(remap.data(), nullptr, corners, streams.canonicalUVs.data(), corners, 8);
  if (!std::equal(remap.begin(), remap.end(), uvIndices.begin()))
    state.SkipWithError("numbering differs");
  stopwatch.Report(state, mesh);
}

// ---- Peak memory: builder plus finished object, in a child process of its own ----

// The growth of the resident set's high-water mark while one object is built and finished, in
// the process that runs it: a fresh one, so that no memory freed earlier is reused unseen.
std::size_t MeasurePeakHere(const MeshStreams& mesh) {
  HostLibrary& host = Host();
  void* sync = host.createSynchronizer(nullptr);
  host.initSyncData(sync, nullptr, kDocument, 1, 0, 0, 0, 1.0, nullptr);
  host.createDataNode(sync, kObject, kNullGuid, kNullGuid, 1, 0);
  std::ofstream("/proc/self/clear_refs") << "5";
  std::size_t before = StatusBytes("VmRSS:");
  void* builder = host.newBuilder(sync, kObject, kIdentity);
  std::size_t peak = Drive(host.calls, builder, mesh) == 0 ? StatusBytes("VmHWM:") - before : 0;
  host.deleteBuilder(builder);
  return peak;
}

// Runs this program again to measure one object.
std::size_t PeakBytes(const std::string& shape, std::size_t size) {
  std::string command =
      "'" + ExecutableFolder() + "/builder_bench' --measure_peak=" + shape + ":" + std::to_string(size);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr)
    return 0;
  unsigned long long peak = 0;
  if (std::fscanf(child, "%llu", &peak) != 1)
    peak = 0;
  pclose(child);
  return static_cast<std::size_t>(peak);
}

// ---- The table ----

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The median of the repetitions where there are several, else the one run.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median)
        continue;
      std::string name = run.run_name.function_name + "/" + run.run_name.args;
      if (run.error_occurred) {
        failed.push_back(name);
        continue;
      }
      if (median || seconds.count(name) == 0) {
        seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        auto counter = run.counters.find("faults_per_1000");
        if (counter != run.counters.end())
          faults[name] = counter->second.value;
      }
    }
  }

  std::map<std::string, double> seconds;
  std::map<std::string, double> faults;  // page faults per thousand triangles
  std::vector<std::string> failed;
};

void PrintTable(const CollectingReporter& reporter, bool withMemory) {
  auto key = [](const std::string& what, const std::string& shape, std::size_t size) {
    return what + "/" + shape + "/" + std::to_string(size);
  };
  auto perTriangle = [&](const std::string& what, const std::string& shape, std::size_t size,
                         const MeshStreams& mesh) {
    auto found = reporter.seconds.find(key(what, shape, size));
    return found == reporter.seconds.end() ? NAN : found->second * 1e9 / mesh.triangleCount;
  };
  auto faults = [&](const std::string& what, const std::string& shape, std::size_t size) {
    auto found = reporter.faults.find(key(what, shape, size));
    return found == reporter.faults.end() ? NAN : found->second;
  };
  std::printf(
      "\nns per triangle (median of repetitions); ratios; page faults per 1000 triangles; peak memory\n");
  std::printf("%-8s %8s | %7s %7s %7s %7s %7s | %7s %7s %7s %7s | %7s %7s | %7s %8s %8s\n", "shape",
              "triangles", "builder", "(a)lim", "(b)mopt", "(c)map", "dedup", "dedup/b", "bld/a+b", "bld/c",
              "vs 1e4", "flt bld", "flt a+b", "peak MB", "final MB", "peak/fin");
  for (const char* shape : {"grid", "distinct"}) {
    double first = NAN;
    for (std::size_t size : kSizes) {
      // Only the sizes that ran (a filter may have left some out).
      auto made = MadeStreams().find({shape, size});
      if (made == MadeStreams().end())
        continue;
      const MeshStreams& mesh = made->second->mesh;
      double builder = perTriangle("builder", shape, size, mesh);
      double limit = perTriangle("limit", shape, size, mesh);
      double meshopt = perTriangle("meshopt", shape, size, mesh);
      double ordered = perTriangle("stdmap", shape, size, mesh);
      double dedup = perTriangle("dedup", shape, size, mesh);
      if (std::isnan(first))
        first = builder;
      double peak = withMemory ? double(PeakBytes(shape, size)) : NAN;
      double final = double(mesh.FinalListBytes());
      std::printf(
          "%-8s %9u | %7.1f %7.1f %7.1f %7.1f %7.1f | %7.2f %7.2f %7.3f %7.2f | %7.1f %7.1f | %7.0f %8.0f "
          "%8.2f\n",
          shape, mesh.triangleCount, builder, limit, meshopt, ordered, dedup, dedup / meshopt,
          builder / (limit + meshopt), builder / ordered, builder / first, faults("builder", shape, size),
          faults("limit", shape, size) + faults("meshopt", shape, size), peak / 1048576.0, final / 1048576.0,
          peak / final);
    }
  }
  for (const std::string& name : reporter.failed)
    std::printf("FAILED: %s\n", name.c_str());
}

using Contender = void (*)(benchmark::State&, const std::string&);

// Each object size with all its contenders in a row, so that they meet the machine in one state.
void RegisterAll(std::size_t mapLimit) {
  const std::pair<const char*, Contender> contenders[] = {{"builder", &BuilderRun},
                                                          {"limit", &LimitRun},
                                                          {"meshopt", &MeshoptRun},
                                                          {"stdmap", &OrderedMapRun},
                                                          {"dedup", &DedupRun}};
  for (const char* shape : {"grid", "distinct"}) {
    for (std::size_t size : kSizes) {
      for (const auto& contender : contenders) {
        bool orderedMap = contender.second == &OrderedMapRun;
        if (orderedMap && size > mapLimit)
          continue;
        std::string shapeName = shape;
        Contender run = contender.second;
        benchmark::internal::Benchmark* benchmark = benchmark::RegisterBenchmark(
            (std::string(contender.first) + "/" + shape).c_str(),
            [run, shapeName](benchmark::State& state) { run(state, shapeName); });
        benchmark->Arg(static_cast<std::int64_t>(size))->UseManualTime()->Unit(benchmark::kMillisecond);
        // Each iteration is a whole object: few of them for the large ones, and the median of
        // the repetitions. The ordered map on distinct values is slow enough to run once.
        std::int64_t iterations = size <= 10000 ? 100 : size <= 100000 ? 10 : size <= 1000000 ? 2 : 1;
        int repetitions = size <= 1000000 ? 7 : 3;
        if (orderedMap && std::string(shape) == "distinct" && size >= 1000000) {
          iterations = 1;
          repetitions = size >= 10000000 ? 1 : 3;
        }
        benchmark->Iterations(iterations)->Repetitions(repetitions)->ReportAggregatesOnly(true);
      }
    }
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  // glibc adapts its mmap and trim thresholds to what was freed before, so that whether a large
  // buffer comes back fresh (to be touched page by page) or recycled depends on what ran earlier.
  // Fixed thresholds make every large buffer fresh, for every contender alike, as the first
  // object of its size in a process is.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);

  // Own options: --no_memory skips the peak measurement; --map_limit=N bounds the std::map runs;
  // --measure_peak=SHAPE:SIZE (used by the program itself) prints one peak and ends.
  bool withMemory = true;
  std::size_t mapLimit = 10000000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_memory") == 0) {
      withMemory = false;
    } else if (std::strncmp(argv[i], "--map_limit=", 12) == 0) {
      mapLimit = std::strtoull(argv[i] + 12, nullptr, 10);
    } else if (std::strncmp(argv[i], "--measure_peak=", 15) == 0) {
      std::string request = argv[i] + 15;
      std::string shape = request.substr(0, request.find(':'));
      std::size_t size = std::strtoull(request.c_str() + shape.size() + 1, nullptr, 10);
      std::printf("%zu\n", bench::MeasurePeakHere(bench::StreamsOf(shape, size).mesh));
      return 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  bench::RegisterAll(mapLimit);
  bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::PrintTable(reporter, withMemory);
  benchmark::Shutdown();
  return reporter.failed.empty() ? 0 : 1;
}
