// Whole exchanges between a sender and the in-process receiver: begin, queries, deletions,
// the scene, and what the receiver keeps of it.
#include <algorithm>
#include <filesystem>

#include "fixture.h"

namespace receivertest {
namespace {

using quenlix::SenderError;

// The record asks for an update, but nothing is stored under its id yet, so the exchange runs as a
// new document. The collapse mode is carried through as asked. The texture path is read back from
// the same record that was handed to BeginExchange.
TEST_F(ReceiverTest, AnUnknownDocumentBeginsAsANewDocumentWithTheReceiversTextureFolder) {
  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE, quenlix::COLLAPSE_BY_MATERIAL);
  ASSERT_TRUE(sender->BeginExchange(&document, true));

  EXPECT_EQ(sender->GetExchangeSyncMode(), quenlix::SYNCMODE_NEW_DOCUMENT);
  EXPECT_EQ(sender->GetExchangeCollapseMode(), quenlix::COLLAPSE_BY_MATERIAL);
  // Each 9 differs from the value expected below, so an output that GetReceiverSoftware left
  // untouched would fail its check.
  std::uint32_t major = 9, minor = 9, dataVersion = 9;
  EXPECT_EQ(sender->GetReceiverSoftware(major, minor, dataVersion), quenlix::SOFTWARE_KELVANE);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(dataVersion, 1u);
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_OK);
  // The same call answers SENDER_OK once EndExchange has run, so the refusal here comes from the
  // open exchange and not from the connection.
  EXPECT_EQ(sender->CheckExchangeStatus(false, false, nullptr), quenlix::SENDER_INVALID_STATE)
      << "one exchange at a time";

  quenlix::CXWString expected = Wide(m_receiver->TextureFolder(kDocumentId));
  EXPECT_TRUE(document.GetTexturePath() == expected);
  std::filesystem::path folder = std::filesystem::u8path(m_receiver->TextureFolder(kDocumentId));
  EXPECT_TRUE(folder.is_absolute());
  // The folder must already exist at this point: the exchange has only begun, and no scene has
  // been sent.
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  EXPECT_TRUE(sender->EndExchange());
  EXPECT_EQ(sender->CheckExchangeStatus(false, false, nullptr), quenlix::SENDER_OK);
}

