/*
 * Start creates the synchroniser and hands the library the static callbacks; Synchronize then
 * parks pointers to the scene, changes, request and report in members and starts the exchange. The
 * callbacks find the session through current_: OnConnected describes the scene and reports the
 * changes, OnCreateGeometry builds one object per request, and Message picks facts for the report
 * out of the library's log text. The parked pointers are cleared before Synchronize returns, so a
 * non-null report_ means that a run is under way. Start must have succeeded before Synchronize is
 * called.
 */
#include "session.h"

#include "senderimages.h"

#include "hosttext.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace hostsim {

Session* Session::current_ = nullptr;

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  // With a start position of 0, rfind can only match at the very beginning, so the rest of the
  // text is not searched.
  return text.rfind(prefix, 0) == 0;
}
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

const char* SyncModeName(int syncMode) {
  static const char* const kNames[] = {"SYNCMODE_NONE", "SYNCMODE_NEW_DOCUMENT", "SYNCMODE_FULL_UPDATE",
                                       "SYNCMODE_UPDATE"};
  return syncMode >= 0 && syncMode < 4 ? kNames[syncMode] : "SYNCMODE_INVALID";
}

std::string ResultText(int result) {
  switch (result) {
    case RAZUZOZEDERAD_RESULT_SUCCESS:
      return "success";
    case RAZUZOZEDERAD_RESULT_FAILURE:
      return "failure";
    case RAZUZOZEDERAD_RESULT_CANCELLED:
      return "cancelled";
    case RAZUZOZEDERAD_RESULT_TIMED_OUT:
      return "the receiver did not answer in time";
    case RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR:
      return "the receiver's answer was not understood";
    case RAZUZOZEDERAD_RESULT_REFUSED:
      return "the receiver refused the exchange";
    case RAZUZOZEDERAD_RESULT_UNREACHABLE:
      return "the receiver could not be reached, or the connection broke";
    case RAZUZOZEDERAD_RESULT_BUSY:
      return "the receiver is busy with another exchange";
    default:
      // Every value without a case of its own gets this text, so a new result code needs a case
      // above to be told apart.
      return "stopped by the host";
  }
}

// The library's line that follows the connect message when the receiver said why it refused.
const char* const kReceiverCausePrefix = "CSynchronizer::Synchronize - The receiver refused the exchange: ";

// The number after "XChgErr=" is the index into kTexts, so the order of the entries matters:
// "XChgErr=3, ..." gives "nothing listens at that host and port". A number outside 0 to 11 gives
// an empty string.
std::string SenderErrorText(const std::string& connectMessage, const std::string& receiverCause) {
  static const char* const kTexts[] = {
      "no error",
      "cancelled",
      "the host name does not resolve",
      "nothing listens at that host and port",
      "the receiver serves another exchange",
      "the connection was not made in time",
      "the receiver did not answer in time",
      "the connection closed or broke during the exchange",
      "the system's sockets failed",
      "the receiver's answer was malformed or of another version",
      "the receiver answered with an error of its own",
      "the library called the sender out of order",
  };
  const std::size_t at = connectMessage.find("XChgErr=");
  if (at == std::string::npos)
    return std::string();
  // The 8 skips "XChgErr=" itself; strtol then stops at the first character that is not a digit,
  // such as the comma after the number.
  const long error = std::strtol(connectMessage.c_str() + at + 8, nullptr, 10);
  if (error < 0 || error >= static_cast<long>(sizeof kTexts / sizeof kTexts[0]))
    return std::string();
  // A receiver's error comes with its cause ("receiver: no room ...") on the library's next line.
  if (error == 10 && !receiverCause.empty())
    return kTexts[error] + (": " + receiverCause);
  return kTexts[error];
}

// Only one Session may exist at a time: a second one would take the callbacks over from the first,
// and destroying either clears current_ for both.
Session::Session(const LibraryApi& api, ProgressDisplay& progress, bool verbose)
    : api_(api), progress_(progress), verbose_(verbose) {
  current_ = this;
}

