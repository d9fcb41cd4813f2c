// The receiver's store on its own: check modes, merging, deletions, its file, its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "meshfiles.h"
#include "receiver.h"
#include "store.h"
#include "support/sandboxfolder.h"
#include "wire/bytes.h"
#include "wire/protocol.h"
#include "wire/scene.h"

namespace {

using receiver::StoredDocument;

// Fields of the record not set here keep the defaults of SyncRecord, so a test row differs from
// the next only in type, id and time.
rzwire::SyncRecord Record(std::int32_t type, std::uint64_t id, std::uint64_t time) {
  rzwire::SyncRecord record;
  record.dataType = type;
  record.objectGuid = id;
  record.modifiedTime = time;
  return record;
}

// Everything held has time 5, so a record with time 5 counts as unchanged and one with any other
// time as changed. Node ids 10 and 11 and material id 20 do not overlap, which lets a test ask for
// an id under the wrong type.
StoredDocument KnownDocument() {
  StoredDocument document;
  document.documentId = 1;
  document.exchanges = 1;
  receiver::StoredNode mesh;
  mesh.id = 10;
  mesh.modifiedTime = 5;
  mesh.kind = receiver::ObjectKind::kMesh;
  // Set by hand while the mesh itself stays empty: the check modes go by this flag, and the tests
  // that need points fill them in later.
  mesh.hasGeometry = true;
  document.nodes[10] = mesh;
  receiver::StoredNode bare;
  bare.id = 11;
  // Its geometry flag stays at the default, which makes this the node that is unchanged and yet
  // still has to be asked for its geometry.
  bare.modifiedTime = 5;
  document.nodes[11] = bare;
  receiver::StoredMaterial material;
  material.id = 20;
  material.modifiedTime = 5;
  document.materials[20] = material;
  return document;
}

// Each row asks for one record against one held state. Times are compared for equality, not order:
// against a held 5, both 6 and 4 ask for node and geometry. Sync mode 2 asks again for an
// unchanged node but still skips an unchanged material. An id held under the other type answers
// mixed, and a record that is neither node nor material answers none.
TEST(CheckModes, AnswerByWhatIsHeldAndWhetherItChanged) {
  StoredDocument known = KnownDocument();
  StoredDocument emptied;  // a document whose first scene never arrived
  struct Case {
    const char* what;
    // Null stands for a document that the receiver does not hold at all, which must answer the
    // same as one held without a scene.
    const StoredDocument* document;
    rzwire::SyncRecord record;
    std::int32_t syncMode;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"unknown document", nullptr, Record(rzwire::kDataNode, 10, 5), 3, rzwire::kCheckNew},
      {"document without a scene", &emptied, Record(rzwire::kDataNode, 10, 5), 3, rzwire::kCheckNew},
      {"unknown node", &known, Record(rzwire::kDataNode, 99, 5), 3, rzwire::kCheckNew},
      {"unchanged node with geometry", &known, Record(rzwire::kDataNode, 10, 5), 3, rzwire::kCheckSkip},
      {"unchanged node without geometry", &known, Record(rzwire::kDataNode, 11, 5), 3,
       rzwire::kCheckGeometry},
      {"changed node", &known, Record(rzwire::kDataNode, 10, 6), 3, rzwire::kCheckNodeAndGeometry},
      {"older node", &known, Record(rzwire::kDataNode, 10, 4), 3, rzwire::kCheckNodeAndGeometry},
      {"unchanged node in a full update", &known, Record(rzwire::kDataNode, 10, 5), 2,
       rzwire::kCheckNodeAndGeometry},
      {"unchanged material", &known, Record(rzwire::kDataMaterial, 20, 5), 3, rzwire::kCheckSkip},
      {"unchanged material in a full update", &known, Record(rzwire::kDataMaterial, 20, 5), 2,
       rzwire::kCheckSkip},
      {"changed material", &known, Record(rzwire::kDataMaterial, 20, 9), 3, rzwire::kCheckNode},
      {"unknown material", &known, Record(rzwire::kDataMaterial, 21, 5), 3, rzwire::kCheckNew},
      {"material record with a node's id", &known, Record(rzwire::kDataMaterial, 10, 5), 3,
       rzwire::kCheckMixed},
      {"node record with a material's id", &known, Record(rzwire::kDataNode, 20, 5), 3, rzwire::kCheckMixed},
      {"document record", &known, Record(rzwire::kDataDocument, 10, 5), 3, rzwire::kCheckNone},
      {"record of no type", &known, Record(0, 10, 5), 3, rzwire::kCheckNone},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it; the row's text tells
  // which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(receiver::CheckModeFor(c.document, c.record, c.syncMode), c.expected) << c.what;
  }
}