// One exchange sends the tiny scene, and the stored document is then compared field by field: the
// document's own values, the four nodes, the material, the log line and last the progress reports.
TEST_F(ReceiverTest, TheReceiverKeepsEveryPartOfTheSceneItWasSent) {
  auto sender = NewSender();
  ProgressLog progress;
  sender->SetProgressCallback(&ProgressLog::Callback, &progress);
  EXPECT_EQ(SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE), quenlix::SYNCMODE_NEW_DOCUMENT);

  receiver::StoredDocument stored = Stored();
  EXPECT_TRUE(stored.IsKnown());
  EXPECT_EQ(stored.fileName, "C:\\models\\tiny.3dm");
  EXPECT_EQ(stored.documentTime, 555u);
  EXPECT_EQ(stored.scale, 0.5);
  ASSERT_EQ(stored.nodes.size(), 4u);

  const receiver::StoredNode& group = stored.nodes.at(kGroupId);
  EXPECT_EQ(group.kind, receiver::ObjectKind::kGroup);
  EXPECT_EQ(group.name, "Layer");
  EXPECT_EQ(group.parentId, 0u);

  const receiver::StoredNode& mesh = stored.nodes.at(kMeshId);
  EXPECT_EQ(mesh.kind, receiver::ObjectKind::kMesh);
  EXPECT_TRUE(mesh.hasGeometry);
  EXPECT_EQ(mesh.parentId, kGroupId);
  EXPECT_EQ(mesh.modifiedTime, 1u);
  ASSERT_EQ(mesh.mesh.points.size(), 3u);
  // The second point, the third corner and, further down, the third UVW index are read rather than
  // first elements, where a zeroed array could pass for a right one.
  EXPECT_EQ(mesh.mesh.points[1].x, 1.0f);
  ASSERT_EQ(mesh.mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.mesh.faces[0].index[2], 2u);
  EXPECT_EQ(mesh.mesh.faces[0].materialId, kSceneMaterial);
  EXPECT_EQ(mesh.mesh.faceMode, 2);
  ASSERT_EQ(mesh.mesh.uvwChannels.size(), 1u);
  EXPECT_EQ(mesh.mesh.uvwChannels[0].faces[0].index[0], 2u);
  ASSERT_EQ(mesh.keys.size(), 1u);
  // Element 12 is 5 for the mesh and -5 for its instance, so a key stored with the wrong node
  // would show.
  EXPECT_EQ(mesh.keys[0].matrix[12], 5.0f);

  const receiver::StoredNode& instance = stored.nodes.at(kInstanceId);
  EXPECT_EQ(instance.kind, receiver::ObjectKind::kInstance);
  EXPECT_TRUE(instance.hasInstanceSource);
  // The instance names its source by id; the geometry is looked up at the mesh's node.
  EXPECT_EQ(instance.instanceSourceId, kMeshId);
  EXPECT_EQ(instance.keys[0].matrix[12], -5.0f);

  const receiver::StoredNode& camera = stored.nodes.at(kCameraId);
  EXPECT_EQ(camera.kind, receiver::ObjectKind::kCamera);
  EXPECT_EQ(camera.nodeType, quenlix::SYNCNODE_CAMERA);
  // This is a right angle in radians, compared exactly. It has to travel as a double: rounded to a
  // float on the way it would come back as about 1.57079637 and fail.
  EXPECT_EQ(camera.camera.fov, 1.5707963267948966);
  EXPECT_EQ(camera.camera.farClip, 100000.0);

  ASSERT_EQ(stored.materials.size(), 1u);
  // Two ids are in play. The map's key is the object id used for queries and deletions, while
  // materialId inside the material is the number that the mesh's faces refer to.
  const rzwire::Material& material = stored.materials.at(kMaterialId).material;
  EXPECT_EQ(material.materialId, kSceneMaterial);
  EXPECT_EQ(material.name, "Red");
  EXPECT_EQ(material.diffuse, 0xFF0000FFu);
  EXPECT_EQ(material.substitution, "{00000000-0000-0000-0000-000000000001},modulate_color");
  ASSERT_EQ(material.maps.size(), 1u);
  EXPECT_EQ(material.maps[0].path, "red.png");
  EXPECT_EQ(material.maps[0].propertyValues, 1);

  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The group has no count of its own: nodes=4 covers the group, the mesh, the instance and the
  // camera, and the material is counted apart from them.
  EXPECT_EQ(lines[0],
            "exchange document=0123456789ABCDEF mode=1 nodes=4 meshes=1 instances=1 cameras=1 materials=1 "
            "deleted=0 "
            "result=ok");

  // Preparing reports 60 to 80, sending 80 to 100, each rising and ending at its top.
  std::lock_guard<std::mutex> lock(progress.mutex);
  ASSERT_FALSE(progress.calls.empty());
  // The running value is not reset when the event changes. Preparing stops at 80 and sending
  // starts no lower, so one rising check covers both phases.
  std::uint32_t last = 0;
  int lastEvent = quenlix::SenderCallbacks::PROGRESS_PREPARE_SCENE;
  for (const auto& call : progress.calls) {
    // This has to be an assertion that ends the test, because the else branch below takes whatever
    // is not preparing for sending.
    ASSERT_TRUE(call.first == quenlix::SenderCallbacks::PROGRESS_PREPARE_SCENE ||
                call.first == quenlix::SenderCallbacks::PROGRESS_SEND_SCENE);
    // The event may stay or move up from preparing to sending, but a preparing report after a
    // sending one fails.
    EXPECT_GE(call.first, lastEvent);
    EXPECT_GE(call.second, last);
    if (call.first == quenlix::SenderCallbacks::PROGRESS_PREPARE_SCENE) {
      EXPECT_TRUE(call.second >= 60 && call.second <= 80) << call.second;
    } else {
      EXPECT_TRUE(call.second >= 80 && call.second <= 100) << call.second;
    }
    last = call.second;
    lastEvent = call.first;
  }
  // The pairs hold an event and a percentage: 3 is preparing and 4 is sending. The loop only
  // bounds the values; these two lines demand that the reports really start at 60 and end at 100.
  EXPECT_EQ(progress.calls.front(), std::make_pair(3, 60u));
  EXPECT_EQ(progress.calls.back(), std::make_pair(4, 100u));
}

