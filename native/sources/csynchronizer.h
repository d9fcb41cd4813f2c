// Hx4Rhino::CSynchronizer: the one object through which the host works. It owns the scene being
// built for the receiver, the registry from GUIDs to the scene's nodes, the lists of changed
// objects and the sender, and runs the exchange.
//
// Ownership: the sender lives from the first sync set-up to the synchroniser's end; the scene,
// the document record and the material handles from a sync set-up to the end of the next
// exchange (or the next set-up). The registry points into the scene and never outlives a node.
//
// Threads: everything runs on the host's thread, except that during an exchange the connect
// worker uses `sender` and the document record, and SenderProgressCB (on the sender's thread)
// reads `hostCallbacks.progress` and reads and sets `cancelRequested`.
//
// Where the members are defined, in the order of an exchange:
//   csynchronizer.cpp       creation, teardown, OutputText, FindNode, RemoveFromScene,
//                           RequireScene, ReleaseDocument, AdoptMaterial; the mode names and
//                           the matrix helpers
//   noderegistry.cpp        the registry itself (NodeRegistry: nodes by GUID, GUIDs by id)
//   syncsetup.cpp           InitSynchronization, IsConnectionReady
//   scenenodes.cpp          CreateHierarchyNode, CreateDataNode, SetDataNode, SetInstance
//   viewsetup.cpp           SetupView
//   changetracking.cpp      AddModified, AddDeleted, SendObjectsDeleted
//   exchange.cpp            Synchronize, ConnectAndWait, CallProgressStep
//   guidquery.cpp           QueryGroups, DoQueryGuids, FillGuidQuery
//   geometrycollection.cpp  CollectGeometry
//   senderprogress.cpp      SenderProgressCB (the sender's progress and the host's cancel)
//   autoendexchange.cpp     AutoEndExchange
//   syncproblem.cpp         CSyncProblem, SyncResultMeaning, ReportConnectError
#ifndef RAZUZOZEDERAD_CSYNCHRONIZER_H
#define RAZUZOZEDERAD_CSYNCHRONIZER_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "debugout.h"
#include "flathashmap.h"
#include "guid.h"
#include "noderegistry.h"
#include "quenlix/syncdata.h"
#include "sdkptr.h"

class CMaterial;

namespace Hx4Rhino {

using MessageCallback = RaZuzozEderad_MessageCallback;

// The results RaZuzozEderad_Synchronize gives of its own; a host callback's non-zero answer
// stops the run with that value unchanged.
enum SyncResult : int {
  kSyncDone = RAZUZOZEDERAD_RESULT_SUCCESS,
  kSyncFailed = RAZUZOZEDERAD_RESULT_FAILURE,       // any other failure, or a sender error from 11 up
  kSyncCancelled = RAZUZOZEDERAD_RESULT_CANCELLED,  // the host cancelled, or the sender did
  kSyncTimedOut = RAZUZOZEDERAD_RESULT_TIMED_OUT,   // connecting or a reply took too long
  kSyncProtocolError = RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR,  // the receiver's answer was malformed
  kSyncRefused = RAZUZOZEDERAD_RESULT_REFUSED,               // the receiver answered with an error
  kSyncUnreachable = RAZUZOZEDERAD_RESULT_UNREACHABLE,       // no connection: host not found, refused, lost
  kSyncBusy = RAZUZOZEDERAD_RESULT_BUSY,                     // the receiver serves another exchange
};

// What a result of RaZuzozEderad_Synchronize means, in words for the log; a value of none of the
// above is a host callback's own answer.
const char* SyncResultMeaning(int result);

// The stop reason of an exchange; its code is what RaZuzozEderad_Synchronize returns.
class CSyncProblem : public std::exception {
 public:
  explicit CSyncProblem(int code);
  const char* what() const noexcept override;

  std::string message;
  int code;
};

// Ends a begun exchange on every path. Filled by the connect worker once BeginExchange succeeds.
class AutoEndExchange {
 public:
  AutoEndExchange() = default;
  AutoEndExchange(const AutoEndExchange&) = delete;
  AutoEndExchange& operator=(const AutoEndExchange&) = delete;
  ~AutoEndExchange();

  void Hold(quenlix::SenderCallbacks* sender) { held = sender; }
  // Empties the guard and returns what it held.
  quenlix::SenderCallbacks* Release();
  bool IsEmpty() const { return held == nullptr; }

