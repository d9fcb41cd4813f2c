#include "fixture.h"
#include "meshfiles.h"

#include <algorithm>

namespace receivertest {

// Each char becomes one wide unit by value, with no decoding, so only plain ASCII comes out as the
// same text.
quenlix::CXWString Wide(const std::string& ascii) {
  std::basic_string<quenlix::XWChar> units(ascii.begin(), ascii.end());
  return quenlix::CXWString(units.c_str());
}

quenlix::CSyncData DocumentRecord(int synchroMode, int collapseMode, std::uint64_t documentId) {
  quenlix::CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_DOCUMENT);
  record.SetSoftware(4, 1, 0);
  record.SetCollapseMode(collapseMode, 0);
  record.SetDocumentGuid(documentId);
  record.SetDocumentTime(555);
  record.SetDocumentUnitAndScale(4, 0.5);
  record.SetFullUV(false);
  record.SetSynchroMode(synchroMode);
  return record;
}

quenlix::CSyncData NodeRecord(std::uint64_t id, std::uint64_t time) {
  quenlix::CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_NODE);
  record.SetObjectGuid(id);
  record.SetModifiedTime(time);
  return record;
}

namespace {

// A null parent puts the node at the root, and a null object leaves it without one. The record
// goes into the node's custom data, where FillGuidQuery finds it again.
quenlix::C3DSceneNode* AddNode(quenlix::C3DScene* scene, quenlix::C3DSceneNode* parent,
                               quenlix::C3DBaseObject* object, const char* name,
                               const quenlix::CSyncData& record) {
  quenlix::C3DSceneNode* node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  if (object != nullptr)
    node->SetObject(object, true);
  node->SetName(Wide(name));
  scene->AddNode(parent, node, false);
  record.SetSyncData(node->GetCustomData());
  return node;
}

void AddMatrixKey(quenlix::C3DSceneNode* node, float x) {
  quenlix::C4x4TMatrix<float> matrix;
  // Element 12 is the first of the fourth group of four (3 * 4 + 0), the translation along x.
  matrix[12] = x;
  auto* key = static_cast<quenlix::C3DMatrixKey*>(node->CreateKey(0, quenlix::MATRIX_KEY_TYPE, 0));
  key->SetMatrix(matrix);
}

quenlix::C3DObject* Triangle() {
  quenlix::C3DPointList* points = quenlix::XNew<quenlix::C3DPointList>(nullptr);
  points->SetSize(3, false, -1);
  const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (std::uint32_t i = 0; i < 3; ++i)
    *points->GetPoint(i) = {corners[i][0], corners[i][1], corners[i][2]};
  quenlix::C3DFaceList* faces = quenlix::XNew<quenlix::C3DFaceList>(nullptr);
  faces->SetSize(1, 4, 0, -1);
  quenlix::C3DFace face;
  faces->GetFace(0, face);
  face.SetTriangle(0, 1, 2);
  // The same id as the material that TinyScene creates; the face finds its material through this
  // number.
  face.SetMaterialID(kSceneMaterial);
  quenlix::C3DObject* object = quenlix::XNew<quenlix::C3DObject>(points, faces, nullptr);

  // Channel 1 is also the channel the material's map is given in TinyScene, so the two numbers
  // must change together.
  quenlix::CUVWChannel* uvw = quenlix::XNew<quenlix::CUVWChannel>(1u);
  uvw->GetUVWFaceList()->SetSize(1, 4, 0, -1);
  quenlix::CUVWFace uvFace;
  uvw->GetUVWFaceList()->GetFace(0, uvFace);
  // The UV face runs against the position face (0, 1, 2) on purpose of having its own indices:
  // corner 0 takes UV point 2, which is (0, 1), and corner 2 takes point 0, which is (0, 0). Code
  // that reused the position indices for the UVs would give other values.
  uvFace.SetTriangle(2, 1, 0);
  uvw->GetUVWPointList()->SetSize(3, false, -1);
  for (std::uint32_t i = 0; i < 3; ++i)
    *uvw->GetUVWPointList()->GetPoint(i) = {corners[i][0], corners[i][1], 0};
  object->GetChannels()->AddChannel(uvw);
  object->SetFaceMode(2);
  return object;
}

}  // namespace