Session::~Session() {
  if (sync_ != nullptr)
    api_.DeleteSynchronizer(sync_);
  // Cleared after the synchroniser is deleted, so that lines the library logs during the deletion
  // still reach the verbose display.
  current_ = nullptr;
}

bool Session::Start() {
  // The message callback goes in with the creation itself; with no report_ yet, messages that come
  // this early are only shown in verbose mode.
  sync_ = api_.CreateSynchronizer(&Session::OnMessage);
  if (sync_ == nullptr)
    return false;
  api_.SetUpCallback(sync_, &Session::OnConnected, &Session::OnCreateGeometry, &Session::OnSelect,
                     &Session::OnProgressStep, &Session::OnProgress);
  return true;
}

// The counters in `report` are added to and not reset here, so the caller passes a fresh RunReport
// for each run. The arguments are borrowed only until the call returns.
int Session::Synchronize(const Scene& scene, const SceneChanges& changes, const SyncRequest& request,
                         RunReport& report) {
  scene_ = &scene;
  changes_ = &changes;
  request_ = &request;
  report_ = &report;
  described_ = false;
  // Rebuilt for each run, as the indices belong to this scene's object list. BuildGeometry looks
  // GUIDs up in upper case, so the scene's GUIDs have to be upper case too; of two objects with
  // the same GUID the later one wins.
  objectsByGuid_.clear();
  for (std::size_t i = 0; i < scene.objects.size(); ++i)
    objectsByGuid_[scene.objects[i].guid] = i;

  const U16String documentPath = ToU16(scene.documentPath);
  const char* host = request.host.empty() ? nullptr : request.host.c_str();
  const auto setUp = [&](int merge) {
    api_.InitSyncData(sync_, documentPath.c_str(), request.documentGuid.c_str(), scene.documentTime, merge, 1,
                      0, 1.0, host);
  };
  // The set-up before this one, replayed: a merge value of 0 is what a new synchroniser assumes.
  if (request.previousMerge > 0)
    setUp(request.previousMerge);
  setUp(request.merge);

  // Made before the exchange so that the sender's lines are caught from its start, and local so
  // that each run collects only its own lines.
  SenderImages images;
  report.result = api_.Synchronize(sync_);
  progress_.Finish();
  QuenlixStandinImageReport imageReport{};
  // The library reports on its last scene, so without the sendSceneCalled test a run that ended
  // earlier could take over figures that are not its own.
  if (report.sendSceneCalled && images.Report(imageReport)) {
    report.imagesReported = true;
    report.imagesNamed = imageReport.named;
    report.imagesHeld = imageReport.held;
    report.imagesSent = imageReport.sent;
    report.imagesLeftOut = imageReport.leftOut;
    report.imageBytesSent = imageReport.sentBytes;
  }
  report.imageLines = images.Lines();

  // From here on the callbacks that test report_ do nothing for the run, so a late call cannot
  // reach the caller's objects after they are gone.
  scene_ = nullptr;
  changes_ = nullptr;
  request_ = nullptr;
  report_ = nullptr;
  return report.result;
}

