// hostsim driven end to end: the executable loads the library from its add-in folder and
// synchronises with a receiver that the test serves on an address of its own.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RaZuzozEderad.h"
#include "gltfscene.h"
#include "meshfiles.h"
#include "receiver.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/guidtext.h"
#include "support/sandboxfolder.h"
#include "wire/protocol.h"
#include "wire/socket.h"

namespace {

namespace fs = std::filesystem;
using hostsimtest::GltfScene;
using hostsimtest::GltfTriangle;
using rztest::ChildProcess;
using rztest::ObjectIdOf;
using rztest::ReadFile;
using rztest::WaitForText;

// The upper limit for waiting on a hostsim process or on a line of its output. Reaching it is a
// test failure, so it can be generous without slowing a run that works.
constexpr int kRunTimeoutMs = 120000;

// The text after `key` on the summary line that starts with it ("  key   value").
std::string SummaryValue(const std::string& summary, const std::string& key) {
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    // Only the start of the line is compared, so the first line that begins with `key` is taken. A
    // key that is also the beginning of another key would find whichever line comes first.
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
      continue;
    const std::size_t value = line.find_first_not_of(' ', start + key.size());
    // A key with nothing behind it gives an empty string, which stays distinct from the text
    // returned for a missing line.
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  // A missing line gives a readable text, so that a failed comparison explains itself. One test
  // expects this exact wording to show that a line was not printed, so a change here must be made
  // there too.
  return "(no " + key + " line)";
}

// Counts the faces held by the nodes themselves; an instance is not followed to its source, so a
// shared mesh is not multiplied. The meshes must have been read into the document first, as
// StoredDocumentOf does.
std::size_t TriangleCount(const receiver::StoredDocument& document) {
  std::size_t count = 0;
  for (const auto& entry : document.nodes)
    count += entry.second.mesh.faces.size();
  return count;
}

// The kind is part of the search because names repeat: the demo's 15 nodes carry only 14 different
// names. The pointer leads into `document` and must be looked up again once that variable is
// assigned a new document.
const receiver::StoredNode* NodeNamed(const receiver::StoredDocument& document, const std::string& name,
                                      receiver::ObjectKind kind) {
  for (const auto& entry : document.nodes) {
    if (entry.second.name == name && entry.second.kind == kind)
      return &entry.second;
  }
  return nullptr;
}

// Finds a material by its name, since the tests do not know its id beforehand. It returns null
// when there is none, so callers assert on the result before using it, and the pointer lives no
// longer than `document`.
const receiver::StoredMaterial* MaterialNamed(const receiver::StoredDocument& document,
                                              const std::string& name) {
  for (const auto& entry : document.materials) {
    if (entry.second.material.name == name)
      return &entry.second;
  }
  return nullptr;
}

// Fills a square RGB image with a pattern that depends only on `size` and `paint`: byte i is i *
// paint modulo 256. Byte 37 is 3 for a paint of 7 and 225 for 13, so another paint gives another
// image under the same file name and the same dimensions.
bool WritePng(const fs::path& file, int size, int paint = 7) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i * static_cast<std::size_t>(paint));
  return stbi_write_png(file.c_str(), size, size, 3, pixels.data(), size * 3) != 0;
}

// What one finished run leaves behind: its exit code and the full text of its two output streams,
// read back from the files they were redirected to.
struct HostsimRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Gives each test its own sandbox folder and at most one receiver at a time. A test starts the
// receiver, runs hostsim as a separate process, and then looks at its output and at what the
// receiver stored. StoredDocumentOf records the document's id, which ImageBytesAt and the glTF
// checks use afterwards, so it has to run before them, either directly or through SyncObj. The
// port is fixed, so the tests keep apart by each using loopback addresses of their own.
class HostsimTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The receiver goes first because its data folder lies in the sandbox. After a failure the
    // folder is kept, so that the outputs, logs and stored documents can be looked at.
    receiver_.reset();
    if (HasFailure())
      sandboxFolder_.Keep();
  }

  // Serves a receiver at `address`, port 4768, with its data in the sandbox.
  void StartReceiver(const std::string& address, receiver::Fault fault = receiver::Fault::kNone,
                     const std::function<void(receiver::ReceiverOptions&)>& adjust = {}) {
    receiver::ReceiverOptions options;
    options.address = address;
    options.dataFolder = (sandbox_ / "receiver").string();
    options.fault = fault;
    options.log = [](const std::string&) {};
    // `adjust` runs after the fixture's own settings and so can override each of them, for example
    // to offer a texture folder that cannot be written.
    if (adjust)
      adjust(options);
    // The assignment destroys the receiver of an earlier call before Start runs, which lets one
    // test serve twice at the same address.
    receiver_ = std::make_unique<receiver::Receiver>(options);
    std::string problem;
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(receiver_->Start(problem)) << problem;
  }

  // Starts hostsim with the sandbox's log folder and `arguments`.
  void StartHostsim(ChildProcess& child, std::vector<std::string> arguments, const std::string& name) {
    // The fixture's log folder goes in front, so a test that passes its own --log has it later on
    // the command line. The test with the unwritable log folder depends on that one being used.
    arguments.insert(arguments.begin(), {"--log", (sandbox_ / "log").string()});
    ASSERT_TRUE(child.Start(HOSTSIM_EXE, arguments, sandbox_ / (name + ".out"), sandbox_ / (name + ".err")));
  }

  // `name` chooses the output files, so two runs in one test need different names if both outputs
  // are to be kept.
  HostsimRun RunHostsim(const std::vector<std::string>& arguments, const std::string& name) {
    ChildProcess child;
    StartHostsim(child, arguments, name);
    HostsimRun run;
    // This has to be an EXPECT, because gtest's ASSERT macros work only in functions that return
    // void. It also means that the output of a run that timed out is still read and can be shown.
    EXPECT_TRUE(child.Wait(kRunTimeoutMs)) << "hostsim did not end";
    run.exitCode = child.ExitCode();
    run.out = ReadFile(sandbox_ / (name + ".out"));
    run.err = ReadFile(sandbox_ / (name + ".err"));
    return run;
  }

  // The document that hostsim's state file names, as the receiver keeps it.
  receiver::StoredDocument StoredDocumentOf(const fs::path& stateFile) {
    // The state file is read as lines of text, and the id follows the nine characters of "document
    // ". If there is no such line the id stays 0 and the lookup below is expected to fail, with a
    // message that shows that id.
    std::istringstream lines(ReadFile(stateFile));
    std::uint64_t id = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("document ", 0) == 0)
        id = ObjectIdOf(line.substr(9));
    }
    // Stored as a side effect for the helpers that need the document's folder. It is set before
    // the checks below, so it names the document of the latest call even when one of them fails.
    documentId_ = id;
    receiver::StoredDocument document;
    // hostsim may have ended while the receiver is still busy with the exchange, so the document
    // is read only once the receiver is idle.
    EXPECT_TRUE(receiver_->WaitIdle(10000));
    EXPECT_TRUE(receiver_->GetDocument(id, document)) << "the receiver holds no document " << id;
    std::string problem;
    // The meshes are read from the document's folder in a step of their own; the checks on faces,
    // points, UVs and normals come after it.
    EXPECT_TRUE(receiver::ReadStoredMeshes(receiver_->DocumentFolder(id), document, problem)) << problem;
    return document;
  }

  // The OBJ fixtures, copied into the sandbox so that hostsim's state files land there.
  fs::path Fixtures() {
    const fs::path copy = sandbox_ / "fixtures";
    // Copied once for each test. Later calls return the same folder with the state files of
    // earlier runs still in it, so a second run on the same OBJ file continues its document.
    if (!fs::exists(copy))
      fs::copy(fs::u8path(RZ_SOURCE_DIR) / "tests" / "hostsim" / "fixtures", copy,
               fs::copy_options::recursive);
    return copy;
  }

  // Synchronises `obj` with the receiver at `address` and reads the receiver's glTF of it.
  HostsimRun SyncObj(const fs::path& obj, const std::string& address, GltfScene& gltf,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--obj", obj.string(), "--host", address};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The counter keeps the output files of repeated runs on the same OBJ file apart: the first
    // run of up-box.obj writes up-box0.out, the second up-box1.out.
    const HostsimRun run = RunHostsim(arguments, obj.stem().string() + std::to_string(runs_++));
    // After a failed run `gltf` keeps its earlier content, so callers check the exit code before
    // they look at it.
    if (run.exitCode == 0) {
      // Called for its effects: it waits for the receiver and sets documentId_, which the next
      // line needs. Without --state, hostsim keeps its state beside the OBJ file under the same
      // name with .hostsim added.
      StoredDocumentOf(fs::path(obj.string() + ".hostsim"));
      const fs::path file = fs::path(receiver_->DocumentFolder(documentId_)) / "scene.gltf";
      std::string error;
      EXPECT_TRUE(hostsimtest::LoadGltfScene(file, gltf, error)) << file << ": " << error;
    }
    return run;
  }

  // The bytes of the image that the last document's glTF names by `uri` (no percent signs).
  std::string ImageBytesAt(const std::string& uri) {
    // Percent signs would need decoding, which is not done here. The text returned instead
    // contains the URI, so a comparison with an image's bytes fails and shows why.
    if (uri.empty() || uri.find('%') != std::string::npos)
      return "(uri " + uri + ")";
    return ReadFile(fs::path(receiver_->DocumentFolder(documentId_)) / fs::u8path(uri));
  }

  // The Khronos validator finds no error in `gltf`; without the validator, nothing is checked.
  void ExpectValidGltf(const fs::path& gltf) {
    ASSERT_TRUE(fs::is_regular_file(gltf)) << gltf;
    const fs::path validator = fs::u8path(RZ_SOURCE_DIR) / "tests" / "gltf" / "validator";
    // Without the installed validator the check is passed over with a printed note and the test
    // can still succeed, so a green result alone does not prove that the glTF was validated.
    if (!fs::exists(validator / "node_modules" / "gltf-validator")) {
      std::printf(
          "%s was not validated: the glTF validator is not installed "
          "(bash scripts/install-gltf-validator.sh)\n",
          gltf.string().c_str());
      return;
    }
    // runs_ is read but not advanced here. Two calls with no SyncObj between them write to the
    // same report file, the later one replacing the earlier.
    const fs::path report = sandbox_ / ("gltf-report-" + std::to_string(runs_) + ".json");
    const std::string command = "node \"" + (validator / "validate.js").string() + "\" \"" + gltf.string() +
                                "\" > \"" + report.string() + "\"";
    // The validator script's exit status decides, and the report it wrote to standard output
    // becomes the failure message. Both paths are quoted because the command goes through a shell.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(report);
  }

  // The order of these members matters: sandbox_ refers into sandboxFolder_, so the folder must be
  // built first. receiver_ is declared after both and is therefore destroyed before the folder
  // that holds its data.
  rztest::SandboxFolder sandboxFolder_{"hostsim-test"};
  const fs::path& sandbox_ = sandboxFolder_.Path();
  int runs_ = 0;
  std::unique_ptr<receiver::Receiver> receiver_;
  // The document found by the latest StoredDocumentOf; 0 until then.
  std::uint64_t documentId_ = 0;
};