// Saves and loads in two steps, then cuts the file. The document file holds where each mesh lies,
// and the mesh data sits in a folder beside it, so the points can be checked only after
// ReadStoredMeshes has run.
TEST(StoreFile, KeepsADocumentThroughItsFileAndRefusesADamagedOne) {
  StoredDocument document = KnownDocument();
  document.fileName = "C:\\a.3dm";
  document.nodes[10].mesh.points = {{1, 2, 3}};
  document.nodes[10].name = "mesh";
  document.materials[20].material.hasSubstitution = true;
  document.materials[20].material.substitution = "{X}";
  const rztest::SandboxFolder folder("rz-store-file-test");
  std::string file = folder.Inside("document.rzs");
  std::string problem;
  ASSERT_TRUE(receiver::SaveDocument(document, file, problem)) << problem;

  StoredDocument loaded;
  ASSERT_TRUE(receiver::LoadDocument(file, loaded, problem)) << problem;
  // Takes the folder that holds the document file, not the file's own path, because the meshes lie
  // in a subfolder of it.
  ASSERT_TRUE(receiver::ReadStoredMeshes(folder.Path().u8string(), loaded, problem)) << problem;
  EXPECT_EQ(loaded.fileName, "C:\\a.3dm");
  EXPECT_EQ(loaded.nodes.size(), 2u);
  EXPECT_EQ(loaded.nodes.at(10).mesh.points[0].z, 3.0f);
  EXPECT_EQ(loaded.nodes.at(10).name, "mesh");
  EXPECT_EQ(loaded.materials.at(20).material.substitution, "{X}");

  std::uintmax_t size = std::filesystem::file_size(file);
  // The file was saved once, so the cut falls in the part written whole. With no earlier state to
  // go back to, the load has to fail, unlike a load after a cut in an appended record.
  std::filesystem::resize_file(file, size - 3);
  // Filled before the failing load so that the node count below can show that a refused file
  // leaves the caller's document as it was.
  StoredDocument untouched = KnownDocument();
  EXPECT_FALSE(receiver::LoadDocument(file, untouched, problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(untouched.nodes.size(), 2u);
}

// A mesh in the form receivers stored before meshes came in their compact scene form: each list
// as it lies in memory, after its u32 count.
std::vector<std::uint8_t> ListsFormOf(const rzwire::Mesh& mesh) {
  std::vector<std::uint8_t> bytes;
  // Copies raw memory, so numbers come out in the byte order of the machine that runs the test and
  // structs with the layout they have there.
  const auto put = [&](const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), at, at + size);
  };
  // An empty list gives just its count of zero: sizeof does not evaluate values[0], so no element
  // is touched.
  const auto list = [&](const auto& values) {
    const std::uint32_t count = static_cast<std::uint32_t>(values.size());
    put(&count, 4);
    put(values.data(), values.size() * sizeof(values[0]));
  };
  put(&mesh.faceMode, 4);
  list(mesh.points);
  list(mesh.faces);
  std::uint32_t count = static_cast<std::uint32_t>(mesh.uvwChannels.size());
  put(&count, 4);
  // Within a channel the faces come before the points, the reverse of the mesh's own lists above.
  // The form has no tags, so a change in this order would make a reader take one list for the
  // other.
  for (const rzwire::UvwChannel& channel : mesh.uvwChannels) {
    put(&channel.mapChannel, 4);
    list(channel.faces);
    list(channel.points);
  }
  count = static_cast<std::uint32_t>(mesh.normalChannels.size());
  put(&count, 4);
  for (const rzwire::NormalChannel& channel : mesh.normalChannels) {
    put(&channel.smoothingGroups, 4);
    list(channel.faces);
    list(channel.vectors);
  }
  return bytes;
}

