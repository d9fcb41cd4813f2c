// The fault-injection walk: a whole synchronisation of a small demo document (groups, objects
// with UVs and normals, an instance, a material with texture maps of every kind of file: a
// regular image to copy, a link to one, a FIFO, a device and a folder; the view), run once per
// failure point, with the n-th allocation or texture file operation of the library failing. At
// every point the run must end in a failure result or a logged failure that the run without
// failures does not log, with nothing leaked (the address-sanitizer build checks that at exit),
// and the next synchronisation must work. A second walk starts the log file in each run, so that
// its open and its writes are failure points too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "guid.h"
#include "injection.h"
#include "platform.h"
#include "quenlix/syncdata_standin.h"
#include "receiver.h"
#include "support/guidtext.h"
#include "support/hosttext.h"
#include "support/matrices.h"
#include "support/sandboxfolder.h"

#include <sys/stat.h>

namespace {

constexpr const char* kAddress = "127.0.0.81";
using rztest::kNullGuid;
constexpr const char* kDocument = "DD000000-0000-0000-0000-0000000000E1";
constexpr const char* kLayer = "1A000000-0000-0000-0000-0000000000E1";
constexpr const char* kBox = "B0000000-0000-0000-0000-0000000000E1";
constexpr const char* kPlate = "C0000000-0000-0000-0000-0000000000E1";
constexpr const char* kCopy = "C1000000-0000-0000-0000-0000000000E1";
constexpr const char* kGone = "C2000000-0000-0000-0000-0000000000E1";
constexpr const char* kMaterial = "3A000000-0000-0000-0000-0000000000E1";
constexpr const char* kView = "0F000000-0000-0000-0000-0000000000E1";
using rztest::HostText;
using rztest::kIdentity;
const auto& kMoved = rztest::kMovedAlongX;

// The host of the walk. Its own code runs uncounted; only what the exports do is counted.
struct WalkHost {
  void* sync = nullptr;
  std::vector<std::u16string> textures;  // the files the material maps, as the host names them
  std::vector<std::string> messages;
  std::uint64_t viewTime = 1;

  static WalkHost& Get() {
    static WalkHost host;
    return host;
  }

  // Every debugger output text, the narrow ones too: Printf2DB reports its own failures there.
  static void Capture(const char* text, bool) {
    injection::Paused paused;
    Get().messages.push_back(text);
  }

  static int Connected(int) {
    WalkHost& host = Get();
    {
      injection::Paused paused;
      host.viewTime++;
    }
    void* sync = host.sync;
    RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid, HostText(u"Layer 01"), kLayer, 1, "key");
    RaZuzozEderad_CreateDataNode(sync, kBox, kLayer, kNullGuid, 1, 0);
    RaZuzozEderad_SetDataNode(sync, kBox, HostText(u"Box"), 1, HostText(u"walls"), 2);
    RaZuzozEderad_CreateDataNode(sync, kPlate, kLayer, kNullGuid, 1, 1);
    RaZuzozEderad_CreateDataNode(sync, kCopy, kLayer, kBox, 1, 0);
    RaZuzozEderad_SetInstance(sync, kCopy, kBox, kMoved);
    RaZuzozEderad_AddModified(sync, kBox);
    RaZuzozEderad_AddDeleted(sync, kGone);
    void* material = RaZuzozEderad_Material_New(sync, HostText(u"Red"), 5, kMaterial, 1);
    RaZuzozEderad_Material_SetValues(material, static_cast<int32_t>(0xFFFF0000u), 0, 0, 0.1, 0.2, 0.0);
    RaZuzozEderad_Material_SetSubstitution(material, kMaterial, 1, 0);
    for (const std::u16string& texture : host.textures)
      RaZuzozEderad_Material_SetTextures(material, HostText(texture.c_str()), RAZUZOZEDERAD_TEXTURE_DIFFUSE,
                                         1, 0, 0, 0, kIdentity);
    RaZuzozEderad_SetupView(sync, HostText(u"Perspective"), kView, kMoved, host.viewTime);
    return 0;
  }
  static int Select(int) { return 0; }
  static int CreateGeometry(const char* guid) {
    void* builder = RaZuzozEderad_ObjectBuilder_New(Get().sync, guid, kMoved);
    if (builder == nullptr)
      return 0;  // the failure is logged; the node goes without geometry
    for (int mesh = 0; mesh < 2; ++mesh) {
      RaZuzozEderad_ObjectBuilder_StartMesh(builder, 4, 2, 2, 4);
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, 0, 0, 0);
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, 1, 0, 0);
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, 1, 1, float(mesh));
      RaZuzozEderad_ObjectBuilder_AddVertice(builder, 0, 1, 0);
      RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 5, RAZUZOZEDERAD_NO_BACK_MATERIAL);
      RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 2, 3, 5, 6);
      RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 1, 1);
      RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 1, 0, 1);
      for (int i = 0; i < 4; ++i)
        RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, float(i % 2), 1);
    }
    RaZuzozEderad_ObjectBuilder_Finish(builder, 1);
    RaZuzozEderad_ObjectBuilder_Delete(builder);
    return 0;
  }
  static void ProgressStep(const char*, int, int, int) {}
  static int Progress(int, int) { return 0; }
  static void Message(const RaZuzozEderad_U16*) {}
};