 private:
  quenlix::SenderCallbacks* held = nullptr;
};

// The five functions through which an exchange calls back into the host; null until the host
// installs them.
struct HostCallbacks {
  RaZuzozEderad_ConnectedCB connected = nullptr;
  RaZuzozEderad_CreateGeometryCB createGeometry = nullptr;
  RaZuzozEderad_SelectCB select = nullptr;
  RaZuzozEderad_ProgressStepCB progressStep = nullptr;
  RaZuzozEderad_ProgressCB progress = nullptr;
};

using SenderPtr = SdkPtr<quenlix::SenderCallbacks>;
// Makes the sender at a synchroniser's first sync set-up.
using SenderFactory = std::function<SenderPtr()>;
// The sync-data library's own sender, which talks to the receiver.
SenderPtr NewSender();

// Names of the modes in log lines.
const char* SyncModeName(int syncMode);
const char* CollapseModeName(int collapseMode);

// True when each diagonal element lies within [0.995, 1.005] and each other element within
// [-0.005, 0.005], bounds included, all widened to double.
bool IsIdentityMatrix(const quenlix::C4x4TMatrix<float>& matrix);
// Gives node a matrix key holding matrix.
void AddMatrixKey(quenlix::C3DSceneNode* node, const quenlix::C4x4TMatrix<float>& matrix);

// True when the node holds an object (its geometry, a group, a camera or an instance).
inline bool HasObject(const quenlix::C3DSceneNode* node) {
  return node->GetBaseObject(0) != nullptr;
}

// An instance is never placed at the scene's root: its record must name a parent.
inline void CheckInstanceParent(std::uint64_t parentId) {
  RZ_ASSERT(parentId != 0);
}

// True on a thread that is inside the host's message callback. A message is logged from the
// middle of any operation, so nothing of the library may be changed from there (the exports
// refuse it), and a message logged meanwhile is not passed to the host a second time.
bool InsideMessageCallback();

class CSynchronizer final : private DIZAdi::CDebugOut {
 public:
  // Creation with the one-time loading of the vendor libraries; null after a logged failure is
  // not possible here: failures throw and the export returns null. makeSender is called once, at
  // the first sync set-up; a stand-in sender comes in this way.
  static CSynchronizer* Create(MessageCallback messageCallback, SenderFactory makeSender = NewSender);
  ~CSynchronizer();
  CSynchronizer(const CSynchronizer&) = delete;
  CSynchronizer& operator=(const CSynchronizer&) = delete;

  // Hands a message to the host's message callback, in UTF-16.
  void OutputText(const char* text) override;
  DIZAdi::CDebugOut* AsDebugOut() { return this; }

  // ---- Host callbacks ----
  // Replaces all five. Not while an exchange runs: it calls them until it ends, on the sender's
  // thread too, and the assertion failure leaves the table as it was.
  void SetUpCallback(const HostCallbacks& callbacks) {
    RefuseWhileExchangeRuns();
    hostCallbacks = callbacks;
  }

  // ---- What the host may do from inside a running exchange ----
  // The host's callbacks run inside the exchange and may call exports. A call that would change
  // what the running exchange relies on raises the assertion failure and changes nothing.
  // Its callbacks, its set-up, the synchroniser itself and another run are the exchange's until
  // it ends: SetUpCallback, InitSyncData, Synchronize and DeleteSynchronizer.
  void RefuseWhileExchangeRuns() const { RZ_ASSERT(!exchangeRunning); }
  // While the sender works on its own (the connect worker with the sender and the document
  // record, SendScene with the scene), nothing may use the sender, the record, the scene or its
  // registry: the calls that build or read them from a ProgressCB at those moments.
  void RefuseWhileSenderWorks() const { RZ_ASSERT(!senderWorking.load()); }

  // ---- Registry ----
  // The entry of guid; std::out_of_range "invalid map<K, T> key" when there is none.
  NodeEntry& FindNode(const Guid& guid);
  // Takes node (and its subtree) out of the scene and deletes it, after ForgetSubtree.
  void RemoveFromScene(quenlix::C3DSceneNode* node);
  // The same for a node known to be registered under guid: a node with nothing below it, as
  // most are, leaves the registry without a look at the rest of it.
  void RemoveFromScene(quenlix::C3DSceneNode* node, const Guid& guid);
  // The current scene; the null-pointer failure when there is none.
  quenlix::C3DScene* RequireScene();
  // Every registered node by its GUID, in no particular order; the entries point into the
  // current scene.
  const NodeRegistry::NodesByGuid& NodesByGuid() const { return registry.Nodes(); }
  // The GUID registered last under each object id; kept from one exchange to the next set-up.
  const NodeRegistry::GuidsById& GuidsById() { return registry.Ids(); }
  // True when GuidsById names only the last of several GUIDs registered under id.
  bool IdShared(ObjectId id) { return registry.IdShared(id); }

  // ---- Sync set-up ----
  void InitSynchronization(const std::string& inFilePath, const Guid& documentGuid, std::int32_t merge,
                           bool fullUV, std::uint64_t documentTime, double scale, const std::string& host);
  bool IsConnectionReady() const;
  // What the current set-up holds; null or empty when there is none. The sender writes the
  // receiver's details (its texture folder) into the document record when an exchange begins.
  quenlix::C3DScene* Scene() const { return document.scene.get(); }
  quenlix::CSyncData* DocumentRecord() { return document.documentData.get(); }
  const quenlix::CSyncData* DocumentRecord() const { return document.documentData.get(); }
  const std::string& FilePath() const { return document.filePath; }
  const std::string& ReceiverHost() const { return receiverHost; }
  std::int32_t MergeMode() const { return mergeMode; }