TinyScene::TinyScene(std::uint64_t time) : m_scene(quenlix::XNew<quenlix::C3DScene>()) {
  m_scene->SetFilename(quenlix::CFileNameSpec(Wide("C:\\models\\tiny.3dm"), 0));
  m_scene->SetUnit(4);
  m_scene->SetScaleFactor(1.0);

  m_group =
      AddNode(m_scene, nullptr, quenlix::XNew<quenlix::C3DGroup>(), "Layer", NodeRecord(kGroupId, time));
  m_mesh = AddNode(m_scene, m_group, Triangle(), "Triangle", NodeRecord(kMeshId, time));
  AddMatrixKey(m_mesh, 5.0f);
  // The scene makes the instance from the finished mesh node, so the mesh must exist first.
  // AddNode would make a node of its own, hence the name, the parent and the record are set by
  // hand here.
  quenlix::C3DSceneNode* instance = m_scene->CreateInstance(m_mesh);
  instance->SetName(Wide("Copy"));
  m_scene->AddNode(m_group, instance, false);
  NodeRecord(kInstanceId, time).SetSyncData(instance->GetCustomData());
  // The mesh stands at x = 5 and its copy at x = -5, so a mix-up of their transforms shows.
  AddMatrixKey(instance, -5.0f);

  quenlix::C3DCamera* camera = quenlix::XNew<quenlix::C3DCamera>();
  // Pi / 2, a right angle in radians.
  camera->SetFov(1.5707963267948966);
  camera->SetNearClip(100.0);
  camera->SetFarClip(100000.0);
  camera->SetFocusDistance(100000.0);
  quenlix::CSyncData cameraRecord = NodeRecord(kCameraId, time);
  // NodeRecord sets no node type, so the camera's is added before the record is written to the
  // node.
  cameraRecord.SetNodeType(quenlix::SYNCNODE_CAMERA);
  quenlix::C3DSceneNode* view = AddNode(m_scene, nullptr, camera, "Perspective", cameraRecord);
  AddMatrixKey(view, 0.0f);

  quenlix::C3DMaterial* material = m_scene->CreateNewMaterial(kSceneMaterial);
  material->SetName(Wide("Red"));
  material->SetDiffuseColor(0, quenlix::CRGBColor(255, 0, 0, 255));
  material->GetCustomData()->SetString(0x4E537562u,
                                       Wide("{00000000-0000-0000-0000-000000000001},modulate_color"));
  quenlix::CSyncData materialRecord;
  materialRecord.SetDataType(quenlix::SYNCDATA_MATERIAL);
  materialRecord.SetObjectGuid(kMaterialId);
  materialRecord.SetModifiedTime(time);
  materialRecord.SetSyncData(material->GetCustomData());
  quenlix::CMaterialMap* map =
      material->AddMaterialMap(Wide("red.png"), 1, quenlix::MAPTYPE_DIFFUSE, quenlix::MAPPROJECTION_UVW);
  map->SetChannelID(1, false);
  map->SetFlag(quenlix::MAP_PROPERTY_1, true);
}

// With count 3 the meshes get ids 100000 to 100002 and the instance 100003. These records have
// modified time 1 whatever time the scene was built with, and the new nodes get no matrix key. A
// second call would use the same ids again.
void TinyScene::AddMeshes(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    AddNode(m_scene, m_group, Triangle(), "Many", NodeRecord(kManyFirstId + i, 1));
  quenlix::C3DSceneNode* instance = m_scene->CreateInstance(m_mesh);
  instance->SetName(Wide("Last copy"));
  m_scene->AddNode(m_group, instance, false);
  NodeRecord(kManyFirstId + count, 1).SetSyncData(instance->GetCustomData());
}

void TinyScene::AddLargeMesh(std::uint64_t id, std::uint32_t count) {
  quenlix::C3DPointList* points = quenlix::XNew<quenlix::C3DPointList>(nullptr);
  points->SetSize(count, false, -1);
  for (std::uint32_t i = 0; i < count; ++i)
    *points->GetPoint(i) = {static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0.0f};
  quenlix::C3DFaceList* faces = quenlix::XNew<quenlix::C3DFaceList>(nullptr);
  faces->SetSize(1, 4, 0, -1);
  quenlix::C3DFace face;
  faces->GetFace(0, face);
  face.SetTriangle(0, 1, 2);
  face.SetMaterialID(kSceneMaterial);
  AddNode(m_scene, m_group, quenlix::XNew<quenlix::C3DObject>(points, faces, nullptr), "Large",
          NodeRecord(id, 1));
}