// Sorts one library message into the report by its wording; the first matching branch wins, so the
// texts must stay exactly as the library writes them. Outside a run the message is only shown, and
// only in verbose mode. The mutex covers both the report and the display.
void Session::Message(const std::string& text) {
  std::lock_guard<std::mutex> lock(messageMutex_);
  if (report_ != nullptr) {
    RunReport& report = *report_;
    ++report.messages;
    if (Contains(text, "Can't connect to Kelvane") && report.connectError.empty()) {
      // The library hands this message over alone first, then inside its log line.
      report.connectError = text;
    } else if (StartsWith(text, kReceiverCausePrefix) && report.receiverCause.empty()) {
      // Keeps only what follows the prefix, "no room" for example, which SenderErrorText later
      // appends to its own text. The first cause of a run is kept.
      report.receiverCause = text.substr(std::strlen(kReceiverCausePrefix));
    } else if (Contains(text, "Caught exception") || Contains(text, "Caught unknown exception")) {
      // A CSyncProblem caught by RaZuzozEderad_Synchronize is left out of libraryErrors; other
      // caught exceptions are listed.
      if (!StartsWith(text, "RaZuzozEderad_Synchronize - Caught exception \"CSyncProblem"))
        report.libraryErrors.push_back(text);
    } else if (StartsWith(text, "CMaterial::SetTexture - Can")) {
      std::string line = text;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
      report.textureCopyFailures.push_back(line);
    } else if (Contains(text, "SendScene returned true")) {
      report.sendSceneCalled = report.sendSceneOk = true;
    } else if (Contains(text, "SendScene returned false")) {
      report.sendSceneCalled = true;
    } else if (StartsWith(text, "CSynchronizer::CollectGeometry ") && Contains(text, " node removed")) {
      // The count stands directly after the prefix: "CSynchronizer::CollectGeometry 3 node
      // removed" gives 3. SentNodes subtracts it from the nodes described.
      report.nodesRemoved =
          std::strtol(text.c_str() + std::strlen("CSynchronizer::CollectGeometry "), nullptr, 10);
    } else if (StartsWith(text, "QueryGuids summary:")) {
      const std::size_t skip = text.find(" Skip=");
      // The 6 is the length of " Skip=", so " Skip=12" gives 12. A later summary replaces the
      // earlier value.
      if (skip != std::string::npos)
        report.nodesSkipped = std::strtol(text.c_str() + skip + 6, nullptr, 10);
    }
  }
  if (verbose_) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    progress_.Message("  | " + line);
  }
}

void Session::OnMessage(const RaZuzozEderad_U16* text) {
  if (current_ != nullptr)
    current_->Message(FromU16(text));
}

int Session::OnConnected(int syncMode) {
  Session* self = current_;
  if (self == nullptr || self->report_ == nullptr)
    return 1;
  // Noted before the cancel test, so the report shows how far a cancelled run came.
  self->report_->syncMode = syncMode;
  if (CancelRequested())
    return RAZUZOZEDERAD_RESULT_CANCELLED;
  // The scene comes first, so the objects that a full update reports as modified have already been
  // handed over as nodes.
  self->DescribeScene();
  self->ReportChanges(syncMode);
  return 0;
}

int Session::OnSelect(int /*syncMode*/) {
  return CancelRequested() ? RAZUZOZEDERAD_RESULT_CANCELLED : 0;
}

int Session::OnCreateGeometry(const char* objectGuid) {
  Session* self = current_;
  if (self == nullptr || self->report_ == nullptr)
    return 1;
  if (CancelRequested())
    return RAZUZOZEDERAD_RESULT_CANCELLED;
  // A null GUID becomes an empty string, since building a std::string from a null pointer is
  // undefined; BuildGeometry then looks it up like any other.
  return self->BuildGeometry(objectGuid != nullptr ? objectGuid : "");
}

void Session::OnProgressStep(const char* stepName, int /*zero1*/, int positions, int /*zero2*/) {
  if (current_ != nullptr)
    current_->progress_.BeginStep(stepName != nullptr ? stepName : "?", positions);
}

// Touches only the progress display and the cancel request, not the run's report, because this
// call may come from the sender's thread. It answers a cancel with 1, where the other callbacks
// return the cancelled result.
int Session::OnProgress(int /*zero*/, int position) {
  if (current_ != nullptr)
    current_->progress_.Update(position);
  return CancelRequested() ? 1 : 0;
}