// Lowest byte first, whatever the machine: 0x1234 in 4 bytes gives 34 12 00 00. At most 8 bytes
// may be asked for, since a shift by 64 or more is undefined for a 64-bit value.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value, std::size_t bytes) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// Builds an old store out of a new one: it saves the document, replaces the mesh data with the
// lists form, then edits the document file's bytes to match version 2. The result is loaded and
// saved twice over, so both the old file and the one written from it are read.
TEST(StoreFile, ReadsTheMeshesOfADocumentStoredBeforeTheCompactMeshForm) {
  StoredDocument document = KnownDocument();
  rzwire::Mesh& mesh = document.nodes[10].mesh;
  // The corners of a unit square; the two faces below split it along the edge between points 1 and
  // 2.
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  mesh.faces.resize(2);
  mesh.faces[0] = rzwire::Face{{0, 1, 2}, 0, 7, rzwire::kNoBackMaterial};
  mesh.faces[1] = rzwire::Face{{1, 3, 2}, 1, 8, rzwire::kNoBackMaterial};
  rzwire::UvwChannel uvw;
  uvw.mapChannel = 1;
  uvw.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  uvw.faces = {rzwire::ChannelFace{{0, 1, 2}, 0}, rzwire::ChannelFace{{1, 3, 2}, 0}};
  mesh.uvwChannels = {uvw};
  rzwire::NormalChannel normals;
  normals.vectors = {{0, 0, 1}};
  // The second face points at vector 9 although there is just one vector. Its flag says it has no
  // normals, so the indices must come through unread and unchanged, which the loop at the end
  // checks.
  normals.faces = {rzwire::ChannelFace{{0, 0, 0}, 0},
                   rzwire::ChannelFace{{9, 9, 9}, rzwire::kFaceFlagNoNormals}};
  mesh.normalChannels = {normals};
  const rzwire::Mesh expected = mesh;

  // A document of file version 2, its mesh in the lists form: saved now, then taken back.
  const rztest::SandboxFolder folder("rz-store-lists-form-test");
  const std::string file = folder.Inside("document.rzs");
  std::string problem;
  ASSERT_TRUE(receiver::SaveDocument(document, file, problem)) << problem;
  // SaveDocument fills in the place of each mesh it writes, in the document passed to it; nothing
  // in this test set it before. The edits below need it to find the same values in the file.
  const receiver::MeshPlace place = document.nodes[10].meshPlace;
  ASSERT_EQ(place.form, receiver::MeshForm::kScene);
  const std::vector<std::uint8_t> lists = ListsFormOf(expected);
  {
    // The pack can be replaced whole because this document has a single mesh. The new data then
    // begins at offset 0. The block closes the stream, so the bytes are on file before the load.
    std::ofstream out(folder.Path() / receiver::kMeshesFolder / receiver::MeshFileName(place.pack),
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(lists.data()), static_cast<std::streamsize>(lists.size()));
  }
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The place as the file holds it now: pack in 4 bytes, offset and length in 8 each, then one
  // byte for the form, 21 in all. This run of bytes is searched for, so the test need not know
  // where nodes lie in the file.
  std::vector<std::uint8_t> stored = LittleEndian(place.pack, 4);
  for (std::uint64_t value : {place.offset, place.length}) {
    const std::vector<std::uint8_t> field = LittleEndian(value, 8);
    stored.insert(stored.end(), field.begin(), field.end());
  }
  stored.push_back(static_cast<std::uint8_t>(receiver::MeshForm::kScene));
  // The same place in the old layout is 20 bytes, without the form byte: the same pack, offset 0
  // and the length of the lists.
  std::vector<std::uint8_t> old = LittleEndian(place.pack, 4);
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{lists.size()}}) {
    const std::vector<std::uint8_t> field = LittleEndian(value, 8);
    old.insert(old.end(), field.begin(), field.end());
  }
  auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
  // Without a match, the copy below would write past the end of the buffer.
  ASSERT_NE(at, bytes.end());
  std::copy(old.begin(), old.end(), at);
  // The 20 old bytes cover all but the last of the 21 found; this drops that one, the form byte,
  // so the fields after it follow on directly.
  bytes.erase(at + static_cast<std::ptrdiff_t>(old.size()));
  // The whole-file form: version 2, a u16 after the magic, and no length of the whole part after it.
  bytes[4] = 2;
  bytes[5] = 0;
  // Bytes 0 to 3 are the magic and 4 to 5 the version, so the 8 bytes from 6 on are the length
  // that version 2 does not have. This comes after the search, which relies on no fixed position.
  bytes.erase(bytes.begin() + 6, bytes.begin() + 14);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The first pass reads the version 2 file, the second the file that the first pass saved. Both
  // must find the mesh in the lists form.
  for (int commit = 0; commit < 2; ++commit) {
    StoredDocument loaded;
    ASSERT_TRUE(receiver::LoadDocument(file, loaded, problem)) << problem;
    EXPECT_EQ(loaded.nodes.at(10).meshPlace.form, receiver::MeshForm::kLists);
    ASSERT_TRUE(receiver::ReadStoredMeshes(folder.Path().u8string(), loaded, problem)) << problem;
    rzwire::Writer got;
    // Encoding both meshes the same way compares everything the encoder writes in one step, with
    // no need for equality on the mesh types.
    rzwire::EncodeMesh(loaded.nodes.at(10).mesh, got);
    rzwire::Writer want;
    rzwire::EncodeMesh(expected, want);
    EXPECT_EQ(got.Data(), want.Data()) << "commit " << commit;
    EXPECT_EQ(loaded.nodes.at(10).mesh.normalChannels[0].faces[1].index[0], 9u);
    // A later commit that leaves the mesh where it lies keeps its form with it.
    loaded.nodes.at(10).mesh = rzwire::Mesh();
    // In the first pass this moves the time from 5 to 6 and gives the commit something to store.
    // The mesh was emptied just before, so the second pass finds its points only if the save kept
    // the place of the stored data instead of writing the empty mesh.
    loaded.materials.at(20).modifiedTime = 6;
    ASSERT_TRUE(receiver::SaveDocument(loaded, file, problem)) << problem;
  }
}

