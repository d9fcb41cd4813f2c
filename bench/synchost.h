// A host for the whole-synchronisation benchmark, as the plug-in is: it describes its document
// from ConnectedCB (a layer and one object node per object) and answers each geometry request
// by driving one object builder through the exports. Every object is the same mesh, so a scene
// of many objects costs only one set of streams.
#ifndef RZ_BENCH_SYNCHOST_H
#define RZ_BENCH_SYNCHOST_H

#include <chrono>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "meshstreams.h"

namespace bench {

class SyncHost {
 public:
  // The one host of the process: the library's callbacks are plain functions.
  static SyncHost& Get();

  // A document of `objects` objects, each `mesh`; a new document id every time.
  void NewDocument(const MeshStreams* mesh, std::size_t objects);
  // Runs InitSyncData and RaZuzozEderad_Synchronize on the receiver at 127.0.0.1; the result.
  int Synchronize();
  // Marks one object as changed for the next synchronisation.
  void Change(std::size_t object);
  // The library's mesh building alone: the nodes are made first (outside the time), then every
  // object is built through the exports; seconds.
  double BuildOnly();

  std::size_t GeometryRequests() const { return m_requests; }
  // Seconds of the last synchronisation by step, from the host's side: "HxNativeConnect" up to
  // ConnectedCB, "describe" the host's own work there, then each named progress step up to the
  // next one; "HxNativeSend" up to the receiver's answer that it stored the scene, and
  // "release and end" from there to the return.
  const std::vector<std::pair<std::string, double>>& Steps() const { return m_steps; }

 private:
  SyncHost();
  static int Connected(int mode);
  static int Select(int mode);
  static int CreateGeometry(const char* guid);
  static void ProgressStep(const char* name, int, int, int);
  static int Progress(int, int position);
  void Mark(const std::string& step);
  void InitSyncData();
  void DescribeNodes();
  void Build(std::size_t object);

  void* m_sync = nullptr;
  const MeshStreams* m_mesh = nullptr;
  std::vector<std::uint64_t> m_times;  // modified time per object
  // The objects' GUID texts, made with the document: a host holds its objects' ids already.
  std::vector<std::string> m_guids;
  std::vector<std::size_t> m_changed;
  std::string m_document;
  std::uint32_t m_documentSerial = 0;
  std::size_t m_requests = 0;
  std::vector<std::pair<std::string, double>> m_steps;
  std::string m_step;
  std::chrono::steady_clock::time_point m_stepStart;
};

// The GUID text of object `index` (upper case, as the host keeps them).
std::string ObjectGuid(std::size_t index);

}  // namespace bench

#endif  // RZ_BENCH_SYNCHOST_H
