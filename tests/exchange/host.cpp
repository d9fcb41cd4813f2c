#include "host.h"

#include <cctype>
#include <cstdlib>

namespace exchangetest {

namespace {
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kMoved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
const RaZuzozEderad_U16* W(const char16_t* text) {
  return reinterpret_cast<const RaZuzozEderad_U16*>(text);
}
}  // namespace

// The identifier the library derives from a GUID text: its 16 bytes in text order, read as two
// little-endian halves and added.
std::uint64_t IdOf(const char* guid) {
  std::uint8_t bytes[16] = {};
  int count = 0;
  for (const char* p = guid; *p != '\0' && count < 16; ++p) {
    if (*p == '-')
      continue;
    char pair[3] = {p[0], p[1], '\0'};
    bytes[count++] = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
    ++p;
  }
  std::uint64_t low = 0, high = 0;
  for (int i = 7; i >= 0; --i) {
    low = (low << 8) | bytes[i];
    high = (high << 8) | bytes[8 + i];
  }
  return low + high;
}

namespace {
// The host's messages as UTF-8.
std::string Utf8Of(const RaZuzozEderad_U16* text) {
  std::string out;
  for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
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
  host.messages.push_back(Utf8Of(text));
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
  BuildBox(builder, size);
  bool broken = !host.badFaceFor.empty() && Upper(guid) == Upper(host.badFaceFor.c_str());
  if (broken)
    RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 2, 4, 5, 0xFFFFFFFF);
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
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 5, 0xFFFFFFFF);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 2, 3, 5, 0xFFFFFFFF);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 1, 1);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 1, 0, 1);
  for (int i = 0; i < 4; ++i)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
}

void Host::Describe() {
  void* layer =
      RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid, W(u"Layer 01"), kLayer, 1, nullptr);
  (void)layer;
  for (const auto& object : document.objectTimes) {
    RaZuzozEderad_CreateDataNode(sync, object.first.c_str(), kLayer, kNullGuid, object.second, 0);
    RaZuzozEderad_SetDataNode(sync, object.first.c_str(), W(object.first == kBox ? u"Box" : u"Plate"), 0,
                              nullptr, 0);
  }
  if (document.withCopy) {
    RaZuzozEderad_CreateDataNode(sync, kCopy, kLayer, kBox, 1, 0);
    RaZuzozEderad_SetDataNode(sync, kCopy, W(u"Box copy"), 0, nullptr, 0);
    RaZuzozEderad_SetInstance(sync, kCopy, kBox, kMoved);
  }
  void* material = RaZuzozEderad_Material_New(sync, W(u"Red"), 5, kMaterial, 1);
  RaZuzozEderad_Material_SetValues(material, static_cast<int32_t>(0xFFFF0000u), 0, 0, 0.1, 0.2, 0.0);
  RaZuzozEderad_Material_SetSubstitution(material, kMaterial, 1, 0);
  RaZuzozEderad_SetupView(sync, W(u"Perspective"), kView, kMoved, document.viewTime);
}

}  // namespace exchangetest