// Three runs share one state file: the first creates the document, the second changes one object,
// and the third repeats the second's arguments. Repeating the first's instead would undo the
// change and so count as another modification.
TEST_F(HostsimTest, DemoArrivesWholeThenOnlyTheChangedObjectTravels) {
  StartReceiver("127.0.0.51");
  const fs::path state = sandbox_ / "demo.hostsim";
  const std::vector<std::string> common = {"--demo", "--host", "127.0.0.51", "--state", state.string()};

  const HostsimRun first = RunHostsim(common, "first");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(SummaryValue(first.out, "sync mode"), "1 (SYNCMODE_NEW_DOCUMENT)");
  // Only the count is compared, which leaves the order of the names open. Five requests for
  // fifteen nodes mean that the four tree instances ask for no geometry of their own.
  EXPECT_EQ(SummaryValue(first.out, "geometry requests").substr(0, 2), "5:");
  EXPECT_EQ(SummaryValue(first.out, "described"),
            "15 nodes (5 layers, 5 objects, 4 instances, 1 camera), 7 materials, 1 with a texture");

  // What the receiver holds is what hostsim described.
  receiver::StoredDocument document = StoredDocumentOf(state);
  EXPECT_EQ(document.nodes.size(), 15u);
  EXPECT_EQ(document.CountNodes(receiver::ObjectKind::kGroup), 5u);
  EXPECT_EQ(document.CountNodes(receiver::ObjectKind::kMesh), 5u);
  EXPECT_EQ(document.CountNodes(receiver::ObjectKind::kInstance), 4u);
  EXPECT_EQ(document.CountNodes(receiver::ObjectKind::kCamera), 1u);
  // The total that hostsim reports must match the faces the receiver stored. The opening bracket
  // is part of the search so that a number such as 112 cannot pass for 12.
  const std::string sent = SummaryValue(first.out, "sent");
  EXPECT_NE(sent.find("(" + std::to_string(TriangleCount(document)) + " triangles"), std::string::npos)
      << sent;
  std::set<std::string> names;
  for (const auto& entry : document.nodes)
    names.insert(entry.second.name);
  // A set drops repeated names, so it holds 14 entries for the 15 nodes. The counts above are what
  // prove that no node is missing.
  EXPECT_EQ(names, (std::set<std::string>{"Site", "Ground", "Buildings", "Trees", "Block definitions",
                                          "Tower", "Hall", "Sculpture", "Tree", "Tree 1", "Tree 2", "Tree 3",
                                          "Tree 4", "Perspective"}));
  for (const auto& entry : document.nodes) {
    const receiver::StoredNode& node = entry.second;
    if (node.kind != receiver::ObjectKind::kMesh)
      continue;
    EXPECT_FALSE(node.mesh.uvwChannels.empty()) << node.name << " has no UVs";
    EXPECT_FALSE(node.mesh.normalChannels.empty()) << node.name << " has no normals";
  }
  // The instances must point at the mesh by its id; an equal name or a copied mesh would not do.
  const receiver::StoredNode* tree = NodeNamed(document, "Tree", receiver::ObjectKind::kMesh);
  ASSERT_NE(tree, nullptr);
  for (const char* instance : {"Tree 1", "Tree 2", "Tree 3", "Tree 4"}) {
    const receiver::StoredNode* node = NodeNamed(document, instance, receiver::ObjectKind::kInstance);
    ASSERT_NE(node, nullptr) << instance;
    EXPECT_TRUE(node->hasInstanceSource && node->instanceSourceId == tree->id) << instance;
  }

  EXPECT_EQ(document.materials.size(), 7u);
  const receiver::StoredMaterial* roof = MaterialNamed(document, "Roof tiles");
  ASSERT_NE(roof, nullptr);
  EXPECT_EQ(roof->material.diffuse, 0xFF2E3AB0u);  // the host's 0xFFB03A2E, red in the low byte
  const receiver::StoredMaterial* chrome = MaterialNamed(document, "Chrome");
  ASSERT_NE(chrome, nullptr);
  EXPECT_TRUE(chrome->material.hasSubstitution);
  EXPECT_NE(chrome->material.substitution.find(",modulate_color,color=0xFFE0E0E0"), std::string::npos);
  const receiver::StoredMaterial* grass = MaterialNamed(document, "Grass");
  ASSERT_NE(grass, nullptr);
  ASSERT_EQ(grass->material.maps.size(), 1u);
  const fs::path texture = fs::path(receiver_->TextureFolder(documentId_)) / "hostsim-demo-grass.png";
  EXPECT_TRUE(fs::is_regular_file(texture)) << texture;
  // Compared byte for byte, so an image that was encoded anew would fail even if it looked the
  // same.
  EXPECT_EQ(ReadFile(texture), ReadFile(sandbox_ / "hostsim-demo-textures" / "hostsim-demo-grass.png"));

  // One object changes: the exchange goes incremental and asks for that object's geometry only.
  std::vector<std::string> changed = common;
  // The object is given by number; the checks below show that number 2 is the Tower.
  changed.insert(changed.end(), {"--change-demo-object", "2"});
  const HostsimRun second = RunHostsim(changed, "second");
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(SummaryValue(second.out, "sync mode"), "3 (SYNCMODE_UPDATE)");
  EXPECT_EQ(SummaryValue(second.out, "changes reported"), "1 modified, 0 deleted");
  EXPECT_EQ(SummaryValue(second.out, "geometry requests"), "1: Tower");
  document = StoredDocumentOf(state);
  EXPECT_EQ(document.nodes.size(), 15u);
  for (const auto& entry : document.nodes) {
    const receiver::StoredNode& node = entry.second;
    if (node.kind == receiver::ObjectKind::kMesh) {
      // Each stored mesh carries the number of the exchange that brought it. A 2 on any mesh but
      // the Tower would mean that unchanged geometry was sent again.
      EXPECT_EQ(node.exchange, node.name == "Tower" ? 2u : 1u) << node.name;
    }
  }
  const receiver::StoredNode* tower = NodeNamed(document, "Tower", receiver::ObjectKind::kMesh);
  ASSERT_NE(tower, nullptr);
  float top = 0;
  // The highest z over the mesh's points stands for its height: 12 * 1.25 = 15.
  for (const auto& point : tower->mesh.points)
    top = std::max(top, point.z);
  EXPECT_FLOAT_EQ(top, 15.0f);  // 12 grown by a quarter

  // The same scene again: the state file knows it, nothing is asked for.
  const HostsimRun third = RunHostsim(changed, "third");
  ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
  EXPECT_EQ(SummaryValue(third.out, "changes reported"), "0 modified, 0 deleted");
  EXPECT_EQ(SummaryValue(third.out, "geometry requests"), "0");

  // The receiver's glTF of the document opens in any viewer: the validator reports no error.
  EXPECT_TRUE(receiver_->WaitIdle(10000));
  ExpectValidGltf(fs::path(receiver_->DocumentFolder(documentId_)) / "scene.gltf");
}