  // ---- Change tracking ----
  void AddModified(const Guid& guid);
  void AddDeleted(const Guid& guid);
  const quenlix::CXArray<std::uint64_t>& ModifiedIds() const { return *modifiedIds; }
  const quenlix::CXArray<std::uint64_t>& DeletedIds() const { return *deletedIds; }

  // ---- Scene nodes ----
  quenlix::C3DSceneNode* CreateHierarchyNode(quenlix::C3DSceneNode* parentNode, const Guid& parentGuid,
                                             const std::string& name, const Guid& objectGuid,
                                             std::uint64_t time, const char* collapseKey);
  void CreateDataNode(const Guid& objectGuid, const Guid& parentGuid, const Guid& instanceGuid,
                      std::uint64_t time, bool runtimeFlag);
  void SetDataNode(const Guid& objectGuid, const quenlix::CXWString& name, bool optimise,
                   const std::string& collapseKey, std::uint64_t collapseNumber);
  void SetInstance(const Guid& objectGuid, const Guid& sourceGuid, const quenlix::C4x4TMatrix<float>& matrix);

  // ---- View ----
  void SetupView(const std::string& name, const Guid& viewGuid, const quenlix::C4x4TMatrix<float>& matrix,
                 std::uint64_t viewTime);
  // The view time of the last camera the receiver got, and of the camera in the current scene.
  std::uint64_t LastViewTime() const { return lastViewTime; }
  std::optional<std::uint64_t> SceneViewTime() const { return document.viewTime; }

  // ---- Materials: the synchroniser keeps the handles of its scene ----
  CMaterial* AdoptMaterial(std::unique_ptr<CMaterial> material);
  const std::vector<std::unique_ptr<CMaterial>>& Materials() const { return document.materials; }

  // ---- The exchange ----
  // Runs one exchange. Called again while one runs (from a host callback), and so are sync
  // set-up and destruction: the assertion failure, and the running exchange goes on untouched.
  bool Synchronize();
  bool IsExchangeRunning() const { return exchangeRunning; }
  // Reports the sender's error to the host and throws its CSyncProblem (not for error 0).
  void ReportConnectError();
  // The sender's progress callback; returns true to cancel. Runs on the sender's thread.
  static bool SenderProgressCB(quenlix::SenderCallbacks::ProgressEvent event, std::uint32_t value,
                               void* user);

 private:
  // What one sync set-up owns.
  struct SceneDocument {
    std::string filePath;
    SdkPtr<quenlix::C3DScene> scene;
    std::unique_ptr<quenlix::CSyncData> documentData;  // made with new
    // The material handles given to the host for this scene; released with it.
    std::vector<std::unique_ptr<CMaterial>> materials;
    // The view time of the newest camera in this scene; it becomes lastViewTime only when an
    // exchange that ended well has sent the scene.
    std::optional<std::uint64_t> viewTime;
  };

  CSynchronizer(MessageCallback callback, SenderFactory makeSender);

  // The scene teardown: scene, document record, material handles and the registry's nodes go.
  void ReleaseDocument();

  // The steps of an exchange.
  void ConnectAndWait(const quenlix::CXWString& host, AutoEndExchange& exchange);
  void CallProgressStep(const char* step, int positions);
  void QueryGroups();
  void SendObjectsDeleted();
  bool DoQueryGuids(quenlix::C3DScene* scene);
  // The GUID query's entries: every node's record, then the requested nodes', then every
  // material's.
  void FillGuidQuery(quenlix::C3DScene* scene, int nodeCount, int materialCount,
                     quenlix::CGuidActionArrayBase& actions);
  void CollectGeometry();

  // Made once the vendor libraries are loaded: their storage is the scene SDK's memory.
  std::unique_ptr<quenlix::CXArray<std::uint64_t>> modifiedIds;
  std::unique_ptr<quenlix::CXArray<std::uint64_t>> deletedIds;
  // The nodes of the current scene by GUID, and the GUIDs of the object ids.
  NodeRegistry registry;
  SenderFactory makeSender;
  SenderPtr sender;  // from the first sync set-up on
  SceneDocument document;
  MessageCallback messageCallback = nullptr;
  HostCallbacks hostCallbacks;
  std::string receiverHost;
  std::int32_t mergeMode = 0;
  bool mergeModeChanged = false;
  std::uint64_t lastViewTime = 0;  // the view time of the last camera the receiver got
  std::atomic<bool> cancelRequested{false};
  // Set while Synchronize runs; the host's callbacks run inside it and may call exports.
  bool exchangeRunning = false;
  // Set while the connect worker runs and while the scene is sent; ProgressCB, which the host
  // answers at those moments, may run on the sender's thread.
  std::atomic<bool> senderWorking{false};
};

}  // namespace Hx4Rhino

#endif  // RAZUZOZEDERAD_CSYNCHRONIZER_H