void Session::DescribeScene() {
  // The exchange calls ConnectedCB once per run; the scene is complete after the first call.
  if (described_)
    return;
  described_ = true;
  const Scene& scene = *scene_;
  RunReport& report = *report_;

  // Holds the node of each layer by its index. A parent has to stand before its children in
  // scene.layers; otherwise its entry is still null when the child is created. A negative parent
  // index marks a top layer, which gets a null node and kNullGuid.
  std::vector<void*> layerNodes(scene.layers.size(), nullptr);
  for (std::size_t i = 0; i < scene.layers.size(); ++i) {
    const Layer& layer = scene.layers[i];
    void* parentNode = layer.parent >= 0 ? layerNodes[layer.parent] : nullptr;
    const char* parentGuid = layer.parent >= 0 ? scene.layers[layer.parent].guid.c_str() : kNullGuid;
    const std::string collapseKey = scene.LayerPath(static_cast<int>(i));
    layerNodes[i] = api_.CreateHierarchyNode(sync_, parentNode, parentGuid, ToU16(layer.name).c_str(),
                                             layer.guid.c_str(), layer.time, collapseKey.c_str());
    if (layerNodes[i] != nullptr)
      ++report.layers;
  }

  for (const Material& material : scene.materials) {
    void* handle = api_.Material_New(sync_, ToU16(material.name).c_str(), material.id, material.guid.c_str(),
                                     material.time);
    // A material without a handle is neither counted nor given values or textures, and the
    // remaining ones still follow.
    if (handle == nullptr)
      continue;
    ++report.materials;
    api_.Material_SetValues(handle, static_cast<std::int32_t>(material.diffuse),
                            static_cast<std::int32_t>(material.ambient),
                            static_cast<std::int32_t>(material.specular), material.reflection,
                            material.refraction, material.transparency);
    if (!material.texturePath.empty()) {
      // A diffuse map (type 1), repeated in both directions, in the object's UVs, placed by its matrix.
      api_.Material_SetTextures(handle, ToU16(material.texturePath).c_str(), RAZUZOZEDERAD_TEXTURE_DIFFUSE, 1,
                                1, 0, 0, material.textureMatrix.data());
      ++report.textures;
    }
    if (!material.substituteKey.empty()) {
      // The GUID depends only on the key text, so materials with the same substituteKey name the
      // same substitute.
      const std::string substitute = GuidFromKey("substitute:" + material.substituteKey);
      api_.Material_SetSubstitution(handle, substitute.c_str(), material.substituteModulate ? 1 : 0,
                                    static_cast<std::int32_t>(material.substituteColour));
    }
  }

  // Objects first, instances after them: an instance needs the node it shows to be registered.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Object& object : scene.objects) {
      // Pass 0 takes the ordinary objects and pass 1 the instances: a list of A, instance of A, B
      // is sent as A, B, instance of A.
      if (object.IsInstance() != (pass == 1))
        continue;
      const char* layerGuid = scene.layers[object.layer].guid.c_str();
      const char* sourceGuid =
          object.IsInstance() ? scene.objects[object.instanceOf].guid.c_str() : kNullGuid;
      api_.CreateDataNode(sync_, object.guid.c_str(), layerGuid, sourceGuid, object.time, 0);
      api_.SetDataNode(sync_, object.guid.c_str(), ToU16(object.name).c_str(), 0,
                       ToU16(scene.LayerPath(object.layer)).c_str(), 0);
      // An instance gets its matrix here; an ordinary object's matrix goes along with its geometry
      // in BuildGeometry.
      if (object.IsInstance()) {
        api_.SetInstance(sync_, object.guid.c_str(), sourceGuid, object.matrix.data());
        ++report.instances;
      } else {
        ++report.objects;
      }
    }
  }

  if (scene.hasView) {
    api_.SetupView(sync_, ToU16(scene.view.name).c_str(), scene.view.guid.c_str(), scene.view.matrix.data(),
                   scene.view.time);
    ++report.cameras;
  }
}

// Counts reports, not real changes: a full update of five objects with one entry in `modified`
// gives modifiedReported 5, instances included.
void Session::ReportChanges(int syncMode) {
  RunReport& report = *report_;
  // A full update asks for everything again: every object counts as modified.
  if (syncMode == RAZUZOZEDERAD_SYNCMODE_FULL_UPDATE) {
    for (const Object& object : scene_->objects) {
      api_.AddModified(sync_, object.guid.c_str());
      ++report.modifiedReported;
    }
  } else {
    for (const std::string& guid : changes_->modified) {
      api_.AddModified(sync_, guid.c_str());
      ++report.modifiedReported;
    }
  }
  // Sent in every mode, since deleted objects are no longer in the scene and the full-update loop
  // cannot name them.
  for (const std::string& guid : changes_->deleted) {
    api_.AddDeleted(sync_, guid.c_str());
    ++report.deletedReported;
  }
}