bool IsFailureLine(const std::string& m) {
  for (const char* sign : {" - Caught ", "returned false", "returnd false", "returned null", "Can't ",
                           "Can write ", "Exception caught", "Printf2DB - "}) {
    if (m.find(sign) != std::string::npos)
      return true;
  }
  return false;
}

// The failure lines of a run: those of the files that are no images are logged in every run.
std::set<std::string> FailureLines(const std::vector<std::string>& messages) {
  std::set<std::string> lines;
  for (const std::string& m : messages) {
    if (IsFailureLine(m))
      lines.insert(m);
  }
  return lines;
}

// A failure the run reports: a result other than success, or a logged failure line that the run
// without failures does not log.
bool ReportsAFailure(int result, const std::vector<std::string>& messages,
                     const std::set<std::string>& usual) {
  if (result != RAZUZOZEDERAD_RESULT_SUCCESS)
    return true;
  for (const std::string& m : messages) {
    if (IsFailureLine(m) && usual.count(m) == 0)
      return true;
  }
  return false;
}

class FaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder / "images");
    image = folder / "images" / "walk-texture.png";
    std::FILE* file = std::fopen(image.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("\x89PNG walk texture bytes", file);
    std::fclose(file);

    quenlix::standin::SetSenderTimeouts(2000, 2000);
    receiver::ReceiverOptions options;
    options.address = kAddress;
    options.dataFolder = (folder / "receiver").string();
    options.log = [](const std::string&) {};
    // A failure inside the sender may leave its connection open: the receiver drops it soon.
    options.idleTimeoutMs = 1500;
    server = std::make_unique<receiver::Receiver>(options);
    std::string problem;
    ASSERT_TRUE(server->Start(problem)) << problem;

    // A link to the image, a FIFO, a device and a folder: none of them is followed, waited for or
    // copied, in no run and at no failure point.
    std::filesystem::create_symlink(image, folder / "images" / "walk-link.png");
    ASSERT_EQ(::mkfifo((folder / "images" / "walk-fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "images" / "walk-folder.png");
    WalkHost& host = WalkHost::Get();
    host.textures.clear();
    for (const std::filesystem::path& texture :
         {image, folder / "images" / "walk-link.png", folder / "images" / "walk-fifo.png",
          std::filesystem::path("/dev/zero"), folder / "images" / "walk-folder.png"}) {
      std::string path = texture.string();
      host.textures.emplace_back(path.begin(), path.end());
    }
    // No log file: a message reaches the debugger channel, where the walk reads it.
    RaZuzozEderad_Initialize(HostText(u""), HostText(u"/nonexistent-rz-walk-logs"));
    host.sync = RaZuzozEderad_CreateSynchronizer(&WalkHost::Message);
    ASSERT_NE(host.sync, nullptr);
    RaZuzozEderad_SetUpCallback(host.sync, &WalkHost::Connected, &WalkHost::CreateGeometry, &WalkHost::Select,
                                &WalkHost::ProgressStep, &WalkHost::Progress);
    platform::testing::SetDebugOutputHook(&WalkHost::Capture);
  }
  void TearDown() override {
    platform::testing::SetDebugOutputHook(nullptr);
    RaZuzozEderad_DeleteSynchronizer(WalkHost::Get().sync);
    server.reset();
    quenlix::standin::SetSenderTimeouts(0, 0);
  }

  int Synchronise() {
    if (!logFolder.empty())
      RaZuzozEderad_Initialize(HostText(u""), HostText(logFolder.c_str()));
    RaZuzozEderad_InitSyncData(WalkHost::Get().sync, HostText(u"C:\\models\\walk.3dm"), kDocument, 7,
                               RAZUZOZEDERAD_MERGE_NONE, 1, 0, 1.0, kAddress);
    return RaZuzozEderad_Synchronize(WalkHost::Get().sync);
  }
  // The copy of the image in the receiver's texture folder goes, so that each run copies it.
  void RemoveTextureCopies() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "receiver")) {
      std::string name = entry.path().filename().string();
      if (name == "walk-texture.png" || name == "walk-link.png")
        std::filesystem::remove(entry.path());
    }
  }

  void Walk();

  rztest::SandboxFolder sandbox{"rz-fault-walk"};
  std::u16string logFolder;  // empty: no log file
  const std::filesystem::path& folder = sandbox.Path();
  std::filesystem::path image;
  std::unique_ptr<receiver::Receiver> server;
};

}  // namespace