// The OBJ file is written here instead of taken from the fixtures because the test rewrites it
// between its two runs. Both runs use the same path and so the same state file, which is how the
// second one can tell that a shape has gone.
TEST_F(HostsimTest, ObjFileArrivesWithItsMaterialsAndTextureAndAVanishedShapeIsDeleted) {
  StartReceiver("127.0.0.52");
  const fs::path folder = sandbox_ / "model";
  fs::create_directories(folder / "maps");
  ASSERT_TRUE(WritePng(folder / "maps" / "crate.png", 8));
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before hostsim is started.
  std::ofstream(folder / "scene.mtl") << "newmtl wood\nKd 1 1 1\nmap_Kd maps/crate.png\n"
                                         "newmtl stone\nKd 0.5 0.25 1.0\nKa 0 0 0\nKs 0 0 0\n";
  const std::string crate =
      "o crate\nusemtl wood\n"
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\n"
      "f 1/1/1 4/4/1 3/3/1 2/2/1\nf 5/1/2 6/2/2 7/3/2 8/4/2\nf 1/1/3 2/2/3 6/3/3 5/4/3\n";
  // OBJ counts vertices through the whole file: the crate uses 1 to 8, so the plinth's are 9 to
  // 11. The plinth must come last, because removing it then leaves the crate's numbers as they
  // were.
  const std::string plinth = "o plinth\nusemtl stone\nv -2 -2 0\nv 3 -2 0\nv 3 3 0\nf 9 10 11\n";
  const fs::path obj = folder / "scene.obj";
  std::ofstream(obj) << "mtllib scene.mtl\n" << crate << plinth;

  const HostsimRun first = RunHostsim({"--obj", obj.string(), "--host", "127.0.0.52"}, "first");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(SummaryValue(first.out, "geometry requests").substr(0, 2), "2:");
  const fs::path state = folder / "scene.obj.hostsim";
  ASSERT_TRUE(fs::is_regular_file(state));
  receiver::StoredDocument document = StoredDocumentOf(state);
  EXPECT_EQ(document.CountNodes(receiver::ObjectKind::kGroup), 1u);
  ASSERT_EQ(document.CountNodes(receiver::ObjectKind::kMesh), 2u);
  EXPECT_NE(NodeNamed(document, "scene.obj", receiver::ObjectKind::kGroup), nullptr);
  const receiver::StoredNode* box = NodeNamed(document, "crate", receiver::ObjectKind::kMesh);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->mesh.faces.size(), 6u);  // three quads
  EXPECT_FALSE(box->mesh.uvwChannels.empty());
  EXPECT_FALSE(box->mesh.normalChannels.empty());
  // The crate's three quads give six triangles and the plinth adds one.
  EXPECT_EQ(TriangleCount(document), 7u);

  ASSERT_EQ(document.materials.size(), 2u);
  const receiver::StoredMaterial* stone = MaterialNamed(document, "stone");
  ASSERT_NE(stone, nullptr);
  // The channels are rounded to eight bits: 0.5 * 255 = 127.5 becomes 0x80, 0.25 * 255 = 63.75
  // becomes 0x40, and 1.0 is 0xFF.
  EXPECT_EQ(stone->material.diffuse, 0xFFFF4080u);  // Kd 0.5 0.25 1.0, red in the low byte
  EXPECT_TRUE(stone->material.maps.empty());
  const receiver::StoredMaterial* wood = MaterialNamed(document, "wood");
  ASSERT_NE(wood, nullptr);
  ASSERT_EQ(wood->material.maps.size(), 1u);
  const fs::path texture = fs::path(receiver_->TextureFolder(documentId_)) / "crate.png";
  EXPECT_TRUE(fs::is_regular_file(texture)) << texture;
  EXPECT_EQ(ReadFile(texture), ReadFile(folder / "maps" / "crate.png"));
  // Faces refer to their material by id. If one carried another id, the texture would have arrived
  // without being drawn on that face.
  for (const auto& face : box->mesh.faces)
    EXPECT_EQ(face.materialId, wood->material.materialId);

  // The plinth goes from the file: the next run reports it deleted, and the receiver drops it.
  std::ofstream(obj, std::ios::trunc) << "mtllib scene.mtl\n" << crate;
  const HostsimRun second = RunHostsim({"--obj", obj.string(), "--host", "127.0.0.52"}, "second");
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(SummaryValue(second.out, "changes reported"), "0 modified, 1 deleted");
  // The crate is the same as before, so a deletion alone must not cause any geometry to be asked
  // for.
  EXPECT_EQ(SummaryValue(second.out, "geometry requests"), "0");
  document = StoredDocumentOf(state);
  EXPECT_EQ(NodeNamed(document, "plinth", receiver::ObjectKind::kMesh), nullptr);
  EXPECT_NE(NodeNamed(document, "crate", receiver::ObjectKind::kMesh), nullptr);
}

// Serves one connection at a time at address:4768, forwarded to the receiver at target:4768,
// and cuts both once the receiver has answered `answers` frames: an exchange whose connection
// breaks before the sender has read all of its answers.
class CuttingProxy {
 public:
  // The thread is started in the constructor's body, when all the members it uses exist, and only
  // if the socket listens. A failure to listen is not reported here, so the test must ask
  // Listening() before it relies on the proxy.
  CuttingProxy(const std::string& address, const std::string& target, int answers)
      : m_target(target), m_answers(answers) {
    std::uint32_t code = 0;
    std::string problem;
    m_listening = rzwire::Socket::Listen(address, 4768, true, m_listener, code, problem);
    if (m_listening)
      m_thread = std::thread([this] { Serve(); });
  }
  ~CuttingProxy() {
    // Serve looks at m_stop only between connections, and Accept returns at least every 100 ms so
    // that it can. A connection still open is relayed to its end first, so the join returns soon
    // only if the client has finished, as it has once RunHostsim returns.
    m_stop = true;
    if (m_thread.joinable())
      m_thread.join();
  }
  bool Listening() const { return m_listening; }

 private:
  void Serve() {
    while (!m_stop) {
      rzwire::Socket client;
      if (!m_listener.Accept(100, client).Ok())
        continue;
      rzwire::Socket server;
      if (rzwire::Socket::Connect(m_target, 4768, 2000, server).status != rzwire::ConnectStatus::kOk)
        continue;
      // Either direction sets this flag to end the other. It is also handed to the socket calls,
      // and the short deadlines make sure that both loops come back to look at it.
      std::atomic<bool> cut{false};
      // Requests are passed on as raw bytes, since only the answers have to be counted. This
      // direction needs its own thread because the client may send while the other loop is waiting
      // for an answer.
      std::thread up([&] {
        std::uint8_t bytes[65536];
        while (!cut) {
          std::size_t got = 0;
          const rzwire::IoResult read =
              client.ReceiveSome(bytes, sizeof bytes, got, rzwire::DeadlineIn(50), &cut);
          if (read.status == rzwire::IoStatus::kTimeout)
            continue;
          if (!read.Ok() || !server.SendAll(bytes, got, rzwire::DeadlineIn(5000), &cut).Ok())
            break;
        }
        // Reached when the client has closed or a transfer failed. It also stops the loop for the
        // answers, which would otherwise go on waiting for the receiver.
        cut = true;
      });
      // The loop header does not count, because a pass that only timed out has brought no answer.
      // With `m_answers` at 2, the cut comes after the second frame was passed on, however many
      // timeouts lay between.
      for (int answered = 0; answered < m_answers && !cut;) {
        rzwire::SocketSource source(server, rzwire::DeadlineIn(50), &cut);
        rzwire::Frame frame;
        const rzwire::IoResult read = rzwire::ReadFrame(source, frame);
        if (read.status == rzwire::IoStatus::kTimeout)
          continue;  // a frame's first byte not there yet: nothing of it was taken
        // Answers are read and passed on as whole frames, so the client sees a connection that
        // ends between two answers and not within one.
        if (!read.Ok() || !rzwire::SendFrame(client, static_cast<rzwire::MessageType>(frame.type),
                                             frame.payload, rzwire::DeadlineIn(5000))
                               .Ok())
          break;
        ++answered;
      }
      // The order matters: the flag stops `up`, the join waits until it no longer uses the sockets
      // or the flag, and only then are both connections closed.
      cut = true;
      up.join();
      client.Close();
      server.Close();
    }
  }

