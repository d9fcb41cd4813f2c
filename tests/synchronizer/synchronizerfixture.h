// What the synchroniser tests share: GUID texts, a synchroniser with a scene, and a sender whose
// answers a test sets; the log and the host's messages are captured with tests/support.
#ifndef RAZUZOZEDERAD_TESTS_SYNCHRONIZER_SYNCHRONIZERFIXTURE_H
#define RAZUZOZEDERAD_TESTS_SYNCHRONIZER_SYNCHRONIZERFIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "platform.h"
#include "support/guidtext.h"
#include "support/hostmessages.h"
#include "support/logcapture.h"
#include "support/matrices.h"

namespace synchronizertest {

using rztest::DebuggerCapture;
using rztest::HostMessages;
using rztest::kIdentity;
using rztest::kNullGuid;
using rztest::ObjectIdOf;

constexpr const char* kDocument = "D0C00000-0000-0000-0000-000000000001";
constexpr const char* kGroupA = "A0000000-0000-0000-0000-00000000000A";
constexpr const char* kGroupB = "B0000000-0000-0000-0000-00000000000B";
constexpr const char* kObject1 = "01000000-0000-0000-0000-000000000001";
constexpr const char* kObject2 = "02000000-0000-0000-0000-000000000002";
constexpr const char* kObject3 = "03000000-0000-0000-0000-000000000003";
constexpr const char* kView = "0F000000-0000-0000-0000-00000000000F";

extern const float kTranslation[16];

std::u16string U(const char* text);
std::string Utf8(const quenlix::CXWString& text);

Hx4Rhino::CSynchronizer* AsSync(void* handle);

class FakeSender;

// A synchroniser with HostMessages::Record as its message callback. With fake, its sender is a
// FakeSender, which *fake points at from the first sync set-up on.
void* NewSynchronizer(FakeSender** fake = nullptr);
// The same after a sync set-up with merge 0.
void* NewSetUpSynchronizer(int merge = 0, FakeSender** fake = nullptr);

// The scene's top-level nodes, in order.
std::vector<quenlix::C3DSceneNode*> RootNodes(quenlix::C3DScene* scene);
std::vector<quenlix::C3DSceneNode*> Children(const quenlix::CTreeNode* node);
quenlix::CSyncData RecordOf(const quenlix::C3DSceneNode* node);

// A sender whose answers the test sets and whose calls it can read back.
class FakeSender : public quenlix::SenderCallbacks {
 public:
  bool beginResult = true;
  quenlix::SenderError error = quenlix::SENDER_OK;
  std::uint32_t socketError = 0;
  int syncMode = quenlix::SYNCMODE_UPDATE;
  int collapseMode = quenlix::COLLAPSE_NONE;
  int software = quenlix::SOFTWARE_KELVANE;
  std::uint32_t versions[3] = {2, 5, 7};
  bool queryGroupsResult = true;
  std::vector<std::uint64_t> requestedIds;  // what QueryGroups leaves in modified
  bool replaceModified = false;
  bool queryGuidsResult = true;
  // Check mode for each entry by index; unset entries get CHECKGUID_NEW.
  std::function<std::int32_t(int index, const quenlix::CSyncData& record)> checkMode;
  bool sendSceneResult = true;
  bool endResult = true;
  std::u16string texturePath;
  std::function<void()> duringBegin;
  // Runs inside SendScene, as the sender's progress reports do.
  std::function<void()> duringSend;

  // Set-up's calls, which the exchange's list leaves out.
  int initCalls = 0;
  void* progressUser = nullptr;
  std::vector<std::string> calls;
  std::vector<std::uint64_t> deletedSent;
  std::vector<std::uint64_t> modifiedSent;
  std::vector<std::uint64_t> deletedSentWithGroups;
  std::vector<quenlix::CSyncData> queriedRecords;
  std::uint16_t port = 0;
  std::u16string host;
  int sceneNodeCount = -1;

  void SetProgressCallback(ProgressCallback callback, void* user) override;
  bool InitSender() override;
  void SetServerConfig(std::uint16_t port, const quenlix::CXWString& host) override;
  bool BeginExchange(quenlix::CSyncData* document, bool wait) override;
  quenlix::SenderError GetError(std::uint32_t& socketError) const override;
  quenlix::SenderError CheckExchangeStatus(bool probe, bool wait, void* reserved) override;
  int GetReceiverSoftware(std::uint32_t& major, std::uint32_t& minor,
                          std::uint32_t& dataVersion) const override;
  int GetExchangeSyncMode() const override;
  int GetExchangeCollapseMode() const override;
  bool QueryGroups(quenlix::CXArray<std::uint64_t>& modified, quenlix::CXArray<std::uint64_t>& deleted,
                   quenlix::CHashTable<std::uint64_t>& ids) override;
  bool DeleteNodes(quenlix::CXArray<std::uint64_t>& ids) override;
  bool QueryGuids(quenlix::CGuidActionArrayBase& actions) override;
  bool SendScene(quenlix::C3DScene* scene) override;
  bool EndExchange() override;
  int Count(const std::string& call) const;
};

}  // namespace synchronizertest

#endif  // RAZUZOZEDERAD_TESTS_SYNCHRONIZER_SYNCHRONIZERFIXTURE_H