// What each commit changed is appended to the document file; a record cut short by a kill is
// not a stored state, and the journal is folded into a file written whole once it outgrows it.
TEST(StoreFile, AppendsEachCommitAndKeepsTheLastWholeState) {
  StoredDocument document = KnownDocument();
  // Three hundred more nodes make the whole file large beside one small commit; the size limits
  // below depend on that.
  for (std::uint64_t id = 100; id < 400; ++id) {
    receiver::StoredNode& node = document.nodes[id];
    node.id = id;
    node.name = "object " + std::to_string(id);
  }
  const rztest::SandboxFolder folder("rz-store-journal-test");
  const std::string file = folder.Inside("document.rzs");
  std::string problem;
  ASSERT_TRUE(receiver::SaveDocument(document, file, problem)) << problem;
  const std::uintmax_t whole = std::filesystem::file_size(file);

  // One node renamed, one removed, one material added.
  document.nodes[150].name = "moved";
  document.nodes.erase(151);
  document.materials[21].id = 21;
  document.materials[21].material.name = "new";
  ASSERT_TRUE(receiver::SaveDocument(document, file, problem)) << problem;
  const std::uintmax_t appended = std::filesystem::file_size(file);
  EXPECT_GT(appended, whole);
  // Three entries of about three hundred changed, roughly one in a hundred, so a limit of one in
  // twenty leaves room for the record's own overhead and still fails if the whole file is written
  // again.
  EXPECT_LT(appended - whole, whole / 20) << "only what changed is appended";
  std::uint32_t generation = 0;
  // Reads the generation without loading the document. It has to take the appended record into
  // account, not just the part written whole, to agree with the number that the save left in
  // memory.
  ASSERT_TRUE(receiver::LoadDocumentGeneration(file, generation));
  EXPECT_EQ(generation, document.generation);

  StoredDocument loaded;
  ASSERT_TRUE(receiver::LoadDocument(file, loaded, problem)) << problem;
  EXPECT_EQ(loaded.nodes.size(), document.nodes.size());
  EXPECT_EQ(loaded.nodes.at(150).name, "moved");
  EXPECT_EQ(loaded.nodes.count(151), 0u);
  EXPECT_EQ(loaded.materials.at(21).material.name, "new");
  EXPECT_EQ(loaded.generation, document.generation);

  // A commit killed part-way through its record: the state before it is what is stored, and
  // the next commit's record takes the cut one's place.
  document.nodes[152].name = "lost";
  ASSERT_TRUE(receiver::SaveDocument(document, file, problem)) << problem;
  // Five bytes off the end damage just the last record. The whole part and the first record stay
  // intact, so this load succeeds and gives the state before the cut commit.
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);
  ASSERT_TRUE(receiver::LoadDocument(file, loaded, problem)) << problem;
  EXPECT_EQ(loaded.nodes.at(152).name, "object 152");
  EXPECT_EQ(loaded.nodes.at(150).name, "moved");
  ASSERT_TRUE(receiver::LoadDocumentGeneration(file, generation));
  EXPECT_EQ(generation, loaded.generation);
  // Goes on from the loaded document, as a restarted receiver would. The one in memory still has
  // the name "lost" and takes the cut record for stored.
  loaded.nodes[153].name = "kept";
  ASSERT_TRUE(receiver::SaveDocument(loaded, file, problem)) << problem;
  StoredDocument again;
  ASSERT_TRUE(receiver::LoadDocument(file, again, problem)) << problem;
  EXPECT_EQ(again.nodes.at(153).name, "kept");
  EXPECT_EQ(again.nodes.at(152).name, "object 152");

  // Renaming every node is a record as large as the whole file: the file is written anew.
  for (auto& entry : again.nodes)
    entry.second.name += " renamed";
  ASSERT_TRUE(receiver::SaveDocument(again, file, problem)) << problem;
  // baseBytes is the size of the part written whole; when it equals the file size, no record
  // follows it.
  EXPECT_EQ(again.stored.baseBytes, std::filesystem::file_size(file));
  StoredDocument folded;
  ASSERT_TRUE(receiver::LoadDocument(file, folded, problem)) << problem;
  EXPECT_EQ(folded.nodes.at(153).name, "kept renamed");
  EXPECT_EQ(folded.nodes.size(), again.nodes.size());
}