TEST_F(ReceiverTest, ASceneOfManyNodesIsCountedInRangesAndArrivesWhole) {
  // Enough nodes for the sender to count them on several threads; the last node, an instance,
  // names a mesh near the first, across the ranges.
  constexpr std::size_t kMeshes = 35000;
  quenlix::standin::SetSenderTimeouts(2000, 30000);  // a sanitizer build stores it slowly
  auto sender = NewSender();
  ProgressLog progress;
  sender->SetProgressCallback(&ProgressLog::Callback, &progress);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  TinyScene scene;
  scene.AddMeshes(kMeshes);
  ASSERT_TRUE(sender->SendScene(scene.get())) << ErrorOf(*sender);
  EXPECT_TRUE(sender->EndExchange());
  // The stored document is read only once the receiver is idle, since storing may outlast the
  // sender's calls. This scene is given 30000 where the small ones get 5000.
  ASSERT_TRUE(m_receiver->WaitIdle(30000));

  receiver::StoredDocument stored = Stored();
  // The tiny scene's 4 nodes, 35000 meshes and the closing instance make 35005. The added ids run
  // on from kManyFirstId: the meshes take offsets 0 to 34999 and the instance takes 35000.
  ASSERT_EQ(stored.nodes.size(), 4 + kMeshes + 1);
  const receiver::StoredNode& last = stored.nodes.at(kManyFirstId + kMeshes);
  EXPECT_TRUE(last.hasInstanceSource);
  EXPECT_EQ(last.instanceSourceId, kMeshId);
  EXPECT_EQ(stored.nodes.at(kManyFirstId + kMeshes - 1).mesh.points.size(), 3u);

  std::lock_guard<std::mutex> lock(progress.mutex);
  std::vector<std::uint32_t> preparing;
  for (const auto& call : progress.calls) {
    if (call.first == quenlix::SenderCallbacks::PROGRESS_PREPARE_SCENE)
      preparing.push_back(call.second);
  }
  // At least three reports mean that something was told between the first and the last. The order
  // check accepts repeats, so two reports of the same percentage are fine.
  ASSERT_GE(preparing.size(), 3u);
  EXPECT_TRUE(std::is_sorted(preparing.begin(), preparing.end()));
  EXPECT_EQ(preparing.front(), 60u);
  EXPECT_EQ(preparing.back(), 80u);
}

// The first exchange stores the scene with time 1. The second asks about known, newer, unknown and
// mismatched records, and each answer follows from the id, the kind of record and the time.
TEST_F(ReceiverTest, AKnownDocumentAnswersEachGuidByWhatTheReceiverHolds) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE, 1);

  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  EXPECT_EQ(sender->GetExchangeSyncMode(), quenlix::SYNCMODE_UPDATE);

  quenlix::CGuidActionArrayBase actions;
  TinyScene unchanged(1);
  unchanged.FillGuidQuery(actions);
  quenlix::CSyncData changedMaterial;
  changedMaterial.SetDataType(quenlix::SYNCDATA_MATERIAL);
  changedMaterial.SetObjectGuid(kMaterialId);
  changedMaterial.SetModifiedTime(2);
  // The mesh once more, with every field but its id and time unlike its neighbours'.
  quenlix::CSyncData decorated = NodeRecord(kMeshId, 1);
  // None of these fields may sway the answer. The record still has the stored mesh's id and time,
  // so a skip is expected even though its parent, type and flags differ.
  decorated.SetParentGuid(kGroupId + 1, true);
  decorated.SetInstanceGuid(kMaterialId);
  decorated.SetNodeType(quenlix::SYNCNODE_CAMERA);
  decorated.SetCollapseKey("key", 3);
  decorated.SetOptimisationMethod(1, 1.0f);
  decorated.SetPreprocessFlags(1);
  decorated.SetRuntimeGuidFlags(0xFFFFFFFFu);
  decorated.SetDocumentGuid(kDocumentId);
  decorated.SetTexturePath(Wide("C:\\textures"));
  // The last record has the time the material was stored with, yet the answer is not a skip: a
  // node record under a material's id is told apart by its kind, whatever its time.
  const quenlix::CSyncData extra[] = {decorated, NodeRecord(kMeshId, 2), NodeRecord(777, 1), changedMaterial,
                                      NodeRecord(kMaterialId, 1)};
  for (const quenlix::CSyncData& record : extra)
    actions.Add(quenlix::CGuidActionBase(record), -1);
  quenlix::CSyncData documentRecord = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  actions.Add(quenlix::CGuidActionBase(documentRecord), -1);
  ASSERT_TRUE(sender->QueryGuids(actions));

  // The answers stand in the order the records were added: five from FillGuidQuery, five from
  // extra, then the document record, 11 in all. A record added above needs its entry at the same
  // place here.
  const std::int32_t expected[] = {
      quenlix::CHECKGUID_SKIP,               // group
      quenlix::CHECKGUID_SKIP,               // mesh, unchanged, geometry held
      quenlix::CHECKGUID_SKIP,               // instance
      quenlix::CHECKGUID_SKIP,               // camera
      quenlix::CHECKGUID_SKIP,               // material, unchanged
      quenlix::CHECKGUID_SKIP,               // the mesh with its other fields changed
      quenlix::CHECKGUID_NODE_AND_GEOMETRY,  // the mesh with a newer time
      quenlix::CHECKGUID_NEW,                // an id never sent
      quenlix::CHECKGUID_NODE,               // the material with a newer time
      quenlix::CHECKGUID_MIXED,              // a node record with a material's id
      quenlix::CHECKGUID_NONE,               // the document record is no object
  };
  // The loop runs to the number of actions, so a mismatch must stop the test here; with more
  // actions than entries it would read past the end of the table.
  ASSERT_EQ(actions.GetSize(), static_cast<int>(sizeof expected / sizeof expected[0]));
  for (int i = 0; i < actions.GetSize(); ++i)
    EXPECT_EQ(actions[i].checkMode, expected[i]) << "entry " << i;
  EXPECT_TRUE(sender->EndExchange());
}