  std::string m_target;
  int m_answers;
  rzwire::Socket m_listener;
  bool m_listening = false;
  // Atomic because the destructor sets it from the test's thread while Serve reads it in its own.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The highest point of the stored Tower: 12 as the demo has it, 15 once changed.
float TowerTop(const receiver::StoredDocument& document) {
  // Starts at 0, so a document without a Tower mesh gives 0, which fails a comparison with 12 or
  // 15.
  float top = 0;
  for (const auto& entry : document.nodes) {
    if (entry.second.name == "Tower" && entry.second.kind == receiver::ObjectKind::kMesh) {
      for (const auto& point : entry.second.mesh.points)
        top = std::max(top, point.z);
    }
  }
  return top;
}

// The dangerous state is a receiver that has stored the change while the host takes the exchange
// as failed. The host's scene then equals its state file again, yet the receiver holds something
// else. Undoing the change must still bring the old Tower back. Direct runs and runs through the
// proxy share one state file, so they belong to the same document.
TEST_F(HostsimTest, AChangeWhoseEndReplyNeverCameIsSentAgainAfterTheHostUndoesIt) {
  StartReceiver("127.0.0.64");
  const fs::path state = sandbox_ / "demo.hostsim";
  const std::vector<std::string> direct = {"--demo", "--host", "127.0.0.64", "--state", state.string()};
  std::vector<std::string> changedViaProxy = {
      "--demo", "--host", "127.0.0.65", "--state", state.string(), "--change-demo-object", "2"};
  ASSERT_EQ(RunHostsim(direct, "first").exitCode, 0);
  ASSERT_FLOAT_EQ(TowerTop(StoredDocumentOf(state)), 12.0f);

  // The connection is cut after each of the receiver's answers in turn, until the end reply
  // gets through; after each cut the host undoes its change, and the receiver must hold the
  // demo as it is again.
  bool ended = false;
  // The limit only keeps the loop finite: the test expects an exchange to get through with fewer
  // than twelve answers, and the check after the loop fails if none did.
  for (int answers = 1; answers < 12 && !ended; ++answers) {
    {
      // The inner block destroys the proxy before the direct runs start and frees its address for
      // the next round.
      CuttingProxy proxy("127.0.0.65", "127.0.0.64", answers);
      ASSERT_TRUE(proxy.Listening());
      const HostsimRun cut = RunHostsim(changedViaProxy, "cut" + std::to_string(answers));
      // An exit code of 0 means that hostsim had every answer it needed before the cut, so a
      // higher number of answers would test nothing new.
      ended = cut.exitCode == 0;
      EXPECT_TRUE(receiver_->WaitIdle(10000));
    }
    const HostsimRun undone = RunHostsim(direct, "undone" + std::to_string(answers));
    ASSERT_EQ(undone.exitCode, 0) << undone.out << undone.err;
    EXPECT_TRUE(receiver_->WaitIdle(10000));
    EXPECT_FLOAT_EQ(TowerTop(StoredDocumentOf(state)), 12.0f) << "cut after " << answers << " answers";
    // A second direct run must find nothing to do, which shows that the repair was recorded in the
    // state file and is not repeated each time.
    const HostsimRun again = RunHostsim(direct, "again" + std::to_string(answers));
    EXPECT_EQ(SummaryValue(again.out, "changes reported"), "0 modified, 0 deleted") << answers;
  }
  EXPECT_TRUE(ended) << "the end reply got through at last";
}

TEST_F(HostsimTest, CtrlCDuringTheGeometryStepCancelsAndLeavesTheStateAlone) {
  StartReceiver("127.0.0.53");
  const fs::path state = sandbox_ / "demo.hostsim";
  ChildProcess child;
  // The delay stretches the geometry step, so that the signal sent below arrives while the step is
  // still going on.
  StartHostsim(child,
               {"--demo", "--host", "127.0.0.53", "--state", state.string(), "--geometry-delay", "500"},
               "cancelled");
  // The step lines use words; the library's step names are for --verbose.
  ASSERT_TRUE(WaitForText(sandbox_ / "cancelled.err", "step Creating geometry\n", kRunTimeoutMs))
      << ReadFile(sandbox_ / "cancelled.err");
  // Sent only after the step's line has appeared in the error output; a signal sent at start-up
  // could arrive before hostsim handles it, or before the exchange has begun.
  child.Signal(SIGINT);
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  const std::string out = ReadFile(sandbox_ / "cancelled.out");
  const std::string err = ReadFile(sandbox_ / "cancelled.err");
  // hostsim has to catch the signal and leave by itself. A process ended by SIGINT would have no
  // exit code of its own to compare.
  ASSERT_TRUE(child.Exited() && child.TermSignal() == 0) << "ended by signal " << child.TermSignal();
  EXPECT_EQ(child.ExitCode(), RAZUZOZEDERAD_RESULT_CANCELLED) << out << err;
  EXPECT_EQ(SummaryValue(out, "result"), "2 (cancelled)");
  EXPECT_NE(err.find("hostsim: cancelled"), std::string::npos) << err;
  EXPECT_EQ(err.find("HxNative"), std::string::npos) << err;
  EXPECT_EQ(SummaryValue(out, "sent"), "nothing");
  // No state file may appear, since the cancelled exchange confirmed nothing. The next run then
  // starts from nothing, as a first one does.
  EXPECT_FALSE(fs::exists(state));

  // The exchange was ended properly: the receiver is free and the next run goes through.
  EXPECT_TRUE(receiver_->WaitIdle(10000));
  const HostsimRun again = RunHostsim({"--demo", "--host", "127.0.0.53", "--state", state.string()}, "again");
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
}

// Each case has an address of its own, and a case that does not serve leaves it without a
// listener. The exit code tells a caller which failure it was, and the message must give the
// address, the port and the reason together.
TEST_F(HostsimTest, AReceiverThatCannotServeGivesItsCodeAndSaysWhy) {
  struct Case {
    const char* what;
    const char* address;
    bool serve;
    receiver::Fault fault;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"down", "127.0.0.54", false, receiver::Fault::kNone, RAZUZOZEDERAD_RESULT_UNREACHABLE,
       "nothing listens at that host and port"},
      {"busy", "127.0.0.55", true, receiver::Fault::kBusy, RAZUZOZEDERAD_RESULT_BUSY,
       "the receiver serves another exchange"},
      {"refusing", "127.0.0.56", true, receiver::Fault::kRefuse, RAZUZOZEDERAD_RESULT_REFUSED,
       "the receiver answered with an error of its own: refused on purpose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops the previous case's receiver before this one is set up; a case that does not serve
    // therefore runs with no receiver at all.
    receiver_.reset();
    if (c.serve)
      StartReceiver(c.address, c.fault);
    const fs::path state = sandbox_ / (std::string(c.what) + ".hostsim");
    const HostsimRun run = RunHostsim({"--demo", "--host", c.address, "--state", state.string()}, c.what);
    EXPECT_EQ(run.exitCode, c.code) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string("cannot synchronise with the receiver at ") + c.address +
                           ":4768: " + c.reason),
              std::string::npos)
        << run.err;
    EXPECT_EQ(SummaryValue(run.out, "sent"), "nothing");
    EXPECT_FALSE(fs::exists(state));
  }
}

