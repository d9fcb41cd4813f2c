// One synchronisation as the plug-in runs it: a synchroniser with a message callback, the five
// callbacks, the sync set-up, the scene described from ConnectedCB, geometry built per request
// from CreateGeometryCB, and the exchange.
//
// The library calls back through plain function pointers without a user pointer, so the one
// Session that is running is reached through a static pointer. Every callback but ProgressCB runs
// on the thread that called Synchronize; ProgressCB may also run on the sender's thread.
#ifndef HOSTSIM_SESSION_H
#define HOSTSIM_SESSION_H

#include "console.h"
#include "hostlibrary.h"
#include "hostscene.h"
#include "hoststate.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hostsim {

struct SyncRequest {
  std::string documentGuid;
  int merge = 0;
  // The merge value of the set-up before this one, in the plug-in's session; -1 when unknown.
  // The library compares the merge value with the previous set-up's, and a new process has had
  // none, so hostsim replays that set-up first.
  int previousMerge = -1;
  std::string host;  // empty: the library's default
  int geometryDelayMs = 0;
};

struct RunReport {
  int result = 1;
  int syncMode = -1;  // as ConnectedCB received it; -1 when the exchange got no further
  // Described.
  std::size_t layers = 0, objects = 0, instances = 0, materials = 0, textures = 0, cameras = 0;
  std::size_t modifiedReported = 0, deletedReported = 0;
  // Asked for and built.
  std::vector<std::string> requested;  // names (or GUIDs unknown to the scene), in request order
  std::size_t unknownRequests = 0, instanceRequests = 0;
  std::size_t builtObjects = 0, builtMeshes = 0, builtVertices = 0, builtTriangles = 0, buildFailures = 0;
  // What the library said about it.
  bool sendSceneCalled = false, sendSceneOk = false;
  // Nodes the library dropped from the scene: skipped by the receiver ("QueryGuids summary: ...
  // Skip=%u") and left without geometry ("CollectGeometry %lu node removed").
  long nodesSkipped = 0;
  long nodesRemoved = 0;
  // The library's copies of texture files that failed ("CMaterial::SetTexture - Can't ...").
  std::vector<std::string> textureCopyFailures;
  // What the sync-data library did with the maps' images, when it says (senderimages.h).
  bool imagesReported = false;
  std::size_t imagesNamed = 0, imagesHeld = 0, imagesSent = 0, imagesLeftOut = 0;
  unsigned long long imageBytesSent = 0;
  std::vector<std::string> imageLines;     // one per image left out, and why
  std::string connectError;                // the "Can't connect to ..." message
  std::string receiverCause;               // why the receiver refused, when it said so
  std::vector<std::string> libraryErrors;  // caught exceptions the exports logged
  std::size_t messages = 0;

  std::size_t DescribedNodes() const { return layers + objects + instances + cameras; }
  long SentNodes() const { return static_cast<long>(DescribedNodes()) - nodesSkipped - nodesRemoved; }
};

class Session {
 public:
  Session(const LibraryApi& api, ProgressDisplay& progress, bool verbose);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the synchroniser and installs the callbacks; false when the library gives none.
  bool Start();
  // One sync set-up and exchange of `scene`, reporting `changes` to the library; returns the
  // result of RaZuzozEderad_Synchronize.
  int Synchronize(const Scene& scene, const SceneChanges& changes, const SyncRequest& request,
                  RunReport& report);

 private:
  static void OnMessage(const RaZuzozEderad_U16* text);
  static int OnConnected(int syncMode);
  static int OnCreateGeometry(const char* objectGuid);
  static int OnSelect(int syncMode);
  static void OnProgressStep(const char* stepName, int zero1, int positions, int zero2);
  static int OnProgress(int zero, int position);

  void Message(const std::string& text);
  void DescribeScene();
  void ReportChanges(int syncMode);
  int BuildGeometry(const std::string& guid);

  static Session* current_;

  const LibraryApi& api_;
  ProgressDisplay& progress_;
  bool verbose_;
  void* sync_ = nullptr;

  // The run under way.
  const Scene* scene_ = nullptr;
  const SceneChanges* changes_ = nullptr;
  const SyncRequest* request_ = nullptr;
  RunReport* report_ = nullptr;
  std::map<std::string, std::size_t> objectsByGuid_;
  bool described_ = false;
  std::mutex messageMutex_;
};

// The name the library's log lines give a sync mode.
const char* SyncModeName(int syncMode);
// What a result of RaZuzozEderad_Synchronize means.
std::string ResultText(int result);
// What the sender error in a "Can't connect to ... (XChgErr=%d, ...)" message means, with the
// receiver's cause when the library names one after it; empty when the message names none.
std::string SenderErrorText(const std::string& connectMessage, const std::string& receiverCause);

}  // namespace hostsim

#endif  // HOSTSIM_SESSION_H