// A full update is answered with its own mode even though the document is known, and it replaces
// what is stored instead of merging into it.
TEST_F(ReceiverTest, AFullUpdateSkipsNothingAndReplacesTheDocument) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);

  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_FULL_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  EXPECT_EQ(sender->GetExchangeSyncMode(), quenlix::SYNCMODE_FULL_UPDATE);
  quenlix::CGuidActionArrayBase actions;
  actions.Add(quenlix::CGuidActionBase(NodeRecord(kMeshId, 1)), -1);
  ASSERT_TRUE(sender->QueryGuids(actions));
  // The mesh is held with this very time, and a plain update would skip it. Here the sender is
  // told to send it whole.
  EXPECT_EQ(actions[0].checkMode, quenlix::CHECKGUID_NODE_AND_GEOMETRY);

  quenlix::C3DScene scene;
  quenlix::C3DSceneNode* node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  node->SetObject(quenlix::XNew<quenlix::C3DGroup>(), true);
  scene.AddNode(nullptr, node, false);
  // The record in the node's custom data gives the node its id, 5, under which the store is
  // searched below.
  NodeRecord(5, 1).SetSyncData(node->GetCustomData());
  ASSERT_TRUE(sender->SendScene(&scene));
  ASSERT_TRUE(sender->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));

  receiver::StoredDocument stored = Stored();
  // The four nodes and the material of the first exchange are gone, though no deletion was sent:
  // only the group of the new scene is left.
  EXPECT_EQ(stored.nodes.size(), 1u);
  EXPECT_EQ(stored.nodes.count(5), 1u);
  EXPECT_TRUE(stored.materials.empty());
}

TEST_F(ReceiverTest, TheGroupQueryAsksForEveryModifiedObjectAgain) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));

  quenlix::CXArray<std::uint64_t> modified;
  quenlix::CXArray<std::uint64_t> deleted;
  // The loop deduces the list's type, which needs all elements to be of one type, hence the
  // explicit std::uint64_t. The ids are a held one, an unknown one and the first again.
  for (std::uint64_t id : {std::uint64_t{kMeshId}, std::uint64_t{4242}, std::uint64_t{kMeshId}})
    modified.Add(id);
  deleted.Add(kCameraId);
  quenlix::CHashTable<std::uint64_t> ids(23);
  ASSERT_TRUE(sender->QueryGroups(modified, deleted, ids));

  // Both lists come back as they were, the repeated id included. The table takes each id once, so
  // three entries give a count of 2.
  ASSERT_EQ(modified.GetSize(), 3);
  EXPECT_EQ(modified[0], kMeshId);
  EXPECT_EQ(modified[1], 4242u);
  EXPECT_EQ(modified[2], kMeshId);
  EXPECT_EQ(deleted.GetSize(), 1);
  EXPECT_TRUE(ids.Contains(kMeshId));
  EXPECT_TRUE(ids.Contains(4242));
  EXPECT_EQ(ids.GetCount(), 2);
  EXPECT_TRUE(sender->EndExchange());
}

