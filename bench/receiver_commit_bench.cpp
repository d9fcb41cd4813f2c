// The receiver's part of an edit and of an exchange with nothing changed, on a document of many
// objects of 20 triangles each: its commit (the document file) and the glTF written after it,
// without the wire. The document is committed and its glTF written once before the timing.
//   receiver_commit_bench   (about 40 s)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "documentfolder.h"
#include "gltfexport.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

// An object of 20 triangles: a strip over 12 points.
receiver::StoredNode Object(std::uint64_t id) {
  receiver::StoredNode node;
  node.id = id;
  node.modifiedTime = 1;
  node.name = "object " + std::to_string(id);
  node.kind = receiver::ObjectKind::kMesh;
  node.hasGeometry = true;
  for (std::uint32_t i = 0; i < 12; ++i)
    node.mesh.points.push_back(
        {static_cast<float>(i / 2), static_cast<float>(i % 2), static_cast<float>(id % 97)});
  for (std::uint32_t i = 0; i + 2 < 12; ++i) {
    rzwire::Face face;
    face.index[0] = i;
    face.index[1] = i + 1 + (i % 2);
    face.index[2] = i + 2 - (i % 2);
    face.materialId = 1;
    node.mesh.faces.push_back(face);
    node.mesh.faces.push_back(face);
  }
  rzwire::MatrixKey key;
  key.matrix[12] = static_cast<float>(id % 1000);
  key.matrix[13] = static_cast<float>(id / 1000);
  node.keys.push_back(key);
  return node;
}

// A stored document of that many objects, in a folder of its own.
struct CommittedDocument {
  explicit CommittedDocument(std::size_t objects)
      : folder(fs::temp_directory_path() / ("rz-commit-bench-" + std::to_string(objects))) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    document.documentId = 1;
    document.exchanges = 1;
    document.fileName = "bench.3dm";
    receiver::StoredMaterial material;
    material.id = 1;
    document.materials[1] = material;
    for (std::uint64_t id = 1; id <= objects; ++id)
      document.nodes[1000 + id] = Object(1000 + id);
    std::string problem;
    std::vector<std::string> notes;
    if (!receiver::CommitDocument(document, folder.u8string(), problem) ||
        !receiver::FinishCommit(document, folder.u8string(), notes, problem))
      std::fprintf(stderr, "the document could not be stored: %s\n", problem.c_str());
  }
  ~CommittedDocument() {
    std::error_code error;
    fs::remove_all(folder, error);
  }

  fs::path folder;
  receiver::StoredDocument document;
};

// The times of each case's iterations at 10^5 objects, in seconds, for the target lines.
std::map<std::string, std::vector<double>>& TimesAt1e5() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

// One commit and its glTF, timed by hand: the edit of one object's place (its node and its
// unchanged geometry sent again), or nothing changed. The mesh's bytes stay in the mesh file of
// the first commit: the scene's own file of a real exchange is not written here.
void Commit(benchmark::State& state, bool edit) {
  CommittedDocument stored(static_cast<std::size_t>(state.range(0)));
  std::uint64_t step = 0;
  double commitSeconds = 0;
  for (auto _ : state) {
    ++step;
    if (edit) {
      receiver::StoredNode& node = stored.document.nodes.at(1000 + 1 + step % stored.document.nodes.size());
      node.keys[0].matrix[14] += 1.0f;
      node.modifiedTime += 1;
      // Its geometry came again, the same, as a moved object's does.
      node.gltfBuffer.replaced = true;
    }
    ++stored.document.exchanges;
    std::string problem;
    std::vector<std::string> notes;
    const auto start = std::chrono::steady_clock::now();
    const bool committed = receiver::CommitDocument(stored.document, stored.folder.u8string(), problem);
    const auto middle = std::chrono::steady_clock::now();
    const bool written =
        committed && receiver::FinishCommit(stored.document, stored.folder.u8string(), notes, problem);
    const auto end = std::chrono::steady_clock::now();
    if (!written) {
      state.SkipWithError(problem.c_str());
      break;
    }
    commitSeconds += std::chrono::duration<double>(middle - start).count();
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    if (state.range(0) == 100000)
      TimesAt1e5()[edit ? "receiver-edit-1e5" : "receiver-noop-1e5"].push_back(seconds);
  }
  state.counters["commit_ms"] = benchmark::Counter(commitSeconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["gltf_bytes"] = static_cast<double>(fs::file_size(stored.folder / receiver::kGltfFileName));
  state.counters["document_bytes"] =
      static_cast<double>(fs::file_size(stored.folder / receiver::kDocumentFileName));
}

void CommitEdit(benchmark::State& state) {
  Commit(state, true);
}
void CommitNoChange(benchmark::State& state) {
  Commit(state, false);
}

BENCHMARK(CommitEdit)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(CommitNoChange)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

// The last lines are one per target: the median of the iterations against 100 ms.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& entry : TimesAt1e5()) {
    std::vector<double>& times = entry.second;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2] * 1e3;
    std::printf("target %s: %.1f ms (<= 100) %s\n", entry.first.c_str(), median,
                median <= 100 ? "met" : "missed");
  }
  return 0;
}