// A scene's commit writes only the nodes that the scene and the exchange's deletions changed, and
// a restarted receiver reads back the whole state: every node that did not change included.
TEST(StoreFile, ASceneCommitAppendsWhatTheExchangeChanged) {
  // Same size of document as in the journal test above, but changed through ApplyDeletions and
  // SaveScene, the way an exchange does it, instead of by hand.
  StoredDocument document = KnownDocument();
  for (std::uint64_t id = 100; id < 400; ++id) {
    receiver::StoredNode& node = document.nodes[id];
    node.id = id;
    node.name = "object " + std::to_string(id);
  }
  const rztest::SandboxFolder folder("rz-store-scene-journal-test");
  const std::string file = folder.Inside("document.rzs");
  std::string problem;
  ASSERT_TRUE(receiver::SaveDocument(document, file, problem)) << problem;
  const std::uintmax_t whole = std::filesystem::file_size(file);

  // One exchange: a deletion, then a scene of a node moved and a node new.
  auto exchange = [&](StoredDocument& into, std::uint64_t moved, std::uint64_t added, std::uint64_t deleted) {
    // Changes the document in memory alone; the SaveScene below stores the deletion together with
    // the scene's nodes. EXPECT is needed here, as a failed ASSERT returns no value and this
    // lambda returns a bool.
    EXPECT_EQ(receiver::ApplyDeletions(into, {deleted}), 1u);
    rzwire::SceneModel scene;
    for (std::uint64_t id : {moved, added}) {
      rzwire::SceneNode node;
      node.hasRecord = true;
      // The id in the record decides which stored node is meant: 150 is held and gets replaced,
      // 500 is not and gets added.
      node.record = Record(1, id, 9);
      node.name = "scene " + std::to_string(id);
      node.object = rzwire::kObjectGroup;
      scene.nodes.push_back(std::move(node));
    }
    receiver::SceneCounts counts;
    // An update leaves nodes that the scene does not name in place, so node 152 and the mesh 10
    // must still be there after a scene of two nodes.
    return receiver::SaveScene(into, scene, rzwire::kSyncUpdate, file, counts, problem);
  };
  ASSERT_TRUE(exchange(document, 150, 500, 151)) << problem;
  const std::uintmax_t appended = std::filesystem::file_size(file);
  EXPECT_LT(appended - whole, whole / 20) << "only what changed is appended";

  StoredDocument loaded;
  ASSERT_TRUE(receiver::LoadDocument(file, loaded, problem)) << problem;
  // The count is 302 both before and after, since one node went and one came: 302 - 1 + 1. The
  // checks by id below are what show that the right ones changed.
  EXPECT_EQ(loaded.nodes.size(), document.nodes.size());
  EXPECT_EQ(loaded.nodes.at(150).name, "scene 150");
  EXPECT_EQ(loaded.nodes.at(150).kind, receiver::ObjectKind::kGroup);
  EXPECT_EQ(loaded.nodes.at(500).name, "scene 500");
  EXPECT_EQ(loaded.nodes.count(151), 0u);
  EXPECT_EQ(loaded.nodes.at(152).name, "object 152");
  EXPECT_EQ(loaded.nodes.at(10).kind, receiver::ObjectKind::kMesh);
  EXPECT_EQ(loaded.generation, document.generation);
  EXPECT_EQ(loaded.exchanges, document.exchanges);

  // The next exchange killed while its record was appended: the restarted receiver has the
  // state before it, and its own next exchange is stored on top of that.
  ASSERT_TRUE(exchange(document, 160, 501, 161)) << problem;
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);
  StoredDocument restarted;
  ASSERT_TRUE(receiver::LoadDocument(file, restarted, problem)) << problem;
  EXPECT_EQ(restarted.nodes.at(160).name, "object 160");
  // The deletion of 161 is undone along with the scene's nodes: the two are stored in one record,
  // so an exchange is kept as a whole or not at all.
  EXPECT_EQ(restarted.nodes.count(161), 1u);
  EXPECT_EQ(restarted.nodes.count(501), 0u);
  ASSERT_TRUE(exchange(restarted, 170, 502, 171)) << problem;
  StoredDocument again;
  ASSERT_TRUE(receiver::LoadDocument(file, again, problem)) << problem;
  EXPECT_EQ(again.nodes.size(), restarted.nodes.size());
  EXPECT_EQ(again.nodes.at(150).name, "scene 150");
  EXPECT_EQ(again.nodes.at(160).name, "object 160");
  EXPECT_EQ(again.nodes.at(170).name, "scene 170");
  EXPECT_EQ(again.nodes.count(171), 0u);
  EXPECT_EQ(again.nodes.at(502).name, "scene 502");
  EXPECT_EQ(again.generation, restarted.generation);
}