TEST_F(ReceiverTest, DeletionsRemoveObjectsSoTheyAreNewAgain) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));

  quenlix::CXArray<std::uint64_t> deleted;
  // One list serves nodes and materials alike. The third id belongs to nothing stored; it does no
  // harm and is not counted, which is why the log says deleted=2.
  for (std::uint64_t id : {std::uint64_t{kMeshId}, std::uint64_t{kMaterialId}, std::uint64_t{31337}})
    deleted.Add(id);
  ASSERT_TRUE(sender->DeleteNodes(deleted));
  quenlix::CGuidActionArrayBase actions;
  actions.Add(quenlix::CGuidActionBase(NodeRecord(kMeshId, 1)), -1);
  actions.Add(quenlix::CGuidActionBase(NodeRecord(kGroupId, 1)), -1);
  ASSERT_TRUE(sender->QueryGuids(actions));
  // A deletion already counts within its own exchange: the mesh is new again before EndExchange,
  // while the group, which was not deleted, is still skipped.
  EXPECT_EQ(actions[0].checkMode, quenlix::CHECKGUID_NEW);
  EXPECT_EQ(actions[1].checkMode, quenlix::CHECKGUID_SKIP);
  ASSERT_TRUE(sender->EndExchange());
  // No scene was sent in this exchange, so what is read below shows that deletions alone are
  // stored too.
  ASSERT_TRUE(m_receiver->WaitIdle(5000));

  receiver::StoredDocument stored = Stored();
  EXPECT_EQ(stored.nodes.count(kMeshId), 0u);
  EXPECT_EQ(stored.nodes.count(kGroupId), 1u);
  EXPECT_TRUE(stored.materials.empty());
  // The spaces on both sides keep the search from matching a longer number such as 20.
  EXPECT_NE(Lines().back().find(" deleted=2 "), std::string::npos) << Lines().back();
}

TEST_F(ReceiverTest, AnUpdateMergesAndKeepsWhatWasSkipped) {
  auto sender = NewSender();
  SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);

  // The next scene holds only the group with a new mesh under it: the skipped mesh is not in it.
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  quenlix::C3DScene scene;
  quenlix::C3DSceneNode* group = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  group->SetObject(quenlix::XNew<quenlix::C3DGroup>(), true);
  scene.AddNode(nullptr, group, false);
  NodeRecord(kGroupId, 1).SetSyncData(group->GetCustomData());
  quenlix::C3DSceneNode* empty = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  scene.AddNode(group, empty, false);
  NodeRecord(kCameraId, 1).SetSyncData(empty->GetCustomData());  // arrives without its object
  ASSERT_TRUE(sender->SendScene(&scene));
  ASSERT_TRUE(sender->EndExchange());
  ASSERT_TRUE(m_receiver->WaitIdle(5000));

  receiver::StoredDocument stored = Stored();
  EXPECT_EQ(stored.exchanges, 2u);
  // Both nodes of the second scene have ids already held, so the count stays at 4. The mesh and
  // the instance were not sent and remain.
  EXPECT_EQ(stored.nodes.size(), 4u);
  EXPECT_EQ(stored.nodes.at(kMeshId).mesh.points.size(), 3u);
  // The node came without an object, so the camera keeps its kind and its values. Only what the
  // node itself brought is taken over, such as the group as its parent.
  EXPECT_EQ(stored.nodes.at(kCameraId).kind, receiver::ObjectKind::kCamera);
  EXPECT_EQ(stored.nodes.at(kCameraId).camera.fov, 1.5707963267948966);
  EXPECT_EQ(stored.nodes.at(kCameraId).parentId, kGroupId);
  EXPECT_EQ(stored.materials.size(), 1u);
}

TEST_F(ReceiverTest, ARestartedReceiverRemembersItsDocuments) {
  {
    auto sender = NewSender();
    SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE);
  }
  // The first receiver is gone before the second starts, so whatever is found from here on was
  // read back from the data folder.
  StopReceiver();
  StartReceiver();

  receiver::StoredDocument stored = Stored();
  EXPECT_EQ(stored.nodes.size(), 4u);
  EXPECT_EQ(stored.nodes.at(kMeshId).mesh.uvwChannels.size(), 1u);
  EXPECT_EQ(stored.materials.at(kMaterialId).material.substitution,
            "{00000000-0000-0000-0000-000000000001},modulate_color");

  auto sender = NewSender();
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  // An unknown id would be answered with SYNCMODE_NEW_DOCUMENT, so this mode shows that the
  // restarted receiver knows the document.
  EXPECT_EQ(sender->GetExchangeSyncMode(), quenlix::SYNCMODE_UPDATE);
  EXPECT_TRUE(sender->EndExchange());
}

