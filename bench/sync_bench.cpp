// The whole synchronisation, from RaZuzozEderad_Synchronize to its return, against a receiver in
// a process of its own on a loopback address, and beside it in the same run its two anchors:
// the library's mesh building alone and a plain loopback TCP transfer of the scene's bytes.
// The last lines are one per target (bench/README.md).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "meshstreams.h"
#include "quenlix/syncdata_standin.h"
#include "rawtransfer.h"
#include "receiverchild.h"
#include "synchost.h"
#include "processmemory.h"
#include "gltfexport.h"

namespace {

using bench::MeshStreams;

// A scene is one mesh used for all its objects. With columns set, the mesh is columns by rows
// cells and `triangles` is not read.
struct Scene {
  const char* name;
  std::size_t objects;
  std::size_t columns;  // 0: a grid of `triangles` triangles
  std::size_t rows;
  std::size_t triangles;
};

const Scene kScenes[] = {
    {"1e4", 1, 0, 0, 10000},        {"1e6", 1, 0, 0, 1000000},      {"1e7", 1, 0, 0, 10000000},
    {"1000x1e3", 1000, 0, 0, 1000}, {"100000x20", 100000, 5, 2, 0}, {"5e7x1e5", 100000, 25, 10, 0},
};

const Scene& SceneNamed(const std::string& name) {
  for (const Scene& scene : kScenes) {
    if (name == scene.name)
      return scene;
  }
  std::abort();
}

// One set of streams at a time: the 10^7 grid alone is half a gigabyte.
const MeshStreams& MeshOf(const Scene& scene) {
  // The returned reference lasts until a call for another scene. SyncHost keeps a pointer to the
  // mesh, so NewDocument has to follow before the host is used again.
  static std::string current;
  static std::unique_ptr<MeshStreams> mesh;
  if (current != scene.name) {
    // Freed before the next set is built, so that two never exist together, and trimmed so that
    // the freed pages do not stay in the process's resident memory.
    mesh.reset();
    malloc_trim(0);
    mesh = std::make_unique<MeshStreams>(scene.columns != 0 ? bench::MakeGridOf(scene.columns, scene.rows)
                                                            : bench::MakeGrid(scene.triangles));
    current = scene.name;
  }
  return *mesh;
}

// What a glTF holds of the scene's meshes at the least: float32 positions, UVs and normals per
// glTF vertex and three uint32 indices a triangle. A grid's vertex carries one UV and one normal,
// so its glTF has one vertex per point: 32 bytes a point and 12 a triangle.
double GltfMinimumBytes(const Scene& scene, const MeshStreams& mesh) {
  return static_cast<double>(scene.objects) *
         (32.0 * static_cast<double>(mesh.vertexCount) + 12.0 * static_cast<double>(mesh.triangleCount));
}

std::size_t InputBytes(const MeshStreams& mesh) {
  return sizeof(float) * (mesh.vertices.size() + mesh.uvs.size() + mesh.normals.size()) +
         sizeof(std::uint32_t) * mesh.triangles.size();
}

// What the run measured, by "what/scene"; seconds, or bytes for the peaks.
std::map<std::string, std::vector<double>> results;
// Scenes whose synchronisation did not succeed, with what it answered.
std::map<std::string, std::string> failures;

// Returns -1 when nothing was recorded, a value no measurement takes, and the summary passes it on
// as "not measured". It sorts a copy; an even count averages the middle two, so 1, 2, 3, 10 give
// 2.5.
double Median(const std::string& key) {
  auto found = results.find(key);
  if (found == results.end() || found->second.empty())
    return -1.0;
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// For the process peaks, where the worst run counts and a median would hide it; -1 again means no
// value.
double Largest(const std::string& key) {
  auto found = results.find(key);
  if (found == results.end() || found->second.empty())
    return -1.0;
  return *std::max_element(found->second.begin(), found->second.end());
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The host's step times of each synchronisation of a scene, in the order they came.
std::map<std::string, std::vector<std::pair<std::string, std::vector<double>>>> steps;

// A vector of pairs and not a map, so that the steps print in the order they first came. A step
// name that occurs twice in one synchronisation adds two values, not their sum.
void NoteSteps(const std::string& scene, const bench::SyncHost& host) {
  auto& list = steps[scene];
  for (const auto& step : host.Steps()) {
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.first == step.first; });
    if (found == list.end())
      found = list.insert(list.end(), {step.first, {}});
    found->second.push_back(step.second);
  }
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n == 0 ? -1.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A new document, sent whole to a fresh receiver; the host's and the receiver's peaks with it.
void Sync(benchmark::State& state, const std::string& name) {
  const Scene& scene = SceneNamed(name);
  const MeshStreams& mesh = MeshOf(scene);
  bench::SyncHost& host = bench::SyncHost::Get();
  for (auto _ : state) {
    bench::ReceiverChild receiver;
    host.NewDocument(&mesh, scene.objects);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    auto start = std::chrono::steady_clock::now();
    int result = host.Synchronize();
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    double hostPeak = static_cast<double>(StatusBytes("VmHWM:"));
    bench::ReceiverPeak peak = receiver.Finish();
    // A failed run is measured all the same (its time is the time to the failure) and named in
    // the summary: a target over a failed synchronisation is never met.
    results["sync/" + name].push_back(seconds);
    NoteSteps(name, host);
    results["bytes/" + name] = {static_cast<double>(quenlix::standin::LastSceneBytes())};
    results["hostpeak/" + name].push_back(hostPeak);
    results["receiverpeak/" + name].push_back(static_cast<double>(peak.peakBytes));
    results["stored/" + name].push_back(static_cast<double>(peak.storedBytes));
    results["meshbytes/" + name] = {static_cast<double>(peak.meshBytes)};
    if (result != RAZUZOZEDERAD_RESULT_SUCCESS || host.GeometryRequests() != scene.objects) {
      failures[name] = "result " + std::to_string(result) + ", " + std::to_string(host.GeometryRequests()) +
                       " geometry requests";
      state.SkipWithError(failures[name].c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["wire_MB"] = Median("bytes/" + name) / 1e6;
  results["meshminimum/" + name] = {GltfMinimumBytes(scene, mesh)};
  state.counters["triangles"] = static_cast<double>(mesh.triangleCount * scene.objects);
}

// Needs no receiver: BuildOnly never calls RaZuzozEderad_Synchronize. The new document and the
// trim stay outside the time it returns.
void Build(benchmark::State& state, const std::string& name) {
  const Scene& scene = SceneNamed(name);
  const MeshStreams& mesh = MeshOf(scene);
  bench::SyncHost& host = bench::SyncHost::Get();
  for (auto _ : state) {
    host.NewDocument(&mesh, scene.objects);
    malloc_trim(0);
    double seconds = host.BuildOnly();
    state.SetIterationTime(seconds);
    results["build/" + name].push_back(seconds);
  }
}

void Raw(benchmark::State& state, const std::string& name) {
  // The size comes from Sync on the same scene, which must have run earlier in this process. When
  // a filter leaves it out, Median gives -1 and the benchmark is skipped.
  double bytes = Median("bytes/" + name);
  if (bytes <= 0) {
    state.SkipWithError("no synchronisation of this scene ran before");
    return;
  }
  for (auto _ : state) {
    double seconds = bench::RawTransferSeconds(static_cast<std::uint64_t>(bytes));
    state.SetIterationTime(seconds);
    results["raw/" + name].push_back(seconds);
  }
}

// One object of the 1,000 changed, after the whole document was sent once; and that full
// synchronisation of the same document, for the comparison.
void Incremental(benchmark::State& state, const std::string& name) {
  const Scene& scene = SceneNamed(name);
  const MeshStreams& mesh = MeshOf(scene);
  bench::SyncHost& host = bench::SyncHost::Get();
  bench::ReceiverChild receiver;
  host.NewDocument(&mesh, scene.objects);
  if (host.Synchronize() != RAZUZOZEDERAD_RESULT_SUCCESS) {
    state.SkipWithError("the first synchronisation failed");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    host.Change(next);
    next = (next + 37) % scene.objects;
    auto start = std::chrono::steady_clock::now();
    int result = host.Synchronize();
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (result != RAZUZOZEDERAD_RESULT_SUCCESS || host.GeometryRequests() != 1) {
      failures["1000x1e3"] = "incremental: result " + std::to_string(result) + ", " +
                             std::to_string(host.GeometryRequests()) + " geometry requests";
      state.SkipWithError(failures["1000x1e3"].c_str());
      return;
    }
    state.SetIterationTime(seconds);
    results["incremental/" + name].push_back(seconds);
    NoteSteps("incremental-" + name, host);
  }
  receiver.Finish();
}

// The send step against its anchors, each measured right beside it: an iteration is one raw
// transfer of the scene's bytes, the build alone and one whole synchronisation, in turn, so that
// whatever else the machine does falls on both sides of each ratio. Per iteration: the sync's
// HxNativeSend step / that iteration's raw transfer, and its HxNativeCreateGeometry step / that
// iteration's build.
void Interleaved(benchmark::State& state, const std::string& name) {
  const Scene& scene = SceneNamed(name);
  const MeshStreams& mesh = MeshOf(scene);
  bench::SyncHost& host = bench::SyncHost::Get();
  // The scene's byte count, for the raw transfer: from one synchronisation before the timed ones.
  {
    bench::ReceiverChild receiver;
    host.NewDocument(&mesh, scene.objects);
    if (host.Synchronize() != RAZUZOZEDERAD_RESULT_SUCCESS) {
      failures["send-" + name] = "the first synchronisation failed";
      state.SkipWithError(failures["send-" + name].c_str());
      return;
    }
    receiver.Finish();
  }
  const std::uint64_t bytes = quenlix::standin::LastSceneBytes();
  for (auto _ : state) {
    const double raw = bench::RawTransferSeconds(bytes);
    host.NewDocument(&mesh, scene.objects);
    malloc_trim(0);
    const double build = host.BuildOnly();
    bench::ReceiverChild receiver;
    host.NewDocument(&mesh, scene.objects);
    malloc_trim(0);
    const auto start = std::chrono::steady_clock::now();
    const int result = host.Synchronize();
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    receiver.Finish();
    if (result != RAZUZOZEDERAD_RESULT_SUCCESS) {
      failures["send-" + name] = "result " + std::to_string(result);
      state.SkipWithError(failures["send-" + name].c_str());
      return;
    }
    double send = -1.0, geometry = -1.0;
    for (const auto& step : host.Steps()) {
      if (step.first == "HxNativeSend")
        send = step.second;
      else if (step.first == "HxNativeCreateGeometry")
        geometry = step.second;
    }
    results["send-raw/" + name].push_back(raw);
    results["send-step/" + name].push_back(send);
    results["send-ratio/" + name].push_back(send / raw);
    results["geometry-ratio/" + name].push_back(geometry / build);
    NoteSteps("send-" + name, host);
    state.SetIterationTime(seconds);
  }
  state.counters["wire_MB"] = static_cast<double>(bytes) / 1e6;
}

void Register(const char* what, void (*run)(benchmark::State&, const std::string&), const char* scene,
              int iterations) {
  benchmark::RegisterBenchmark((std::string(what) + "/" + scene).c_str(), run, std::string(scene))
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void RegisterEdits();

void RegisterAll(bool large) {
  Register("sync", Sync, "1e4", 10);
  Register("build", Build, "1e4", 10);
  Register("raw", Raw, "1e4", 10);
  Register("sync", Sync, "1e6", 7);
  Register("build", Build, "1e6", 7);
  Register("raw", Raw, "1e6", 9);
  Register("sync", Sync, "1000x1e3", 2);
  Register("incremental", Incremental, "1000x1e3", 5);
  Register("sync", Sync, "100000x20", 5);
  Register("build", Build, "100000x20", 5);
  Register("raw", Raw, "100000x20", 9);
  Register("sync", Sync, "1e7", 2);
  Register("build", Build, "1e7", 2);
  Register("raw", Raw, "1e7", 3);
  Register("send", Interleaved, "1e7", 3);
  if (large)
    Register("sync", Sync, "5e7x1e5", 1);
  RegisterEdits();
}

void PrintTarget(const char* name, double ratio, double limit, const char* scene) {
  // A negative ratio means that a part was not measured, and counts as missed. Otherwise a ratio
  // equal to the limit still meets it, unless a failure is recorded for the scene.
  if (ratio < 0) {
    std::printf("target %s: not measured (<= %.2f) missed\n", name, limit);
    return;
  }
  bool met = ratio <= limit && failures.count(scene) == 0;
  std::printf("target %s: %.3f (<= %.2f) %s\n", name, ratio, limit, met ? "met" : "missed");
}

// The send step's ratio to the raw transfer beside it: the median of the iterations is the
// target's value; every iteration is shown, with the geometry step against its build.
void PrintSendTarget(const std::string& scene) {
  const auto ratios = results.find("send-ratio/" + scene);
  if (ratios != results.end()) {
    std::printf("send-%s per iteration (send s / raw s = ratio; geometry / build):", scene.c_str());
    for (std::size_t i = 0; i < ratios->second.size(); ++i) {
      std::printf("  %.3f/%.3f = %.2f; %.2f", results["send-step/" + scene][i],
                  results["send-raw/" + scene][i], ratios->second[i], results["geometry-ratio/" + scene][i]);
    }
    std::printf("\n");
  }
  PrintTarget(("send-" + scene).c_str(), Median("send-ratio/" + scene), 3.0, ("send-" + scene).c_str());
}

// Passes a missing value on as -1 and avoids dividing by zero.
double Ratio(double part, double whole) {
  return part < 0 || whole <= 0 ? -1.0 : part / whole;
}

// Both anchors are needed; one alone would make the sum too small and the ratio too large.
double AnchorSum(const std::string& scene) {
  double build = Median("build/" + scene), raw = Median("raw/" + scene);
  return build < 0 || raw < 0 ? -1.0 : build + raw;
}

// ---- Interactive use: an edit of a large document, and an exchange with nothing changed ----
//
// The 100,000-object document is sent once; then each timed exchange, 150 ms after the glTF of
// the one before appeared, either moves one object (a new time and AddModified, one geometry
// request) or changes nothing. What counts is what the
// unchanged objects cost on the way: the time inside RaZuzozEderad_Synchronize, the bytes on the
// wire per unchanged node, and the receiver's time from the end of the exchange to the glTF of
// the new state.

// The glTF the receiver writes for the one document in its data folder; empty while there is none.
std::string GltfIn(const std::string& dataFolder) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(dataFolder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::filesystem::path gltf = it->path() / "scene.gltf";
    if (std::filesystem::exists(gltf, error))
      return gltf.string();
  }
  return std::string();
}

std::uint32_t GltfGeneration(const std::string& path) {
  std::uint32_t generation = 0;
  return path.empty() || !receiver::GltfGenerationOf(path, generation) ? 0 : generation;
}

// Seconds until the glTF shows a later generation than `before`; -1 after 10 s.
double SecondsToGltfAfter(const std::string& dataFolder, std::uint32_t before) {
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    if (GltfGeneration(GltfIn(dataFolder)) > before)
      return Seconds(std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1.0;
}

// The processor time of the calling thread: the host's own work inside the export (its
// description calls included), without the time it waits for the receiver.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ExchangeOnKnownDocument(benchmark::State& state, const std::string& what, bool moveOne) {
  const Scene& scene = SceneNamed("100000x20");
  const MeshStreams& mesh = MeshOf(scene);
  bench::SyncHost& host = bench::SyncHost::Get();
  bench::ReceiverChild receiver;
  host.NewDocument(&mesh, scene.objects);
  if (host.Synchronize() != RAZUZOZEDERAD_RESULT_SUCCESS || SecondsToGltfAfter(receiver.Folder(), 0) < 0) {
    failures[what] = "the first synchronisation failed";
    state.SkipWithError(failures[what].c_str());
    return;
  }
  const std::size_t wanted = moveOne ? 1 : 0;
  const double unchanged = static_cast<double>(scene.objects - wanted);
  std::size_t next = 0;
  for (auto _ : state) {
    if (moveOne) {
      host.Change(next);
      next = (next + 7919) % scene.objects;
    }
    // The user looks at the result before the next edit: the receiver finishes what follows its
    // glTF (it holds the document until then) before the next exchange begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::uint32_t generation = GltfGeneration(GltfIn(receiver.Folder()));
    auto start = std::chrono::steady_clock::now();
    double cpuStart = ThreadCpuSeconds();
    int result = host.Synchronize();
    double cpu = ThreadCpuSeconds() - cpuStart;
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    double bytes = static_cast<double>(quenlix::standin::LastExchangeBytes());
    double gltf = SecondsToGltfAfter(receiver.Folder(), generation);
    if (result != RAZUZOZEDERAD_RESULT_SUCCESS || host.GeometryRequests() != wanted) {
      failures[what] = "result " + std::to_string(result) + ", " + std::to_string(host.GeometryRequests()) +
                       " geometry requests";
      state.SkipWithError(failures[what].c_str());
      return;
    }
    state.SetIterationTime(seconds);
    results[what + "/sync"].push_back(seconds);
    results[what + "/bytes"].push_back(bytes / unchanged);
    results[what + "/gltf"].push_back(gltf);
    results[what + "/hostcpu"].push_back(cpu / unchanged);
    NoteSteps(what, host);
  }
  receiver.Finish();
}

void Edit(benchmark::State& state, const std::string&) {
  ExchangeOnKnownDocument(state, "edit-1e5", true);
}

void Noop(benchmark::State& state, const std::string&) {
  ExchangeOnKnownDocument(state, "noop-1e5", false);
}

void RegisterEdits() {
  Register("edit", Edit, "1e5", 7);
  Register("noop", Noop, "1e5", 7);
}

void PrintEditTargets() {
  for (const char* what : {"edit-1e5", "noop-1e5"}) {
    std::string key = what;
    const std::vector<double>& gltfs = results[key + "/gltf"];
    bool gltfCame = !gltfs.empty() && *std::min_element(gltfs.begin(), gltfs.end()) >= 0;
    double sync = Median(key + "/sync"), gltf = gltfCame ? Median(key + "/gltf") : -1.0;
    std::printf(
        "%s: %.1f ms inside RaZuzozEderad_Synchronize, %.1f bytes per unchanged node, glTF %.1f ms after; "
        "the host's thread %.2f us of processor time per unchanged node\n",
        what, sync * 1e3, Median(key + "/bytes"), gltf * 1e3, Median(key + "/hostcpu") * 1e6);
    // A glTF that never came is a miss, however the other figures look.
    PrintTarget((key + "-sync").c_str(), sync < 0 ? -1.0 : sync * 1e3, 100.0, what);
    PrintTarget((key + "-bytes").c_str(), Median(key + "/bytes"), 40.0, what);
    PrintTarget((key + "-gltf").c_str(), gltf < 0 ? -1.0 : gltf * 1e3, 100.0, what);
  }
}

void PrintSummary() {
  std::printf(
      "\nscene        triangles | sync s  build s  raw s  sync/(b+r) | wire MB  B/tri | host peak MB "
      "rcv peak MB  stored MB\n");
  for (const Scene& scene : kScenes) {
    std::string n = scene.name;
    if (Median("sync/" + n) < 0)
      continue;
    double triangles = static_cast<double>(
        scene.objects * (scene.columns != 0 ? 2 * scene.columns * scene.rows : MeshOf(scene).triangleCount));
    std::printf("%-10s %11.0f | %6.3f  %7.3f  %5.3f  %10.2f | %7.1f %6.1f | %12.0f %11.0f %10.0f\n",
                n.c_str(), triangles, Median("sync/" + n), Median("build/" + n), Median("raw/" + n),
                Ratio(Median("sync/" + n), AnchorSum(n)), Median("bytes/" + n) / 1e6,
                Median("bytes/" + n) / triangles, Largest("hostpeak/" + n) / 1e6,
                Largest("receiverpeak/" + n) / 1e6, Median("stored/" + n) / 1e6);
  }
  if (Median("incremental/1000x1e3") >= 0) {
    std::printf("incremental (one object of 1000 changed): %.3f s, full %.3f s\n",
                Median("incremental/1000x1e3"), Median("sync/1000x1e3"));
  }
  std::printf("\nsteps, host side (median seconds):\n");
  for (const auto& scene : steps) {
    std::printf("%-20s", scene.first.c_str());
    for (const auto& step : scene.second)
      std::printf("  %s %.3f", step.first.c_str(), MedianOf(step.second));
    std::printf("\n");
  }
  // The host's own input and the finished object's lists at 10^7: what the host keeps anyway.
  double hostBase = -1.0;
  if (Median("sync/1e7") >= 0) {
    const MeshStreams& mesh = MeshOf(SceneNamed("1e7"));
    hostBase = static_cast<double>(mesh.FinalListBytes() + InputBytes(mesh));
    std::printf("1e7: host input %.0f MB, final lists %.0f MB\n", InputBytes(mesh) / 1e6,
                mesh.FinalListBytes() / 1e6);
  }
  std::printf("\n");
  for (const auto& failure : failures)
    std::printf("the synchronisation of %s failed: %s\n", failure.first.c_str(), failure.second.c_str());
  PrintTarget("sync-1e6", Ratio(Median("sync/1e6"), AnchorSum("1e6")), 1.5, "1e6");
  PrintTarget("sync-1e7", Ratio(Median("sync/1e7"), AnchorSum("1e7")), 1.5, "1e7");
  PrintTarget("objects-1e5", Ratio(Median("sync/100000x20"), AnchorSum("100000x20")), 2.0, "100000x20");
  PrintTarget("incremental", Ratio(Median("incremental/1000x1e3"), Median("sync/1000x1e3")), 0.05,
              "1000x1e3");
  PrintTarget("small-sync", Ratio(Median("sync/1e4"), 0.1), 0.1, "1e4");
  PrintTarget("receiver-rss", Ratio(Largest("receiverpeak/1e7"), Median("stored/1e7")), 1.5, "1e7");
  PrintTarget("host-rss", Ratio(Largest("hostpeak/1e7"), hostBase), 2.0, "1e7");
  // The meshes' bytes on the wire (before any compression) against what their glTF holds at the least.
  PrintTarget("mesh-bytes-1e6", Ratio(Median("meshbytes/1e6"), Median("meshminimum/1e6")), 1.5, "1e6");
  PrintTarget("mesh-bytes-100000x20", Ratio(Median("meshbytes/100000x20"), Median("meshminimum/100000x20")),
              1.5, "100000x20");
  PrintSendTarget("1e7");
  if (Median("sync/5e7x1e5") >= 0) {
    // The scene SDK holds every object's lists until the scene is released: that is the scene as
    // the host holds it, whatever form the wire and the receiver's store give it.
    const Scene& large = SceneNamed("5e7x1e5");
    const MeshStreams& mesh = MeshOf(large);
    double held = static_cast<double>(large.objects * mesh.FinalListBytes() + InputBytes(mesh));
    double hostPeak = Largest("hostpeak/5e7x1e5"), stored = Median("stored/5e7x1e5");
    std::printf(
        "5e7x1e5: %.1f s, scene %.0f MB on the wire, %.0f MB stored; peaks: host %.0f MB, receiver %.0f MB; "
        "the scene SDK's lists %.0f MB; host peak / stored scene %.2f\n",
        Median("sync/5e7x1e5"), Median("bytes/5e7x1e5") / 1e6, stored / 1e6, hostPeak / 1e6,
        Largest("receiverpeak/5e7x1e5") / 1e6, held / 1e6, Ratio(hostPeak, stored));
    PrintTarget("sync-5e7x1e5-receiver-rss", Ratio(Largest("receiverpeak/5e7x1e5"), stored), 0.3, "5e7x1e5");
    PrintTarget("sync-5e7x1e5-host-rss", Ratio(hostPeak, held), 1.6, "5e7x1e5");
  }
  PrintEditTargets();
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--receiver=", 11) == 0)
      return bench::RunReceiverChild(argv[i] + 11);
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
      for (int j = i; j + 1 < argc; ++j)
        argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  RegisterAll(large);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
