/*
 * Creates and tears down the synchroniser, passes log text to the host, and removes nodes from the
 * scene, alongside small helpers for mode names and matrices. The scene and the registry are
 * shared state: the registry holds pointers into the scene, so removing a node updates both.
 * RequireScene guards removals against a missing document. ReleaseDocument drops everything that
 * belongs to one set-up and also serves the destructor.
 */
#include "csynchronizer.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "material.h"
#include "vendorloading.h"
#include "texttools.h"

namespace Hx4Rhino {

namespace {
// Indexed directly by mode value, so the order matters; the lookups below hard-code the length 4
// and must change along with the tables.
const char* const kSyncModeNames[] = {"SYNCMODE_NONE", "SYNCMODE_NEW_DOCUMENT", "SYNCMODE_FULL_UPDATE",
                                      "SYNCMODE_UPDATE"};
const char* const kCollapseModeNames[] = {"COLLAPSE_NONE", "COLLAPSE_BY_KEY", "COLLAPSE_BY_MATERIAL",
                                          "COLLAPSE_USE_DOCUMENT_MODE"};

// A NaN fails both comparisons, so a matrix containing one never counts as identity. The float
// 1.005f widens to about 1.004999995 and still passes.
bool Within(float value, double low, double high) {
  double widened = static_cast<double>(value);
  return widened >= low && widened <= high;
}
}  // namespace

const char* SyncModeName(int syncMode) {
  // A negative mode wraps to a huge unsigned value, so the single upper bound rejects it too.
  unsigned mode = static_cast<unsigned>(syncMode);
  return mode < 4 ? kSyncModeNames[mode] : "SYNCMODE_INVALID";
}

const char* CollapseModeName(int collapseMode) {
  return collapseMode >= 0 && collapseMode < 4 ? kCollapseModeNames[collapseMode] : "COLLAPSE_INVALID";
}

bool IsIdentityMatrix(const quenlix::C4x4TMatrix<float>& matrix) {
  for (int i = 0; i < 16; ++i) {
    // In a flat 4x4 array the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    bool diagonal = i % 5 == 0;
    if (diagonal ? !Within(matrix[i], 0.995, 1.005) : !Within(matrix[i], -0.005, 0.005))
      return false;
  }
  return true;
}

void AddMatrixKey(quenlix::C3DSceneNode* node, const quenlix::C4x4TMatrix<float>& matrix) {
  quenlix::C3DKey* key = node->CreateKey(0, quenlix::MATRIX_KEY_TYPE, 0);
  RZ_CHECK_POINTER(key);
  // The downcast relies on the key having been requested as MATRIX_KEY_TYPE.
  static_cast<quenlix::C3DMatrixKey*>(key)->SetMatrix(matrix);
}

SenderPtr NewSender() {
  return SenderPtr(quenlix::XNew<quenlix::SenderCallbacks>());
}

CSynchronizer::CSynchronizer(MessageCallback callback, SenderFactory senderFactory)
    : makeSender(std::move(senderFactory)), messageCallback(callback) {}

CSynchronizer* CSynchronizer::Create(MessageCallback messageCallback, SenderFactory makeSender) {
  // Held by a unique_ptr until the end, so a throw from loading or allocation destroys the
  // half-built object.
  std::unique_ptr<CSynchronizer> synchronizer(new CSynchronizer(messageCallback, std::move(makeSender)));
  LoadQLDllsOnce();
  synchronizer->modifiedIds = std::make_unique<quenlix::CXArray<std::uint64_t>>();
  synchronizer->deletedIds = std::make_unique<quenlix::CXArray<std::uint64_t>>();
  return synchronizer.release();
}

CSynchronizer::~CSynchronizer() {
  // Detaches the sink only if it is still this object, leaving another one installed; messages
  // logged later in the teardown then cannot reach a dying object.
  if (DIZAdi::GetDebugSink() == AsDebugOut())
    DIZAdi::SetDebugSink(nullptr);
  // The teardown keeps this order: the sender first, the scene last.
  sender.reset();
  modifiedIds.reset();
  deletedIds.reset();
  receiverHost.clear();
  ReleaseDocument();
  document.filePath.clear();
  registry.ClearIds();
  registry.ClearNodes();
}

namespace {
// How deep this thread is in message callbacks: the callback may run on the sender's thread.
thread_local int messageCallbackDepth = 0;

class MessageCallbackScope {
 public:
  MessageCallbackScope() { ++messageCallbackDepth; }
  MessageCallbackScope(const MessageCallbackScope&) = delete;
  MessageCallbackScope& operator=(const MessageCallbackScope&) = delete;
  ~MessageCallbackScope() { --messageCallbackDepth; }
};
}  // namespace

bool InsideMessageCallback() {
  return messageCallbackDepth > 0;
}

void CSynchronizer::OutputText(const char* text) {
  // A message logged while the host handles one (a refused export's line, say) reaches the file
  // and the debugger output only: passing it on could make the host call again, without end.
  if (messageCallback == nullptr || InsideMessageCallback())
    return;
  U16String wide = Utf8ToUtf16(text);
  // The depth drops again on scope exit, even when the callback throws.
  MessageCallbackScope scope;
  messageCallback(wide.c_str());
}

NodeEntry& CSynchronizer::FindNode(const Guid& guid) {
  return registry.Find(guid);
}

void CSynchronizer::RemoveFromScene(quenlix::C3DSceneNode* node) {
  registry.ForgetSubtree(node);
  RequireScene()->RemoveNode(node, true);
}

void CSynchronizer::RemoveFromScene(quenlix::C3DSceneNode* node, const Guid& guid) {
  if (node->GetFirstChild() != nullptr) {
    RemoveFromScene(node);
    return;
  }
  // Fetched before the registry changes, so a missing scene fails with the entry still in place.
  quenlix::C3DScene* scene = RequireScene();
  registry.ForgetLeaf(node, guid);
  scene->RemoveNode(node, true);
}

quenlix::C3DScene* CSynchronizer::RequireScene() {
  RZ_CHECK_POINTER(document.scene);
  return document.scene.get();
}

void CSynchronizer::ReleaseDocument() {
  document.filePath.clear();
  document.materials.clear();
  document.viewTime.reset();
  document.scene.reset();  // with every node of it
  // The ids stay, since GuidsById is read after an exchange; the destructor clears them itself.
  registry.ClearNodes();
  document.documentData.reset();
  DIZAdi::FlushLog();
}

CMaterial* CSynchronizer::AdoptMaterial(std::unique_ptr<CMaterial> material) {
  document.materials.push_back(std::move(material));
  // The pointer stays valid when the vector grows, because only the unique_ptrs move; it dies with
  // ReleaseDocument.
  return document.materials.back().get();
}

}  // namespace Hx4Rhino