// Only the scene is deleted; m_group and m_mesh point at nodes inside it and must not be used
// afterwards.
TinyScene::~TinyScene() {
  quenlix::XDelete(m_scene);
}

void TinyScene::FillGuidQuery(quenlix::CGuidActionArrayBase& actions) const {
  quenlix::ExchangerCallbacks exchanger;
  quenlix::CSyncData record;
  for (quenlix::XPOSITION p = m_scene->GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
       p != nullptr;) {
    if (exchanger.GetSyncData(m_scene->GetNextNode(p), record))
      actions.Add(quenlix::CGuidActionBase(record), 8);
  }
  for (std::uint32_t p = m_scene->GetFirstMaterial(); p != quenlix::NO_MATERIAL_POSITION;) {
    if (exchanger.GetSyncData(m_scene->GetNextMaterial(p), record))
      actions.Add(quenlix::CGuidActionBase(record), -1);
  }
}

// A failed connect raises no test failure here; it only leaves connected false for the test to
// check.
RawClient::RawClient(const std::string& host) {
  connected = rzwire::Socket::Connect(host, kPort, 2000, socket).status == rzwire::ConnectStatus::kOk;
}

// True means the frame went out within 2000 ms, not that the receiver accepted it.
bool RawClient::Send(rzwire::MessageType type, const std::vector<std::uint8_t>& payload) {
  return rzwire::SendFrame(socket, type, payload, rzwire::DeadlineIn(2000)).Ok();
}

// Adds no frame header, so a test can send a frame that is cut short or malformed.
bool RawClient::SendBytes(const std::vector<std::uint8_t>& bytes) {
  return socket.SendAll(bytes.data(), bytes.size(), rzwire::DeadlineIn(2000)).Ok();
}

// The frame is returned even when the read failed, so check last before trusting what is in it.
rzwire::Frame RawClient::Read(int waitMs) {
  rzwire::SocketSource source(socket, rzwire::DeadlineIn(waitMs));
  rzwire::Frame frame;
  last = rzwire::ReadFrame(source, frame);
  return frame;
}

bool RawClient::Begin(std::uint64_t documentId) {
  rzwire::SyncRecord document;
  document.dataType = rzwire::kDataDocument;
  document.documentGuid = documentId;
  document.synchroMode = rzwire::kSyncUpdate;
  Send(rzwire::MessageType::kBegin, rzwire::EncodeBegin(document, 0));
  return Read().type == static_cast<std::uint16_t>(rzwire::MessageType::kBeginReply);
}

// Sends the whole scene as a single chunk, with its size announced before and its checksum after.
// No reply is read and send results are dropped, so the caller reads what the receiver answers.
void RawClient::SendScene(const std::vector<std::uint8_t>& bytes) {
  Send(rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(bytes.size()));
  Send(rzwire::MessageType::kSceneChunk, bytes);
  rzwire::Checksum checksum;
  checksum.Add(bytes.data(), bytes.size());
  Send(rzwire::MessageType::kSceneEnd, rzwire::EncodeSceneEnd({1, checksum.Value()}));
}

bool ProgressLog::Callback(quenlix::SenderCallbacks::ProgressEvent event, std::uint32_t value, void* user) {
  ProgressLog& log = *static_cast<ProgressLog*>(user);
  std::lock_guard<std::mutex> lock(log.mutex);
  if (event == quenlix::SenderCallbacks::PROGRESS_CONNECT ||
      event == quenlix::SenderCallbacks::PROGRESS_QUERY) {
    ++log.waits;
    return log.cancelOnEvent == event;
  }
  log.calls.emplace_back(event, value);
  if (log.cancelOnEvent != event)
    return false;
  return std::count_if(log.calls.begin(), log.calls.end(),
                       [&](const auto& call) { return call.first == event; }) >= log.cancelOnCall;
}