// Returns 0 even when nothing was built: unknown GUIDs, instances and builder failures are counted
// in the report instead, so one bad object does not turn into an error code. Only a cancel returns
// something else.
int Session::BuildGeometry(const std::string& guidText) {
  RunReport& report = *report_;
  const auto found = objectsByGuid_.find(UpperCase(guidText));
  if (found == objectsByGuid_.end()) {
    ++report.unknownRequests;
    report.requested.push_back(guidText);
    progress_.Message("hostsim: the library asked for " + guidText + ", which the scene does not hold");
    return 0;
  }
  const Object& object = scene_->objects[found->second];
  // Entered before the delay, so a request cancelled while waiting is still listed.
  report.requested.push_back(object.name);
  // A slow host: the time goes by in small slices so that Ctrl-C is answered promptly.
  for (int waited = 0; waited < request_->geometryDelayMs; waited += 10) {
    if (CancelRequested())
      return RAZUZOZEDERAD_RESULT_CANCELLED;
    // The delay is rounded up to whole slices: 25 ms runs the loop for 0, 10 and 20, so it sleeps
    // at least 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (object.IsInstance()) {
    // An instance shows another node's geometry; it has none of its own to give.
    ++report.instanceRequests;
    return 0;
  }

  // The GUID goes back in the library's own spelling, not the upper-case form used for the
  // look-up. From here to ObjectBuilder_Delete there must be no early return, or the builder
  // leaks.
  void* builder = api_.ObjectBuilder_New(sync_, guidText.c_str(), object.matrix.data());
  if (builder == nullptr) {
    ++report.buildFailures;
    return 0;
  }
  for (const Mesh& mesh : object.meshes) {
    const auto nbVertices = static_cast<std::uint32_t>(mesh.vertices.size());
    const auto nbFaces = static_cast<std::uint32_t>(mesh.faces.size());
    // The counts announced here must match the calls that follow. A mesh with 4 vertices, 2 faces,
    // 4 normals and no UVs announces 4, 2, 0, 4. A mesh that has normals needs one for each
    // vertex.
    api_.ObjectBuilder_StartMesh(builder, nbVertices, nbFaces, mesh.uvFaces.empty() ? 0 : nbFaces,
                                 mesh.normals.empty() ? 0 : nbVertices);
    for (const Vector3& v : mesh.vertices)
      api_.ObjectBuilder_AddVertice(builder, v[0], v[1], v[2]);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      const Mesh::Face& face = mesh.faces[f];
      api_.ObjectBuilder_AddFace(builder, face.v0, face.v1, face.v2, face.materialId,
                                 object.backMaterials ? face.materialId : RAZUZOZEDERAD_NO_BACK_MATERIAL);
      if (!mesh.uvFaces.empty()) {
        // UV faces run parallel to the faces, so a mesh that has them needs one for each face.
        const Mesh::UVFace& uv = mesh.uvFaces[f];
        api_.ObjectBuilder_AddUVFace(builder, uv.u0, uv.v0, uv.u1, uv.v1, uv.u2, uv.v2);
      }
    }
    for (const Vector3& n : mesh.normals)
      api_.ObjectBuilder_AddNormal(builder, n[0], n[1], n[2]);
    ++report.builtMeshes;
  }
  // Vertices and triangles count only once the builder finishes with success; builtMeshes has
  // already grown by then, so after a failure it can include meshes of an object that was not
  // built.
  if (api_.ObjectBuilder_Finish(builder, object.twoSided ? 1 : 0) == RAZUZOZEDERAD_RESULT_SUCCESS) {
    ++report.builtObjects;
    report.builtVertices += object.VertexCount();
    report.builtTriangles += object.TriangleCount();
  } else {
    ++report.buildFailures;
  }
  api_.ObjectBuilder_Delete(builder);
  return 0;
}

}  // namespace hostsim
