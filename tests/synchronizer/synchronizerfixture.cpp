/*
 * Builds synchronisers for the tests, reads scene nodes back, and stands in for the real sender. A
 * test passes the address of a FakeSender pointer, and the first sync set-up runs a factory that
 * makes the fake and fills that pointer. The test then sets the fake's answers; during an exchange
 * the overrides note their calls and arguments in its fields and return those answers. The pointer
 * is only usable after that first set-up and while the synchroniser keeps its sender.
 */
#include "synchronizerfixture.h"

#include <algorithm>

#include "texttools.h"

namespace synchronizertest {

// The offsets 5, 6 and 7 are elements 12 to 14. The extern declaration in the header gives this
// constant external linkage, which a const at namespace scope otherwise lacks.
const float kTranslation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};

std::u16string U(const char* text) {
  U16String wide = Utf8ToUtf16(text);
  return std::u16string(wide.begin(), wide.end());
}

std::string Utf8(const quenlix::CXWString& text) {
  return platform::NarrowLossy(text.GetBuffer());
}

// The cast is unchecked, so the handle must be one that came from creating a synchroniser.
Hx4Rhino::CSynchronizer* AsSync(void* handle) {
  return static_cast<Hx4Rhino::CSynchronizer*>(handle);
}

// The lambda keeps the address of the caller's pointer and runs later, at the first set-up, so
// that variable must still exist then. The SenderPtr takes the new sender, and *fake is only a
// borrowed pointer to it.
void* NewSynchronizer(FakeSender** fake) {
  if (fake == nullptr)
    return RaZuzozEderad_CreateSynchronizer(&HostMessages::Record);
  return Hx4Rhino::CSynchronizer::Create(&HostMessages::Record, [fake] {
    FakeSender* made = quenlix::XNew<FakeSender>();
    *fake = made;
    return Hx4Rhino::SenderPtr(made);
  });
}

void* NewSetUpSynchronizer(int merge, FakeSender** fake) {
  void* sync = NewSynchronizer(fake);
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, merge, 0, 0, 1.0, nullptr);
  return sync;
}

// Lists direct children only, in sibling order. The cast is unchecked and relies on every child
// being a scene node.
std::vector<quenlix::C3DSceneNode*> Children(const quenlix::CTreeNode* node) {
  std::vector<quenlix::C3DSceneNode*> out;
  for (quenlix::CTreeNode* child = node->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    out.push_back(static_cast<quenlix::C3DSceneNode*>(child));
  }
  return out;
}

std::vector<quenlix::C3DSceneNode*> RootNodes(quenlix::C3DScene* scene) {
  return Children(scene->GetRoot());
}

// Returns a copy, so a test must read the record again after each change. A node without a record
// fails the expectation but doesn't stop the test, which goes on with a default record.
quenlix::CSyncData RecordOf(const quenlix::C3DSceneNode* node) {
  quenlix::CSyncData record;
  EXPECT_TRUE(record.GetSyncData(node->GetCustomData()));
  return record;
}

// Notes the user pointer and passes both on to the base class, so the callback is still registered
// there.
void FakeSender::SetProgressCallback(ProgressCallback callback, void* user) {
  progressUser = user;
  quenlix::SenderCallbacks::SetProgressCallback(callback, user);
}

bool FakeSender::InitSender() {
  ++initCalls;
  return true;
}

void FakeSender::SetServerConfig(std::uint16_t serverPort, const quenlix::CXWString& serverHost) {
  calls.push_back("SetServerConfig");
  port = serverPort;
  host = std::u16string(reinterpret_cast<const char16_t*>(serverHost.GetBuffer()));
}

// duringBegin runs first, so it can still change the texture path and the result used below. An
// empty path leaves the document untouched.
bool FakeSender::BeginExchange(quenlix::CSyncData* document, bool) {
  calls.push_back("BeginExchange");
  if (duringBegin)
    duringBegin();
  if (!texturePath.empty()) {
    document->SetTexturePath(
        quenlix::CXWString(reinterpret_cast<const quenlix::XWChar*>(texturePath.c_str())));
  }
  return beginResult;
}

quenlix::SenderError FakeSender::GetError(std::uint32_t& socket) const {
  socket = socketError;
  return error;
}

// Gives the same answer as GetError and isn't entered in calls, so status checks don't disturb the
// expected call order.
quenlix::SenderError FakeSender::CheckExchangeStatus(bool, bool, void*) {
  return error;
}

int FakeSender::GetReceiverSoftware(std::uint32_t& major, std::uint32_t& minor,
                                    std::uint32_t& dataVersion) const {
  major = versions[0];
  minor = versions[1];
  dataVersion = versions[2];
  return software;
}

int FakeSender::GetExchangeSyncMode() const {
  return syncMode;
}
int FakeSender::GetExchangeCollapseMode() const {
  return collapseMode;
}

// modified is both input and output, so the ids are copied before the list is replaced. With
// replaceModified set and requestedIds empty, the caller gets an empty list back, which differs
// from leaving the list as it was.
bool FakeSender::QueryGroups(quenlix::CXArray<std::uint64_t>& modified,
                             quenlix::CXArray<std::uint64_t>& deleted,
                             quenlix::CHashTable<std::uint64_t>& ids) {
  calls.push_back("QueryGroups");
  EXPECT_EQ(ids.GetSlotCount(), 23);
  EXPECT_EQ(ids.GetCount(), 0);
  for (int i = 0; i < modified.GetSize(); ++i)
    modifiedSent.push_back(modified[i]);
  for (int i = 0; i < deleted.GetSize(); ++i)
    deletedSentWithGroups.push_back(deleted[i]);
  if (replaceModified) {
    modified.RemoveAll();
    for (std::uint64_t id : requestedIds)
      modified.Add(id);
  }
  return queryGroupsResult;
}

bool FakeSender::DeleteNodes(quenlix::CXArray<std::uint64_t>& ids) {
  calls.push_back("DeleteNodes");
  for (int i = 0; i < ids.GetSize(); ++i)
    deletedSent.push_back(ids[i]);
  return true;
}

// Copies each record before answering, so a test sees what was asked. Without a checkMode function
// every entry is reported as new.
bool FakeSender::QueryGuids(quenlix::CGuidActionArrayBase& actions) {
  calls.push_back("QueryGuids");
  for (int i = 0; i < actions.GetSize(); ++i) {
    queriedRecords.push_back(actions[i].record);
    actions[i].checkMode = checkMode ? checkMode(i, actions[i].record) : quenlix::CHECKGUID_NEW;
  }
  return queryGuidsResult;
}

// Counts the nodes before duringSend runs, so the number describes the scene as it was handed
// over.
bool FakeSender::SendScene(quenlix::C3DScene* scene) {
  calls.push_back("SendScene");
  sceneNodeCount = static_cast<int>(scene->GetNodeCount());
  if (duringSend)
    duringSend();
  return sendSceneResult;
}

bool FakeSender::EndExchange() {
  calls.push_back("EndExchange");
  return endResult;
}

int FakeSender::Count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace synchronizertest