TEST_F(ReceiverTest, AReceiverListensOnIpv6LoopbackToo) {
  StopReceiver();
  receiver::ReceiverOptions options;
  options.address = "::1";
  // Port 0 lets the system choose a free port, so the sender must be given the one that Port()
  // reports after Start.
  options.port = 0;
  options.dataFolder = m_data;
  options.log = [](const std::string&) {};
  m_receiver = std::make_unique<receiver::Receiver>(options);
  std::string problem;
  ASSERT_TRUE(m_receiver->Start(problem)) << problem;

  auto sender = NewSender("::1", m_receiver->Port());
  EXPECT_EQ(SendTinyScene(*sender, quenlix::SYNCMODE_UPDATE), quenlix::SYNCMODE_NEW_DOCUMENT);
  EXPECT_EQ(Stored().nodes.size(), 4u);
}

TEST_F(ReceiverTest, CallsOutOfOrderFailWithInvalidState) {
  auto sender = NewSender();
  quenlix::CGuidActionArrayBase actions;
  quenlix::CXArray<std::uint64_t> ids;
  quenlix::CHashTable<std::uint64_t> set(23);
  TinyScene scene;
  EXPECT_FALSE(sender->QueryGuids(actions));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_INVALID_STATE);
  // The same list can stand for both the modified and the deleted ids, because the call is refused
  // for want of an exchange.
  EXPECT_FALSE(sender->QueryGroups(ids, ids, set));
  EXPECT_FALSE(sender->DeleteNodes(ids));
  EXPECT_FALSE(sender->SendScene(scene.get()));
  EXPECT_FALSE(sender->EndExchange());
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_INVALID_STATE);

  quenlix::SenderCallbacks uninitialised;
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  // A default-constructed sender refuses even the status check that a sender from NewSender
  // answers without an exchange, and a valid record does not help it to begin.
  EXPECT_EQ(uninitialised.CheckExchangeStatus(false, false, nullptr), quenlix::SENDER_INVALID_STATE);
  EXPECT_FALSE(uninitialised.BeginExchange(&document, true));
  EXPECT_EQ(ErrorOf(uninitialised), quenlix::SENDER_INVALID_STATE);
  EXPECT_FALSE(sender->BeginExchange(nullptr, true));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_INVALID_STATE);

  // This begin succeeds on the sender whose calls were just refused, so a refused call leaves no
  // trace that blocks a later exchange.
  ASSERT_TRUE(sender->BeginExchange(&document, true));
  EXPECT_FALSE(sender->BeginExchange(&document, true)) << "a second begin while one runs";
  EXPECT_FALSE(sender->SendScene(nullptr));
  EXPECT_EQ(ErrorOf(*sender), quenlix::SENDER_INVALID_STATE);
  EXPECT_TRUE(sender->EndExchange()) << "the running exchange is unharmed";
}

TEST_F(ReceiverTest, AProbeTellsWhetherTheReceiverCanBeReached) {
  auto sender = NewSender();
  EXPECT_EQ(sender->CheckExchangeStatus(true, false, nullptr), quenlix::SENDER_OK);
  // The check relies on nothing listening at this port; another program there would change the
  // answer.
  auto nowhere = NewSender(kAddress, 4769);
  EXPECT_EQ(nowhere->CheckExchangeStatus(true, false, nullptr), quenlix::SENDER_CONNECT_REFUSED);
  // Without the first flag the sender answers from its own state and does not connect, so a
  // receiver that cannot be reached still gives SENDER_OK.
  EXPECT_EQ(nowhere->CheckExchangeStatus(false, false, nullptr), quenlix::SENDER_OK);
  // The receiver is left to finish with the probe's connection first; otherwise the log and the
  // count could be read too early to prove anything.
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_TRUE(Lines().empty()) << "a probe is no exchange";
  EXPECT_EQ(m_receiver->ExchangeCount(), 0u);
}

}  // namespace
}  // namespace receivertest