void ReceiverTest::SetUp() {
  // Short limits: a fault must end in a sender error well within a test's patience.
  quenlix::standin::SetSenderTimeouts(2000, 2000);
  StartReceiver();
}

// The sender limits and the heartbeat are set by free functions, not on one sender, so they would
// carry over into the next test. The heartbeat is reset here because single tests change it.
void ReceiverTest::TearDown() {
  StopReceiver();
  quenlix::standin::SetSenderTimeouts(0, 0);
  quenlix::standin::SetSenderHeartbeat(0);
}

void ReceiverTest::StartReceiver(receiver::Fault fault,
                                 const std::function<void(receiver::ReceiverOptions&)>& adjust) {
  receiver::ReceiverOptions options;
  options.address = kAddress;
  options.port = kPort;
  options.dataFolder = m_data;
  options.fault = fault;
  options.idleTimeoutMs = 5000;
  // The callback holds this, and m_receiver is declared before the mutex and the lines, so it
  // would be destroyed after them. Stopping the receiver in TearDown keeps a late line from
  // reaching destroyed members. Lines add up across restarts within a test.
  options.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(m_linesMutex);
    m_lines.push_back(line);
  };
  if (adjust)
    adjust(options);
  m_receiver = std::make_unique<receiver::Receiver>(options);
  std::string problem;
  // A fatal failure leaves only this method. From SetUp it makes GoogleTest skip the test body,
  // but a test that restarts the receiver itself runs on.
  ASSERT_TRUE(m_receiver->Start(problem)) << problem;
}

// Does nothing when there is no receiver, so a test may stop it and TearDown can still call this.
void ReceiverTest::StopReceiver() {
  if (m_receiver)
    m_receiver->Stop();
  m_receiver.reset();
}

std::unique_ptr<quenlix::SenderCallbacks> ReceiverTest::NewSender(const std::string& host,
                                                                  std::uint16_t port) {
  auto sender = std::make_unique<quenlix::SenderCallbacks>();
  // EXPECT and not ASSERT, which can only be used in functions returning void.
  EXPECT_TRUE(sender->InitSender());
  sender->SetServerConfig(port, Wide(host));
  return sender;
}

int ReceiverTest::SendTinyScene(quenlix::SenderCallbacks& sender, int synchroMode, std::uint64_t time) {
  quenlix::CSyncData document = DocumentRecord(synchroMode);
  EXPECT_TRUE(sender.BeginExchange(&document, true));
  int mode = sender.GetExchangeSyncMode();
  TinyScene scene(time);
  EXPECT_TRUE(sender.SendScene(scene.get()));
  EXPECT_TRUE(sender.EndExchange());
  // The receiver still works on the exchange after answering its end; waiting here lets Stored and
  // Lines show the finished result.
  EXPECT_TRUE(m_receiver->WaitIdle(5000));
  return mode;
}

std::vector<std::string> ReceiverTest::Lines() {
  std::vector<std::string> exchanges;
  for (const std::string& line : AllLines()) {
    // rfind with position 0 looks at the start of the line only, so this is a prefix test. The
    // loop walks a copy, and no lock is held meanwhile.
    if (line.rfind("exchange ", 0) == 0)
      exchanges.push_back(line);
  }
  return exchanges;
}

std::vector<std::string> ReceiverTest::AllLines() {
  std::lock_guard<std::mutex> lock(m_linesMutex);
  // The copy is made before the lock is released.
  return m_lines;
}

receiver::StoredDocument ReceiverTest::Stored(std::uint64_t documentId) {
  receiver::StoredDocument document;
  EXPECT_TRUE(m_receiver->GetDocument(documentId, document));
  std::string problem;
  EXPECT_TRUE(receiver::ReadStoredMeshes(m_receiver->DocumentFolder(documentId), document, problem))
      << problem;
  return document;
}

quenlix::SenderError ReceiverTest::ErrorOf(const quenlix::SenderCallbacks& sender,
                                           std::uint32_t* socketError) {
  std::uint32_t code = 0;
  quenlix::SenderError error = sender.GetError(code);
  if (socketError != nullptr)
    *socketError = code;
  return error;
}

}  // namespace receivertest
