/*
 * Plays the host application for the benchmarks, driving the RaZuzozEderad C API with a synthetic
 * document in which each object uses the same mesh. NewDocument must run before Synchronize or
 * BuildOnly. Synchronize hands control to the library, which calls back: Connected describes the
 * nodes, CreateGeometry builds a requested object, and the progress callbacks cut the elapsed time
 * into named steps. BuildOnly runs the same describing and building code without an exchange.
 */
#include "synchost.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "RaZuzozEderad.h"

namespace bench {

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr const char* kNullGuid = "00000000-0000-0000-0000-000000000000";
constexpr const char* kLayer = "1A000000-0000-0000-0000-000000000001";

// Only reinterprets the pointer and copies nothing, so the text must outlive its use; the callers
// here pass literals.
const RaZuzozEderad_U16* W(const char16_t* text) {
  return reinterpret_cast<const RaZuzozEderad_U16*>(text);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

// The first eight hex digits are index + 1, which CreateGeometry parses back: index 36 gives
// 00000025.
std::string ObjectGuid(std::size_t index) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-0000-0000-0000000000B0", static_cast<unsigned>(index + 1));
  return text;
}

// The callbacks carry no user pointer, so they reach their host through this one instance. None
// may run before the constructor returns, since Get() would then re-enter its own initialisation.
SyncHost& SyncHost::Get() {
  static SyncHost host;
  return host;
}

SyncHost::SyncHost() {
  m_sync = RaZuzozEderad_CreateSynchronizer(nullptr);
  RaZuzozEderad_SetUpCallback(m_sync, &Connected, &CreateGeometry, &Select, &ProgressStep, &Progress);
}

// Keeps the pointer, not a copy: mesh must stay alive until the next call replaces it. Object
// GUIDs repeat from document to document; the serial in the document's GUID tells them apart.
void SyncHost::NewDocument(const MeshStreams* mesh, std::size_t objects) {
  m_mesh = mesh;
  m_times.assign(objects, 1);
  m_guids.resize(objects);
  for (std::size_t i = 0; i < objects; ++i)
    m_guids[i] = ObjectGuid(i);
  m_changed.clear();
  char text[40];
  std::snprintf(text, sizeof text, "DD000000-0000-0000-0000-%012X",
                static_cast<unsigned>(++m_documentSerial));
  m_document = text;
}

void SyncHost::InitSyncData() {
  // The address has to match the one ReceiverChild listens on, kReceiverAddress by default.
  RaZuzozEderad_InitSyncData(m_sync, W(u"C:\\models\\bench.3dm"), m_document.c_str(), 7,
                             RAZUZOZEDERAD_MERGE_NONE, 1, 0, 1.0, "127.0.0.1");
}

int SyncHost::Synchronize() {
  InitSyncData();
  m_requests = 0;
  m_steps.clear();
  m_step.clear();
  int result = RaZuzozEderad_Synchronize(m_sync);
  // Closes the last step without opening another, so time between synchronisations is not counted.
  Mark("");
  return result;
}

// Ends the running step and starts the next at the same instant, leaving no gap between them. An
// empty name means that no step is running.
void SyncHost::Mark(const std::string& step) {
  auto now = std::chrono::steady_clock::now();
  if (!m_step.empty())
    m_steps.emplace_back(m_step, Seconds(now - m_stepStart));
  m_step = step;
  m_stepStart = now;
}

void SyncHost::ProgressStep(const char* name, int, int, int) {
  Get().Mark(name);
}

int SyncHost::Progress(int, int position) {
  // Position 100 of the send step: the receiver has stored the scene; what follows is the
  // release of the scene and the end of the exchange.
  SyncHost& host = Get();
  if (position == 100 && host.m_step == "HxNativeSend")
    host.Mark("release and end");
  return 0;
}

void SyncHost::Change(std::size_t object) {
  ++m_times[object];
  m_changed.push_back(object);
}

double SyncHost::BuildOnly() {
  InitSyncData();
  DescribeNodes();
  // Starts after the nodes are described, and stops before the release below, so only the building
  // is timed.
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < m_times.size(); ++i)
    Build(i);
  double seconds = Seconds(std::chrono::steady_clock::now() - start);
  InitSyncData();  // releases the scene just built
  return seconds;
}

void SyncHost::DescribeNodes() {
  RaZuzozEderad_CreateHierarchyNode(m_sync, nullptr, kNullGuid, W(u"Layer 01"), kLayer, 1, nullptr);
  // Every object is described in each exchange, changed or not; after one Change its time is 2
  // while the others stay at 1.
  for (std::size_t i = 0; i < m_times.size(); ++i) {
    const std::string& guid = m_guids[i];
    RaZuzozEderad_CreateDataNode(m_sync, guid.c_str(), kLayer, kNullGuid, m_times[i], 0);
    RaZuzozEderad_SetDataNode(m_sync, guid.c_str(), W(u"Object"), 0, nullptr, 0);
  }
  for (std::size_t i : m_changed)
    RaZuzozEderad_AddModified(m_sync, m_guids[i].c_str());
  // Each change is reported once; BuildOnly uses up pending changes too.
  m_changed.clear();
}

void SyncHost::Build(std::size_t object) {
  const MeshStreams& mesh = *m_mesh;
  void* builder = RaZuzozEderad_ObjectBuilder_New(m_sync, m_guids[object].c_str(), kIdentity);
  // The counts must agree with the loops below: one UV face per triangle (six floats, two per
  // corner) and one normal per vertex.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, mesh.vertexCount, mesh.triangleCount, mesh.triangleCount,
                                        mesh.vertexCount);
  const float* v = mesh.vertices.data();
  for (std::uint32_t i = 0; i < mesh.vertexCount; ++i, v += 3)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
  const std::uint32_t* t = mesh.triangles.data();
  for (std::uint32_t i = 0; i < mesh.triangleCount; ++i, t += 3)
    RaZuzozEderad_ObjectBuilder_AddFace(builder, t[0], t[1], t[2], 0, RAZUZOZEDERAD_NO_BACK_MATERIAL);
  const float* uv = mesh.uvs.data();
  for (std::uint32_t i = 0; i < mesh.triangleCount; ++i, uv += 6)
    RaZuzozEderad_ObjectBuilder_AddUVFace(builder, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]);
  const float* n = mesh.normals.data();
  for (std::uint32_t i = 0; i < mesh.vertexCount; ++i, n += 3)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, n[0], n[1], n[2]);
  if (RaZuzozEderad_ObjectBuilder_Finish(builder, 0) != RAZUZOZEDERAD_RESULT_SUCCESS) {
    std::fprintf(stderr, "sync_bench: finishing object %zu failed\n", object);
    std::exit(1);
  }
  RaZuzozEderad_ObjectBuilder_Delete(builder);
}

int SyncHost::Connected(int) {
  SyncHost& host = Get();
  host.Mark("describe");
  host.DescribeNodes();  // ends with the next step, "HxNativeSelect"
  return 0;
}

int SyncHost::Select(int) {
  return 0;
}

int SyncHost::CreateGeometry(const char* guid) {
  SyncHost& host = Get();
  ++host.m_requests;
  std::size_t serial = 0;
  // Relies on the GUID layout of ObjectGuid: 00000025 parses to 37, which is object 36.
  std::from_chars(guid, guid + 8, serial, 16);
  host.Build(serial - 1);
  return 0;
}

}  // namespace bench