// No receiver is started, so a run that went as far as connecting would end with another code. The
// cases expect 64 for arguments that cannot be used, 65 for a scene that cannot be found or read
// or has no triangles, and 69 for a library that does not load.
TEST_F(HostsimTest, ItsOwnFailuresEndWithTheirOwnCodesBeforeAnyConnection) {
  fs::create_directories(sandbox_ / "empty");
  // A well-formed OBJ file with two vertices and a line between them: it can be read, but it has
  // nothing to draw as triangles.
  std::ofstream(sandbox_ / "flat.obj") << "v 0 0 0\nv 1 0 0\nl 1 2\n";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"two scenes", {"--demo", "--obj", "x.obj"}, 64, "give either --demo or --obj FILE"},
      {"bad merge", {"--demo", "--merge", "5"}, 64, "--merge takes a value from 0 to 4"},
      {"no such object", {"--demo", "--change-demo-object", "Nowhere"}, 65, "the demo scene has no object"},
      {"missing file",
       {"--obj", (sandbox_ / "missing.obj").string()},
       65,
       "hostsim: cannot open " + (sandbox_ / "missing.obj").string() + ": no such file\n"},
      {"a folder",
       {"--obj", (sandbox_ / "empty").string()},
       65,
       "hostsim: cannot open " + (sandbox_ / "empty").string() + ": is a folder\n"},
      {"no triangles", {"--obj", (sandbox_ / "flat.obj").string()}, 65, "has no triangles"},
      {"no library", {"--demo", "--addin", (sandbox_ / "empty").string()}, 69, "cannot load"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    // Every case gets a host and a state file as well, so that it fails for the reason under test
    // and not for an argument left out.
    arguments.insert(arguments.end(),
                     {"--host", "127.0.0.57", "--state", (sandbox_ / "own.hostsim").string()});
    const HostsimRun run = RunHostsim(arguments, "own" + std::to_string(number++));
    EXPECT_EQ(run.exitCode, c.code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// Three situations are covered in turn: a connection lost while the scene goes out, a list too
// long to print whole, and outputs that cannot be written. In each the summary must not claim more
// than was achieved.
TEST_F(HostsimTest, TheSummarySaysOnlyWhatIsTrue) {
  // A failure while the scene goes out: nothing of it is called sent.
  StartReceiver("127.0.0.58", receiver::Fault::kDropMidScene);
  const fs::path dropped = sandbox_ / "dropped.hostsim";
  const HostsimRun failed =
      RunHostsim({"--demo", "--host", "127.0.0.58", "--state", dropped.string()}, "dropped");
  EXPECT_EQ(failed.exitCode, RAZUZOZEDERAD_RESULT_UNREACHABLE) << failed.out << failed.err;
  EXPECT_EQ(SummaryValue(failed.out, "sent"),
            "nothing confirmed: the synchronisation failed while the scene (15 nodes) was being sent");
  EXPECT_FALSE(fs::exists(dropped));

  // A long list is cut to its first names and a count of the rest.
  StartReceiver("127.0.0.58");
  const fs::path many = sandbox_ / "many.obj";
  {
    std::ofstream obj(many);
    for (int i = 0; i < 20; ++i) {
      // Each part is one triangle with three vertices of its own. Because the numbering runs
      // through the file, part i starts at 3 * i + 1: part 2 uses 7, 8 and 9.
      obj << "o part" << i << "\nv " << i << " 0 0\nv " << i + 1 << " 0 0\nv " << i << " 1 0\nf " << 3 * i + 1
          << " " << 3 * i + 2 << " " << 3 * i + 3 << "\n";
    }
  }
  const HostsimRun listed = RunHostsim({"--obj", many.string(), "--host", "127.0.0.58"}, "many");
  ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  // (in the order the library asks)
  const std::string requests = SummaryValue(listed.out, "geometry requests");
  EXPECT_EQ(requests.rfind("20: part", 0), 0u) << requests;
  // Seven commas separate eight names, and 8 + 12 gives the 20 at the front of the line. The names
  // themselves are left open because their order is the library's choice.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), ','), 7) << requests;
  EXPECT_EQ(requests.substr(requests.size() - 12), " and 12 more") << requests;

  // A log folder and a state file that cannot be written (a path under a regular file, which
  // root cannot make either) are warnings; the summary names no log that is not there.
  const fs::path plain = sandbox_ / "plain";
  std::ofstream(plain) << "a file";
  const fs::path logFolder = plain / "logs";
  const fs::path state = plain / "many.hostsim";
  const HostsimRun unwritable = RunHostsim({"--obj", many.string(), "--host", "127.0.0.58", "--forget-state",
                                            "--log", logFolder.string(), "--state", state.string()},
                                           "unwritable");
  // Losing the log and the state file does not undo a synchronisation that went through, so the
  // run still counts as a success and only warns.
  EXPECT_EQ(unwritable.exitCode, 0) << unwritable.out << unwritable.err;
  EXPECT_NE(unwritable.err.find("hostsim: warning: no log: the log folder " + logFolder.string() +
                                " cannot be written: a part of the path is not a folder (--log)\n"),
            std::string::npos)
      << unwritable.err;
  EXPECT_EQ(SummaryValue(unwritable.out, "log"),
            "none: the log folder " + logFolder.string() +
                " cannot be written (a part of the path is not a folder)");
  EXPECT_NE(unwritable.err.find("hostsim: warning: the state file cannot be written: cannot write " +
                                state.string() + ".new: a part of the path is not a folder (--state)"),
            std::string::npos)
      << unwritable.err;
}

// --- OBJ files as other tools write them, checked in the receiver's glTF ---

constexpr double kTolerance = 1e-5;

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Each axis is checked by itself, so that a failure names the one that is off. The tolerance
// allows for corners that were stored as floats.
void ExpectPoint(const hostsimtest::Point& actual, const hostsimtest::Point& expected, const char* what) {
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(actual[k], expected[k], kTolerance) << what << ", axis " << k;
}

// The same file is read with both meanings of its axes. Read as z-up, a file point (x, y, z) shows
// in the glTF as (x, z, -y), so the corner (1, 2, 1) lands at (1, 1, -2). This is why the second
// case expects y from 0 to 1 and z from -2 to 0.
TEST_F(HostsimTest, AYUpBoxStandsUprightInTheGltfAndUpZKeepsAZUpFileAsItIs) {
  StartReceiver("127.0.0.91");
  const fs::path obj = Fixtures() / "up-box.obj";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    hostsimtest::Point low, high;
    double topCoordinate;  // where the file's y = 2 lands, on the axis below
    int topAxis;
    hostsimtest::Point topNormal;
  };
  const Case cases[] = {
      // Read y-up, the glTF (y-up too) shows the box as the file has it.
      {"y up", {}, {0, 0, 0}, {1, 2, 1}, 2, 1, {0, 1, 0}},
      // Read z-up, the file's y is the host's y, which the glTF shows as -z.
      {"z up", {"--up", "z"}, {0, 0, -2}, {1, 1, 0}, -2, 2, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GltfScene gltf;
    const HostsimRun run = SyncObj(obj, "127.0.0.91", gltf, c.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<GltfTriangle> box = gltf.TrianglesOf("box");
    // Six faces of two triangles each.
    ASSERT_EQ(box.size(), 12u);
    const auto bounds = hostsimtest::Bounds(box);
    ExpectPoint(bounds[0], c.low, "lowest corner");
    ExpectPoint(bounds[1], c.high, "highest corner");
    // The top's two triangles face away from the box: a turn, not a mirror image.
    int top = 0;
    for (const GltfTriangle& triangle : box) {
      bool onTop = true;
      // A triangle belongs to the top only if all three of its corners lie there; those of the
      // side faces may touch it with one or two. A mirrored box could have the same bounds, and
      // the normal is what tells the two apart.
      for (const auto& corner : triangle.corners)
        onTop = onTop && std::fabs(corner[c.topAxis] - c.topCoordinate) < kTolerance;
      if (!onTop)
        continue;
      ++top;
      ExpectPoint(hostsimtest::Normal(triangle), c.topNormal, "the top's normal");
    }
    EXPECT_EQ(top, 2);
  }
}

TEST_F(HostsimTest, MaterialNamesWithBlanksKeepTheirTextureAndAMissingMaterialIsNamedWhole) {
  StartReceiver("127.0.0.92");
  // The fixture as it is, and as a Windows tool writes it: CRLF line ends, blanks at line ends.
  const fs::path fixtures = Fixtures();
  const fs::path windows = sandbox_ / "windows";
  fs::create_directories(windows / "maps");
  fs::copy_file(fixtures / "maps" / "brick wall.png", windows / "maps" / "brick wall.png");
  for (const char* name : {"names-with-spaces.obj", "names-with-spaces.mtl"}) {
    std::istringstream lines(ReadFile(fixtures / name));
    // Binary mode keeps the stream from changing the line ends written below on any platform.
    std::ofstream out(windows / name, std::ios::binary);
    // getline removes the line feed, and each line then gets its new ending. Empty lines and
    // comment lines get no trailing blanks, so the blanks test the statements alone.
    for (std::string line; std::getline(lines, line);)
      out << line << (line.empty() || line[0] == '#' ? "" : " \t") << "\r\n";
  }
  for (const fs::path& obj : {fixtures / "names-with-spaces.obj", windows / "names-with-spaces.obj"}) {
    SCOPED_TRACE(obj.string());
    GltfScene gltf;
    const HostsimRun run = SyncObj(obj, "127.0.0.92", gltf);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const hostsimtest::GltfMaterial* named = gltf.MaterialNamed("01 - Default");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(ImageBytesAt(named->textureUri), ReadFile(fixtures / "maps" / "brick wall.png"))
        << named->textureUri;
    const std::vector<GltfTriangle> wall = gltf.TrianglesOf("wall");
    ASSERT_EQ(wall.size(), 2u);
    // The address is compared, not just the name, which proves that the triangles use this very
    // entry. A triangle without a material has the index -1, which the cast turns into a number so
    // large that at() throws.
    for (const GltfTriangle& triangle : wall)
      EXPECT_EQ(&gltf.materials.at(static_cast<std::size_t>(triangle.material)), named);
    EXPECT_NEAR(hostsimtest::TotalArea(wall), 2.0, kTolerance);

    // The one name that is really missing is the one the warning gives, whole.
    const std::vector<GltfTriangle> ghost = gltf.TrianglesOf("ghost");
    ASSERT_EQ(ghost.size(), 1u);
    // A shape whose material is not defined is still sent and is drawn with the material called
    // "Default".
    EXPECT_EQ(gltf.materials.at(static_cast<std::size_t>(ghost[0].material)).name, "Default");
    EXPECT_NE(run.err.find("material \"no such material\" is not defined in names-with-spaces.mtl"),
              std::string::npos)
        << run.err;
    // Together with the check before it, a count of one shows that the names with blanks raised no
    // such warning of their own.
    EXPECT_EQ(Occurrences(run.err, "is not defined"), 1u) << run.err;
  }
}

TEST_F(HostsimTest, ConcavePolygonsKeepTheirAreaAndWhatIsLeftOutIsCounted) {
  StartReceiver("127.0.0.93");
  GltfScene gltf;
  const HostsimRun run = SyncObj(Fixtures() / "keyhole.obj", "127.0.0.93", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  struct Case {
    const char* node;
    double area;
    hostsimtest::Point low, high;
  };
  // The ring fills a 4 by 4 square except for an area of 4, which leaves 12; the ell fills a 2 by
  // 2 square except for 1, which leaves 3. Splitting either into a simple fan could cover the gap
  // or fold triangles over each other, and the summed area would then be too large.
  const Case cases[] = {{"ring", 12.0, {0, 0, 0}, {4, 4, 0}}, {"ell", 3.0, {6, 0, 0}, {8, 2, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const std::vector<GltfTriangle> triangles = gltf.TrianglesOf(c.node);
    ASSERT_FALSE(triangles.empty());
    EXPECT_NEAR(hostsimtest::TotalArea(triangles), c.area, kTolerance);
    const auto bounds = hostsimtest::Bounds(triangles);
    ExpectPoint(bounds[0], c.low, "lowest corner");
    ExpectPoint(bounds[1], c.high, "highest corner");
    // All face the way the polygon does: no triangle folded over another.
    for (const GltfTriangle& triangle : triangles)
      ExpectPoint(hostsimtest::Normal(triangle), {0, 0, 1}, "normal");
  }
  // The shape made only of triangles without area must not appear in the glTF at all.
  EXPECT_TRUE(gltf.TrianglesOf("flat").empty());
  // What was sent is what the glTF draws; what was not is said.
  EXPECT_NE(SummaryValue(run.out, "sent").find("(" + std::to_string(gltf.triangles.size()) + " triangles"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("1 line and 2 points left out"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3 triangles without area left out"), std::string::npos) << run.err;
}

TEST_F(HostsimTest, AMaterialDefinedTwiceTakesItsLastDefinitionWithOneWarning) {
  StartReceiver("127.0.0.94");
  GltfScene gltf;
  const HostsimRun run = SyncObj(Fixtures() / "duplicated.obj", "127.0.0.94", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // Counted by name over the whole list, because MaterialNamed would return the first match and
  // hide a second one.
  std::size_t paints = 0;
  for (const hostsimtest::GltfMaterial& material : gltf.materials)
    paints += material.name == "paint" ? 1 : 0;
  EXPECT_EQ(paints, 1u);
  const hostsimtest::GltfMaterial* paint = gltf.MaterialNamed("paint");
  ASSERT_NE(paint, nullptr);
  EXPECT_EQ(paint->baseColour, (std::array<double, 4>{0, 0, 1, 1}));  // the second definition
  const hostsimtest::GltfMaterial* plain = gltf.MaterialNamed("plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->baseColour, (std::array<double, 4>{0, 1, 0, 1}));
  for (const GltfTriangle& triangle : gltf.TrianglesOf("first"))
    EXPECT_EQ(&gltf.materials.at(static_cast<std::size_t>(triangle.material)), paint);
  EXPECT_EQ(Occurrences(run.err, "material \"paint\" is defined 2 times"), 1u) << run.err;
  // The shorter text would also match a warning about any other material, so a count of one shows
  // that nothing else was reported as defined twice.
  EXPECT_EQ(Occurrences(run.err, "is defined"), 1u) << run.err;
}

TEST_F(HostsimTest, Utf16FilesAndLatin1NamesAreReadAndOtherEncodingsAreRefusedPlainly) {
  StartReceiver("127.0.0.95");
  const fs::path fixtures = Fixtures();
  // The fixture is UTF-16 little-endian with a byte-order mark; the others are made from it.
  const std::string bytes = ReadFile(fixtures / "utf16.obj");
  std::u16string units;
  // Starts at 2 to pass over the byte-order mark and puts the low byte first. The casts to
  // unsigned char matter: a byte such as 0xE9 could be negative as a plain char and would then set
  // the upper bits as well.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  std::string utf8;
  for (const char16_t unit : units) {
    // One or two bytes are enough for units below 0x800, which suits this fixture. The unit 0xE9
    // becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the two bytes expected in the names below.
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else {
      utf8 += static_cast<char>(0xC0 | (unit >> 6));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  // The length of 4 is given because the UTF-32 mark ends in two zero bytes, at which a plain
  // literal would stop. The mark also begins with the same two bytes as the one for UTF-16
  // little-endian, so the reader has to look further to tell them apart.
  std::string bigEndian = "\xFE\xFF", noMark, utf32 = std::string("\xFF\xFE\0\0", 4);
  for (const char16_t unit : units) {
    bigEndian += static_cast<char>(unit >> 8);
    bigEndian += static_cast<char>(unit & 0xFF);
    noMark += static_cast<char>(unit & 0xFF);
    noMark += static_cast<char>(unit >> 8);
    utf32 += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8), '\0', '\0'};
  }
  struct Case {
    const char* what;
    std::string content;  // empty: the fixture itself
    bool readable;
  };
  const Case cases[] = {
      {"UTF-16 little-endian with its mark", "", true},
      {"UTF-16 big-endian with its mark", bigEndian, true},
      {"UTF-16 without a mark", noMark, true},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, true},
      {"UTF-32", utf32, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path obj = fixtures / "utf16.obj";
    if (!c.content.empty()) {
      // Each variant gets its own folder, with the material file beside it, and so its own state
      // file and document. A later case cannot pass on what an earlier one has left.
      const fs::path folder = sandbox_ / ("encoding" + std::to_string(number++));
      fs::create_directories(folder);
      fs::copy_file(fixtures / "latin1.mtl", folder / "latin1.mtl");
      obj = folder / "model.obj";
      std::ofstream(obj, std::ios::binary) << c.content;
    }
    GltfScene gltf;
    const HostsimRun run = SyncObj(obj, "127.0.0.95", gltf);
    // The encoding that is not supported must stop the run before anything is sent; there is no
    // glTF to look at in that case.
    if (!c.readable) {
      EXPECT_EQ(run.exitCode, 65) << run.out << run.err;
      EXPECT_NE(run.err.find("encoding not supported"), std::string::npos) << run.err;
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The object's name came as UTF-16, the material's in the MTL file as Latin-1.
    const std::vector<GltfTriangle> triangles = gltf.TrianglesOf("Caf\xC3\xA9");
    ASSERT_EQ(triangles.size(), 1u);
    const hostsimtest::GltfMaterial& material =
        gltf.materials.at(static_cast<std::size_t>(triangles[0].material));
    EXPECT_EQ(material.name, "Caf\xC3\xA9");
    // The tolerance is wide because colours travel with eight bits for each channel: 0.5 arrives
    // as 128 / 255, about 0.502.
    EXPECT_NEAR(material.baseColour[0], 0.5, 0.01);
    EXPECT_EQ(run.err.find("not defined"), std::string::npos) << run.err;
  }
}

TEST_F(HostsimTest, OneMtllibNamingSeveralFilesWithBlanksReadsEveryOne) {
  StartReceiver("127.0.0.101");
  GltfScene gltf;
  const HostsimRun run = SyncObj(Fixtures() / "several-libraries.obj", "127.0.0.101", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  struct Case {
    const char* shape;
    const char* material;
    std::array<double, 4> colour;
  };
  // The grey is written as 128 / 255 because that is the nearest step of an eight-bit channel to
  // one half; 0 and 1 come through exactly.
  const Case cases[] = {{"grey", "Grey", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
                        {"green", "Green", {0, 1, 0, 1}},
                        {"blue", "Blue", {0, 0, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::vector<GltfTriangle> triangles = gltf.TrianglesOf(c.shape);
    ASSERT_EQ(triangles.size(), 2u);
    const hostsimtest::GltfMaterial& material =
        gltf.materials.at(static_cast<std::size_t>(triangles[0].material));
    EXPECT_EQ(material.name, c.material);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(material.baseColour[static_cast<std::size_t>(k)], c.colour[static_cast<std::size_t>(k)],
                  1e-6);
  }
  // "Default" is what a shape gets when its material is not found, so its absence shows that all
  // the names were resolved.
  EXPECT_EQ(gltf.MaterialNamed("Default"), nullptr);
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}

TEST_F(HostsimTest, StatementsContinuedOnTheNextLineAreJoinedWithEitherLineEnd) {
  StartReceiver("127.0.0.102");
  const fs::path fixtures = Fixtures();
  const fs::path windows = sandbox_ / "windows";
  fs::create_directories(windows);
  // The second copy has CRLF line ends, so the backslash that continues a statement is followed by
  // a carriage return and no longer stands directly before the line feed.
  for (const char* name : {"continued.obj", "continued.mtl"}) {
    std::istringstream lines(ReadFile(fixtures / name));
    std::ofstream out(windows / name, std::ios::binary);
    for (std::string line; std::getline(lines, line);)
      out << line << "\r\n";
  }
  for (const fs::path& obj : {fixtures / "continued.obj", windows / "continued.obj"}) {
    SCOPED_TRACE(obj.string());
    GltfScene gltf;
    const HostsimRun run = SyncObj(obj, "127.0.0.102", gltf);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<GltfTriangle> strip = gltf.TrianglesOf("strip");
    ASSERT_EQ(strip.size(), 6u);
    // The area equals that of the 3 by 1 rectangle given by the bounds, so the six triangles leave
    // no gap and do not overlap. A face cut off at its line end would lose some of them.
    EXPECT_NEAR(hostsimtest::TotalArea(strip), 3.0, kTolerance);
    const auto bounds = hostsimtest::Bounds(strip);
    ExpectPoint(bounds[0], {0, 0, 0}, "lowest corner");
    ExpectPoint(bounds[1], {3, 1, 0}, "highest corner");
    // The material's name and its colour were continued too.
    const hostsimtest::GltfMaterial& material =
        gltf.materials.at(static_cast<std::size_t>(strip[0].material));
    EXPECT_EQ(material.name, "two words");
    EXPECT_EQ(material.baseColour, (std::array<double, 4>{0, 128 / 255.0, 1, 1}));
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  }
}

TEST_F(HostsimTest, DWinsOverTrAndATrThatWouldHideAMaterialLeavesItOpaqueWithAWarning) {
  StartReceiver("127.0.0.103");
  GltfScene gltf;
  const HostsimRun run = SyncObj(Fixtures() / "transparency.obj", "127.0.0.103", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  struct Case {
    const char* shape;
    const char* material;
    double alpha;
    const char* alphaMode;
  };
  // Tr is the opposite of d, so a Tr of 0.25 alone gives an alpha of 1 - 0.25 = 0.75. By the same
  // rule a Tr of 1 alone would give 0, an invisible material, and that is the case taken as opaque
  // instead. An alpha below 1 also has to switch the glTF's alpha mode to BLEND.
  const Case cases[] = {
      {"opaque by Tr", "written by a mesh tool", 1.0, "OPAQUE"},  // Tr 1 alone
      {"d wins", "both", 0.5, "BLEND"},                           // d 0.5, Tr 1
      {"glass", "glass", 0.75, "BLEND"},                          // Tr 0.25 alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::vector<GltfTriangle> triangles = gltf.TrianglesOf(c.shape);
    ASSERT_EQ(triangles.size(), 2u);
    const hostsimtest::GltfMaterial& material =
        gltf.materials.at(static_cast<std::size_t>(triangles[0].material));
    EXPECT_EQ(material.name, c.material);
    EXPECT_NEAR(material.baseColour[3], c.alpha, 1e-6);
    EXPECT_EQ(material.alphaMode, c.alphaMode);
  }
  EXPECT_EQ(Occurrences(run.err,
                        "material \"written by a mesh tool\": \"Tr 1.000000\" without \"d\" would make it "
                        "invisible; it is taken as opaque"),
            1u)
      << run.err;
  // The first count ties the warning to one material by name; this one shows that the other two
  // caused none.
  EXPECT_EQ(Occurrences(run.err, "taken as opaque"), 1u) << run.err;
}

TEST_F(HostsimTest, VertexColoursAreLeftOutWithOneWarningAndTheirVerticesStay) {
  StartReceiver("127.0.0.104");
  GltfScene gltf;
  const HostsimRun run = SyncObj(Fixtures() / "vertex-colours.obj", "127.0.0.104", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<GltfTriangle> quad = gltf.TrianglesOf("painted");
  ASSERT_EQ(quad.size(), 2u);
  // The extra numbers on the vertex lines must not be taken for positions. The area of 2 shows
  // that the corners are where the file puts them.
  EXPECT_NEAR(hostsimtest::TotalArea(quad), 2.0, kTolerance);
  EXPECT_EQ(Occurrences(run.err, "warning: vertex colours left out: the host's meshes carry none"), 1u)
      << run.err;
  EXPECT_EQ(Occurrences(run.err, "warning"), 1u) << run.err;
}

TEST_F(HostsimTest, AMapsOffsetAndScaleTravelAsItsMatrixAndTheGltfsTextureTransform) {
  StartReceiver("127.0.0.105");
  const fs::path obj = Fixtures() / "placed-maps.obj";
  GltfScene gltf;
  const HostsimRun run = SyncObj(obj, "127.0.0.105", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(std::find(gltf.extensionsUsed.begin(), gltf.extensionsUsed.end(), "KHR_texture_transform"),
            gltf.extensionsUsed.end());
  // SyncObj keeps only the document's id, so the document is read again here to compare the stored
  // material with the one in the glTF.
  const receiver::StoredDocument document = StoredDocumentOf(fs::path(obj.string() + ".hostsim"));
  struct Case {
    const char* shape;
    const char* material;
    float offsetU, offsetV;  // the MTL map's -o; its -s is 0.5 0.5
    // In glTF's coordinates, which run down from the image's top: 1 - 0.5 - offsetV.
    double gltfOffsetV;
  };
  // glTF measures v from the top, so v there is 1 - v here. Putting that into v' = 0.5 v + offsetV
  // gives a scale of 0.5 and an offset of 1 - 0.5 - offsetV: 0.5 for an offsetV of 0, and 0 for
  // one of 0.5. The u direction is the same in both.
  const Case cases[] = {{"red", "red quarter", 0, 0, 0.5},
                        {"green", "green quarter", 0.5f, 0, 0.5},
                        {"blue", "blue quarter", 0, 0.5f, 0},
                        {"yellow", "yellow quarter", 0.5f, 0.5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    // The library's map: the matrix as hostsim gave it, u' = 0.5 u + offsetU, v' = 0.5 v + offsetV.
    const receiver::StoredMaterial* stored = MaterialNamed(document, c.material);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->material.maps.size(), 1u);
    // Scale factors sit on the diagonal and offsets at 12 and 13. The matrices can be compared
    // exactly because 0, 0.5 and 1 have exact float values.
    rzwire::Matrix expected = rzwire::IdentityMatrix();
    expected[0] = expected[5] = 0.5f;
    expected[12] = c.offsetU;
    expected[13] = c.offsetV;
    EXPECT_EQ(stored->material.maps[0].matrix, expected);
    // The glTF's.
    const std::vector<GltfTriangle> quad = gltf.TrianglesOf(c.shape);
    ASSERT_EQ(quad.size(), 2u);
    const hostsimtest::GltfMaterial& material = gltf.materials.at(static_cast<std::size_t>(quad[0].material));
    EXPECT_EQ(material.name, c.material);
    EXPECT_EQ(ImageBytesAt(material.textureUri), ReadFile(Fixtures() / "maps" / "quadrants.png"))
        << material.textureUri;
    EXPECT_NEAR(material.textureScale[0], 0.5, 1e-6);
    EXPECT_NEAR(material.textureScale[1], 0.5, 1e-6);
    EXPECT_NEAR(material.textureOffset[0], c.offsetU, 1e-6);
    EXPECT_NEAR(material.textureOffset[1], c.gltfOffsetV, 1e-6);
    EXPECT_EQ(material.textureRotation, 0);
  }
  // The options hostsim does not apply: one warning each, naming the material; -o and -s none.
  for (const char* option : {"-bm", "-clamp", "-mm"}) {
    EXPECT_EQ(
        Occurrences(run.err, std::string("texture option ") + option +
                                 " left out (hostsim does not apply it): material \"unapplied options\""),
        1u)
        << run.err;
  }
  // Three in all, one for each option in the loop above, leaves no room for a warning about -o or
  // -s.
  EXPECT_EQ(Occurrences(run.err, "texture option"), 3u) << run.err;
  ExpectValidGltf(fs::path(receiver_->DocumentFolder(documentId_)) / "scene.gltf");
}

TEST_F(HostsimTest, ObjFacesArriveDoubleSidedUnlessTheyAreToBeSingleSided) {
  StartReceiver("127.0.0.106");
  const fs::path obj = Fixtures() / "open-box.obj";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool doubleSided;
  };
  const Case cases[] = {{"as OBJ viewers draw them", {}, true},
                        {"--single-sided", {"--single-sided"}, false}};
  // Both cases use the same OBJ file and state file, so the second run finds the geometry
  // unchanged. The switch must reach the stored materials all the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GltfScene gltf;
    const HostsimRun run = SyncObj(obj, "127.0.0.106", gltf, c.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_EQ(gltf.TrianglesOf("room").size(), 10u);
    ASSERT_EQ(gltf.TrianglesOf("flame").size(), 2u);
    EXPECT_NEAR(hostsimtest::TotalArea(gltf.triangles), 6.0, kTolerance);
    // Every triangle of the scene is looked at, so a shape whose material differs from the others
    // would be found and named.
    for (const GltfTriangle& triangle : gltf.triangles) {
      const hostsimtest::GltfMaterial& material =
          gltf.materials.at(static_cast<std::size_t>(triangle.material));
      EXPECT_EQ(material.name, "Default");
      EXPECT_EQ(material.doubleSided, c.doubleSided) << triangle.node;
    }
  }
}

}  // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Three quads side by side, each with its own material; wood and oak share one image.
void WriteTexturedModel(const fs::path& folder, const std::string& extraMaterial = std::string()) {
  // The folder and its `maps` must exist already, and the caller writes the images. A non-empty
  // `extraMaterial` has to define the material "huge", because it also adds a fourth quad that
  // uses it.
  std::ofstream(folder / "model.mtl") << "newmtl wood\nKd 1 1 1\nmap_Kd maps/crate.png\n"
                                         "newmtl oak\nKd 1 1 1\nmap_Kd maps/crate.png\n"
                                         "newmtl stone\nKd 1 1 1\nmap_Kd maps/brick.png\n"
                                      << extraMaterial;
  std::ofstream obj(folder / "model.obj");
  obj << "mtllib model.mtl\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  const char* materials[] = {"wood", "oak", "stone", "huge"};
  const int shapes = extraMaterial.empty() ? 3 : 4;
  for (int i = 0; i < shapes; ++i) {
    obj << "o quad" << i << "\nusemtl " << materials[i] << "\n";
    obj << "v " << 2 * i << " 0 0\nv " << 2 * i + 1 << " 0 0\nv " << 2 * i + 1 << " 1 0\nv " << 2 * i
        << " 1 0\n";
    // The four texture coordinates are shared by all the quads, while each quad has four vertices
    // of its own. Quad 2 therefore starts at vertex 4 * 2 + 1 = 9.
    const int first = 4 * i + 1;
    obj << "f " << first << "/1 " << first + 1 << "/2 " << first + 2 << "/3 " << first + 3 << "/4\n";
  }
}

}  // namespace

// A receiver on another machine names a texture folder that the host cannot write into (here a
// path under a plain file, which root cannot make either): the library's copies fail, and the
// images travel over the connection instead, each once, and only when they are new.
TEST_F(HostsimTest, TexturesReachAReceiverWhoseTextureFolderTheHostCannotWrite) {
  const fs::path blocked = sandbox_ / "not-a-folder";
  std::ofstream(blocked) << "a file, so nothing can be made below it";
  // Only the folder that is offered to the host changes; the receiver's own data folder stays
  // usable, which is where the images arrive.
  StartReceiver("127.0.0.120", receiver::Fault::kNone, [&](receiver::ReceiverOptions& options) {
    options.offeredTextureFolder = (blocked / "textures").string();
  });
  const fs::path folder = sandbox_ / "textured";
  fs::create_directories(folder / "maps");
  ASSERT_TRUE(WritePng(folder / "maps" / "crate.png", 8));
  ASSERT_TRUE(WritePng(folder / "maps" / "brick.png", 4));
  // An image over the receiver's limit (300 MiB, sparse) is left out, with the reason.
  { std::ofstream(folder / "maps" / "huge.png") << "\x89PNG"; }
  // The four bytes written before are stretched to 300 * 2^20 bytes without writing the rest. The
  // block around the stream closes it first, so no buffered output is left to come after the
  // resize.
  fs::resize_file(folder / "maps" / "huge.png", std::uintmax_t{300} << 20);
  WriteTexturedModel(folder, "newmtl huge\nKd 1 1 1\nmap_Kd maps/huge.png\n");
  const fs::path obj = folder / "model.obj";

  GltfScene gltf;
  const HostsimRun first = SyncObj(obj, "127.0.0.120", gltf);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  // The shared image travels once: two images for the three textured materials.
  const std::string images = SummaryValue(first.out, "images");
  // rfind with a start of 0 tests whether the text begins this way. The number of bytes is left
  // open because it depends on the PNG encoder.
  EXPECT_EQ(images.rfind("2 sent (", 0), 0u) << first.out;
  EXPECT_NE(images.find("0 held by the receiver already, 1 left out: image \""), std::string::npos) << images;
  EXPECT_NE(images.find("huge.png\" left out: it is larger than the receiver takes"), std::string::npos)
      << images;
  EXPECT_NE(first.err.find("huge.png\" left out: it is larger than the receiver takes"), std::string::npos)
      << first.err;
  // Copies are counted for each textured material, not for each image: wood, oak, stone and huge
  // make four, although wood and oak share a file.
  EXPECT_EQ(SummaryValue(first.out, "texture copies").rfind("4 failed", 0), 0u) << first.out;
  const fs::path document = receiver_->DocumentFolder(documentId_);
  ExpectValidGltf(document / "scene.gltf");
  ASSERT_NE(gltf.MaterialNamed("wood"), nullptr);
  ASSERT_NE(gltf.MaterialNamed("oak"), nullptr);
  ASSERT_NE(gltf.MaterialNamed("stone"), nullptr);
  EXPECT_EQ(ImageBytesAt(gltf.MaterialNamed("wood")->textureUri), ReadFile(folder / "maps" / "crate.png"));
  EXPECT_EQ(gltf.MaterialNamed("oak")->textureUri, gltf.MaterialNamed("wood")->textureUri);
  EXPECT_EQ(ImageBytesAt(gltf.MaterialNamed("stone")->textureUri), ReadFile(folder / "maps" / "brick.png"));
  // The host must not give way to a folder beside the plain file when it cannot create one below
  // it.
  EXPECT_FALSE(fs::exists(blocked.parent_path() / "textures"));

  // Nothing changed: no image travels again.
  const HostsimRun second = SyncObj(obj, "127.0.0.120", gltf);
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(SummaryValue(second.out, "images").rfind("0 sent (0 bytes), 2 held by the receiver already", 0),
            0u)
      << second.out;

  // The crate repainted under the same name arrives; the brick stays; the old crate goes.
  const std::string oldCrate = ImageBytesAt(gltf.MaterialNamed("wood")->textureUri);
  ASSERT_TRUE(WritePng(folder / "maps" / "crate.png", 8, 13));
  // Checks the test's own set-up: if the repainted image had the same bytes, nothing would have to
  // travel and the counts below would mean nothing.
  ASSERT_NE(ReadFile(folder / "maps" / "crate.png"), oldCrate);
  const HostsimRun third = SyncObj(obj, "127.0.0.120", gltf);
  ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
  EXPECT_EQ(SummaryValue(third.out, "images").rfind("1 sent (", 0), 0u) << third.out;
  EXPECT_EQ(ImageBytesAt(gltf.MaterialNamed("wood")->textureUri), ReadFile(folder / "maps" / "crate.png"));
  EXPECT_EQ(ImageBytesAt(gltf.MaterialNamed("oak")->textureUri), ReadFile(folder / "maps" / "crate.png"));
  ExpectValidGltf(document / "scene.gltf");
  // The folder is counted as well, because the glTF alone would not show an image that no material
  // uses any more.
  std::size_t stored = 0;
  for (const auto& entry : fs::directory_iterator(document / "content")) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    ++stored;
  }
  EXPECT_EQ(stored, 2u);  // the new crate and the brick: no stored scene names the old crate
}

// A texture folder that the host can write into still works: the library's copy is there, and
// the receiver takes the bytes from it instead of over the connection.
TEST_F(HostsimTest, AWritableTextureFolderCostsNoImageBytesOnTheWire) {
  // With no adjustment the receiver offers its usual folder. It runs on the same machine as
  // hostsim, so the library can copy the images there itself.
  StartReceiver("127.0.0.121");
  const fs::path folder = sandbox_ / "local";
  fs::create_directories(folder / "maps");
  ASSERT_TRUE(WritePng(folder / "maps" / "crate.png", 8));
  ASSERT_TRUE(WritePng(folder / "maps" / "brick.png", 4));
  WriteTexturedModel(folder);
  GltfScene gltf;
  const HostsimRun run = SyncObj(folder / "model.obj", "127.0.0.121", gltf);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // Both images count as held on the very first run, which is possible only because the receiver
  // found the copies before any bytes were offered to it.
  EXPECT_EQ(SummaryValue(run.out, "images")
                .rfind("0 sent (0 bytes), 2 held by the receiver already, 0 left out", 0),
            0u)
      << run.out;
  // The summary has this line only when copies have failed, so the text for a missing line is the
  // expected result.
  EXPECT_EQ(SummaryValue(run.out, "texture copies"), "(no texture copies line)");
  ASSERT_NE(gltf.MaterialNamed("stone"), nullptr);
  // Compared with the source file, since a count of images held would not notice one that was
  // stored damaged or under the wrong material.
  EXPECT_EQ(ImageBytesAt(gltf.MaterialNamed("stone")->textureUri), ReadFile(folder / "maps" / "brick.png"));
  ExpectValidGltf(fs::path(receiver_->DocumentFolder(documentId_)) / "scene.gltf");
}