// A document file from before the journal is read, and its next commit writes it in the new form.
TEST(StoreFile, ReadsTheWholeFileOfTheFormerForm) {
  const rztest::SandboxFolder folder("rz-store-former-test");
  const std::string file = folder.Inside("document.rzs");
  {
    // Written field by field instead of by SaveDocument, which no longer writes this form. The
    // fields have no names in the file, so the order of these calls is the format itself.
    rzwire::Writer writer;
    writer.U32(0x54535A52u);
    writer.U16(2);
    writer.U64(7);    // document id
    writer.U64(9);    // document time
    writer.I32(0);    // collapse mode
    writer.I32(3);    // last sync mode
    writer.I32(1);    // unit
    writer.F64(2.0);  // scale
    writer.Bool(false);
    writer.Text("old.3dm");
    writer.U32(4);     // exchanges
    writer.U32(6);     // generation
    writer.U32(0);     // nodes
    writer.U32(1);     // materials: one, with one map of the form that names no image
    writer.U64(0x55);  // material id
    writer.U64(3);     // modified time
    writer.U32(1);     // exchange
    writer.U32(2);     // material id of the faces
    writer.Text("Old paint");
    writer.U32(0xFF0000FFu);  // diffuse, ambient, specular
    writer.U32(0xFF000000u);
    writer.U32(0xFF000000u);
    for (int i = 0; i < 5; ++i)
      writer.F32(0.0f);  // specular factor, reflection, refraction, transparency, smooth angle
    writer.Bool(false);  // substitution
    writer.Bool(false);  // record
    writer.U32(1);       // maps
    writer.Text("C:\\maps\\old.png");
    writer.U32(0);  // flags
    writer.I32(1);  // type
    writer.I32(0);  // projection
    writer.U32(1);  // channel
    writer.U8(0);
    writer.U8(0);
    // The 4 by 4 identity: of the indices 0 to 15, just 0, 5, 10 and 15 divide by 5, and those are
    // the diagonal.
    for (int i = 0; i < 16; ++i)
      writer.F32(i % 5 == 0 ? 1.0f : 0.0f);
    const std::vector<std::uint8_t>& bytes = writer.Data();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is loaded.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  StoredDocument loaded;
  std::string problem;
  ASSERT_TRUE(receiver::LoadDocument(file, loaded, problem)) << problem;
  EXPECT_EQ(loaded.fileName, "old.3dm");
  EXPECT_EQ(loaded.generation, 6u);
  // Has to stop the test on failure: the square brackets below would add an empty material under a
  // missing id.
  ASSERT_EQ(loaded.materials.count(0x55), 1u);
  ASSERT_EQ(loaded.materials[0x55].material.maps.size(), 1u);
  EXPECT_EQ(loaded.materials[0x55].material.maps[0].path, "C:\\maps\\old.png");
  EXPECT_FALSE(loaded.materials[0x55].material.maps[0].hasImage);
  std::uint32_t generation = 0;
  ASSERT_TRUE(receiver::LoadDocumentGeneration(file, generation));
  EXPECT_EQ(generation, 6u);
  loaded.nodes[1].id = 1;
  // Generation 6 becomes 7, and the file size equal to baseBytes shows that the save wrote the
  // file whole instead of appending a record to the former form.
  ASSERT_TRUE(receiver::SaveDocument(loaded, file, problem)) << problem;
  StoredDocument again;
  ASSERT_TRUE(receiver::LoadDocument(file, again, problem)) << problem;
  EXPECT_EQ(again.generation, 7u);
  EXPECT_EQ(again.nodes.size(), 1u);
  EXPECT_EQ(again.stored.baseBytes, std::filesystem::file_size(file));
}

// Checks a table of command lines first, then the values that accepted ones leave in the options,
// defaults included.
TEST(ReceiverArguments, AreReadOrRefusedWithAReason) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    const char* problem;
  };
  // An option's name is checked before its value: "--bogus" at the end is reported as unknown,
  // while "--data" at the end is reported as lacking a value.
  const Case cases[] = {
      {{"receiver", "--data", "d"}, true, ""},
      {{"receiver", "--listen", "::1", "--data", "d", "--port", "4800", "--fault", "stall"}, true, ""},
      {{"receiver", "--listen", "127.0.0.1"}, false, "--data is required"},
      {{"receiver", "--data", "d", "--port", "0"}, false, "bad port 0"},
      {{"receiver", "--data", "d", "--port", "70000"}, false, "bad port 70000"},
      {{"receiver", "--data", "d", "--fault", "melt"}, false, "unknown fault melt"},
      {{"receiver", "--data"}, false, "--data needs a value"},
      {{"receiver", "--data", "d", "--colour", "red"}, false, "unknown option --colour"},
      {{"receiver", "--data", "d", "--compression", "off"}, true, ""},
      {{"receiver", "--data", "d", "--compression", "fast"},
       false,
       "--compression takes on or off, not fast"},
      {{"receiver", "--data", "d", "--bogus"}, false, "unknown option --bogus"},
      {{"receiver", "--data", "d", "--max-image-mib", "0"}, false, "bad image limit 0"},
      {{"receiver", "--data", "d", "--max-image-mib", "64", "--offer-texture-folder", "/elsewhere"},
       true,
       ""},
  };
  for (const Case& c : cases) {
    receiver::ReceiverOptions options;
    std::string problem;
    bool ok = receiver::ParseArguments(static_cast<int>(c.argv.size()), c.argv.data(), options, problem);
    EXPECT_EQ(ok, c.ok) << c.argv.back();
    // For accepted rows the expected text is empty, which find locates in any string, so these
    // rows check the result alone.
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  receiver::ReceiverOptions options;
  std::string problem;
  const char* argv[] = {"receiver", "--data", "d"};
  ASSERT_TRUE(receiver::ParseArguments(3, argv, options, problem));
  EXPECT_EQ(options.address, "127.0.0.1");
  EXPECT_EQ(options.port, 4768);
  EXPECT_EQ(options.fault, receiver::Fault::kNone);
  // The limit is given in MiB and kept in bytes: 256 shifted left by 20 is 268435456.
  EXPECT_EQ(options.maxImageBytes, std::uint64_t{256} << 20);
  EXPECT_TRUE(options.offeredTextureFolder.empty());
  const char* limited[] = {"receiver",  "--data", "d", "--max-image-mib", "64", "--offer-texture-folder",
                           "/elsewhere"};
  // The first argument counts too, as in main, so the seven entries are the program name, two
  // options for data, two for the limit and two for the folder.
  ASSERT_TRUE(receiver::ParseArguments(7, limited, options, problem));
  EXPECT_EQ(options.maxImageBytes, std::uint64_t{64} << 20);
  EXPECT_EQ(options.offeredTextureFolder, "/elsewhere");
  EXPECT_TRUE(options.compression);
  const char* plain[] = {"receiver", "--data", "d", "--compression", "off"};
  ASSERT_TRUE(receiver::ParseArguments(5, plain, options, problem));
  EXPECT_FALSE(options.compression);
}

}  // namespace
