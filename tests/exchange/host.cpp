#include "host.h"

#include <cctype>

#include "support/hosttext.h"
#include "support/matrices.h"

namespace exchangetest {

namespace {
using rztest::HostText;
using rztest::kIdentity;
const auto& kMoved = rztest::kMovedAlongX;
}  // namespace

std::string Upper(const char* guid) {
  std::string text(guid);
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Host& Host::Get() {
  static Host host;
  return host;
}

void Host::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  document = HostDocument();
  document.objectTimes = {{kBox, 1}, {kPlate, 1}};
  connectedAnswer = 0;
  geometryAnswer = 0;
  cancelAtGeometry = -1;
  badFaceFor.clear();
  cancelAlways = false;
  cancelInStep.clear();
  steps.clear();
  geometryRequests.clear();
  progressPositions.clear();
  messages.clear();
  connectedMode = -1;
  selectMode = -1;
}

void Host::Install(void* handle) {
  sync = handle;
  RaZuzozEderad_SetUpCallback(sync, &Connected, &CreateGeometry, &Select, &ProgressStep, &Progress);
}

void Host::Message(const RaZuzozEderad_U16* text) {
  Host& host = Get();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.messages.push_back(rztest::Utf8(text));
}

int Host::Connected(int mode) {
  Host& host = Get();
  host.connectedMode = mode;
  host.Describe();
  return host.connectedAnswer;
}

int Host::Select(int mode) {
  Get().selectMode = mode;
  return 0;
}

int Host::CreateGeometry(const char* guid) {
  Host& host = Get();
  host.geometryRequests.push_back(guid);
  if (host.geometryAnswer != 0)
    return host.geometryAnswer;
  void* builder =
      RaZuzozEderad_ObjectBuilder_New(host.sync, guid, Upper(guid) == Upper(kPlate) ? kMoved : kIdentity);
  float size = static_cast<float>(host.document.objectTimes[Upper(guid) == Upper(kBox) ? kBox : kPlate]);
  if (Upper(guid) == Upper(kPlate) && host.document.plateCells != 0)
    BuildGrid(builder, host.document.plateCells);
  else
    BuildBox(builder, size);
  bool broken = !host.badFaceFor.empty() && Upper(guid) == Upper(host.badFaceFor.c_str());
  if (broken)
    RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 2, 4, 5, RAZUZOZEDERAD_NO_BACK_MATERIAL);
  int finished = RaZuzozEderad_ObjectBuilder_Finish(builder, 0);
  RaZuzozEderad_ObjectBuilder_Delete(builder);
  // A host that meets a broken object goes on with the others.
  return broken ? 0 : finished;
}

void Host::ProgressStep(const char* name, int, int positions, int) {
  Host& host = Get();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.steps.push_back(std::string(name) + " " + std::to_string(positions));
}

int Host::Progress(int, int position) {
  Host& host = Get();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.progressPositions.push_back(position);
  if (host.cancelAlways)
    return 1;
  if (!host.cancelInStep.empty() && !host.steps.empty() && host.steps.back().rfind(host.cancelInStep, 0) == 0)
    return 1;
  bool inGeometryStep = !host.steps.empty() && host.steps.back().rfind("HxNativeCreateGeometry", 0) == 0;
  return inGeometryStep && position == host.cancelAtGeometry ? 1 : 0;
}

// Two triangles of a square with UVs and normals; its size follows the object's time, so a
// modified object looks different.
void Host::BuildBox(void* builder, float size) {
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 2, 4);
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 0, 0, 0);
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, size, 0, 0);
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, size, size, 0);
  RaZuzozEderad_ObjectBuilder_AddVertice(builder, 0, size, 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 5, RAZUZOZEDERAD_NO_BACK_MATERIAL);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 2, 3, 5, RAZUZOZEDERAD_NO_BACK_MATERIAL);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 1, 1);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 1, 0, 1);
  for (int i = 0; i < 4; ++i)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
}

// A flat grid without UVs or normals: a large object that costs the host little.
void Host::BuildGrid(void* builder, std::uint32_t cells) {
  const std::uint32_t side = cells + 1;
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, side * side, 2 * cells * cells, 0, 0);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x)
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, static_cast<float>(x), static_cast<float>(y), 0);
  }
  for (std::uint32_t y = 0; y < cells; ++y) {
    for (std::uint32_t x = 0; x < cells; ++x) {
      std::uint32_t corner = y * side + x;
      RaZuzozEderad_ObjectBuilder_AddFace(builder, corner, corner + 1, corner + side + 1, 5,
                                          RAZUZOZEDERAD_NO_BACK_MATERIAL);
      RaZuzozEderad_ObjectBuilder_AddFace(builder, corner, corner + side + 1, corner + side, 5,
                                          RAZUZOZEDERAD_NO_BACK_MATERIAL);
    }
  }
}

void Host::Describe() {
  void* layer = RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid,
                                                  HostText(document.layerName.c_str()), kLayer, 1, nullptr);
  (void)layer;
  for (const auto& object : document.objectTimes) {
    RaZuzozEderad_CreateDataNode(sync, object.first.c_str(), kLayer, kNullGuid, object.second, 0);
    const std::u16string& name = object.first == kBox ? document.boxName : document.plateName;
    RaZuzozEderad_SetDataNode(sync, object.first.c_str(), HostText(name.c_str()), 0, nullptr, 0);
  }
  if (document.withCopy) {
    RaZuzozEderad_CreateDataNode(sync, kCopy, kLayer, kBox, 1, 0);
    RaZuzozEderad_SetDataNode(sync, kCopy, HostText(u"Box copy"), 0, nullptr, 0);
    RaZuzozEderad_SetInstance(sync, kCopy, kBox, kMoved);
  }
  void* material = RaZuzozEderad_Material_New(sync, HostText(u"Red"), 5, kMaterial, 1);
  RaZuzozEderad_Material_SetValues(material, static_cast<int32_t>(0xFFFF0000u), 0, 0, 0.1, 0.2, 0.0);
  RaZuzozEderad_Material_SetSubstitution(material, kMaterial, 1, 0);
  RaZuzozEderad_SetupView(sync, HostText(u"Perspective"), kView, kMoved, document.viewTime);
}

}  // namespace exchangetest