void FaultWalk::Walk() {
  WalkHost& host = WalkHost::Get();
  ASSERT_EQ(Synchronise(),
            RAZUZOZEDERAD_RESULT_SUCCESS);  // the document is known: the walk runs the incremental path
  RemoveTextureCopies();
  host.messages.clear();
  ASSERT_EQ(Synchronise(), RAZUZOZEDERAD_RESULT_SUCCESS);
  const std::set<std::string> usual = FailureLines(host.messages);
  ASSERT_TRUE(server->WaitIdle(5000));
  long points[3] = {0, 0, 0};
  long n = 1;
  // RZ_FAULT_WALK_FROM starts the walk at a later point, to look at one more closely.
  if (const char* from = std::getenv("RZ_FAULT_WALK_FROM"))
    n = std::atol(from);
  for (;; ++n) {
    RemoveTextureCopies();
    host.messages.clear();
    injection::FailAt(n);
    int result = Synchronise();
    bool failed = injection::Stop();
    if (!failed) {
      EXPECT_EQ(result, RAZUZOZEDERAD_RESULT_SUCCESS) << "the run past the last failure point";
      break;
    }
    ++points[static_cast<int>(injection::FailedKind())];
    EXPECT_TRUE(ReportsAFailure(result, host.messages, usual))
        << "failure point " << n << " went unreported: " << ::testing::PrintToString(host.messages);
    ASSERT_TRUE(server->WaitIdle(5000)) << "after failure point " << n;
    host.messages.clear();
    EXPECT_EQ(Synchronise(), 0) << "the synchronisation after failure point " << n << ": "
                                << ::testing::PrintToString(host.messages);
    ASSERT_TRUE(server->WaitIdle(5000)) << "after the synchronisation after failure point " << n;
    if (HasFailure() && n > 5000)
      break;
  }
  std::printf(
      "fault walk: %ld failure points (%ld allocations, %ld scene SDK allocations, %ld file operations)\n",
      n - 1, points[0], points[1], points[2]);
  RecordProperty("failure_points", static_cast<int>(n - 1));
  EXPECT_GT(points[0], 0);
  EXPECT_GT(points[1], 0);
  EXPECT_GT(points[2], 0);
}

TEST_F(FaultWalk, EveryAllocationAndTextureFileOperationOfASynchronisationFailsCleanly) {
  Walk();
}

TEST_F(FaultWalk, TheLogFileIsAFailurePointOfTheWalkToo) {
  std::filesystem::create_directories(folder / "logs");
  std::string logs = (folder / "logs").string();
  logFolder.assign(logs.begin(), logs.end());
  Walk();
  RaZuzozEderad_Initialize(HostText(u""), HostText(u"/nonexistent-rz-walk-logs"));
}
