// libFuzzer target for every export as a hostile host calls them: the input decodes into a
// sequence of calls in any order, with GUID texts, names, counts, floats, indices and null
// pointers taken from it. Handles are only ever ones the library returned, and are dropped when
// the public header says they end; every host callback, the message callback and the progress
// callbacks included, runs further calls from the input (any export, null callbacks included),
// as the plug-in's do, and inside a run they mostly name the running synchroniser. Synchronisations go to a
// receiver of this program on a loopback address, to a loopback address where nothing listens, or to a name
// the resolver refuses without asking anyone. Built with clang, ASan and UBSan: see fuzz/CMakeLists.txt.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RaZuzozEderad.h"
#include "quenlix/syncdata_standin.h"
#include "receiver.h"

namespace {

constexpr const char* kReceiverAddress = "127.0.0.71";
constexpr const char* kSilentAddress = "127.0.0.72";
// A first label over 63 characters under .invalid: refused by the resolver itself.
const std::string kUnresolvable = "no-such-receiver-" + std::string(60, 'q') + ".invalid";

// GUID texts that the calls share, so that nodes find parents, sources and materials.
const char* const kGuids[] = {
    "00000000-0000-0000-0000-000000000000", "0A000000-0000-0000-0000-00000000000A",
    "0B000000-0000-0000-0000-00000000000B", "0c000000-0000-0000-0000-00000000000c",
    "0D000000-0000-0000-0000-00000000000D", "01000000-0000-0000-0000-000000000000",
    "00000000-0000-0000-0100-000000000000",  // the same ObjectId as the one before
    "DD000000-0000-0000-0000-0000000000D1",
};

const char16_t* const kTexts[] = {
    u"", u"Layer 01", u"Box", u"C:\\models\\plan.3dm", u"\xD800 lone", u"\u00E9t\u00E9"};

struct Synchronizer {
  void* handle = nullptr;
  std::vector<void*> nodes;      // valid until the scene goes or an instance replaces a node
  std::vector<void*> materials;  // valid until the scene goes
};

// What one input has made so far.
struct Session {
  explicit Session(FuzzedDataProvider& data) : data(data) {}
  FuzzedDataProvider& data;
  std::vector<Synchronizer> synchronizers;
  std::vector<void*> builders;
  std::deque<std::string> keep;  // texts handed out, kept in place until the input ends
  std::deque<std::u16string> keep16;
  int depth = 0;
  std::vector<void*> running;  // the synchronisers whose Synchronize is under way
  // Inside the message callback every export but GetInfo and SetString is refused: nothing the
  // host holds changes there.
  int insideMessage = 0;

  bool IsRunning(const void* handle) const {
    for (const void* r : running) {
      if (r == handle)
        return true;
    }
    return false;
  }
  Synchronizer* Find(const void* handle) {
    for (Synchronizer& sync : synchronizers) {
      if (sync.handle == handle)
        return &sync;
    }
    return nullptr;
  }
};

Session* current = nullptr;
std::atomic<int> cancelAt{-1};  // ProgressCB answers 1 at this position (any thread)
// The callbacks make calls of the input only on the thread that runs the input: ProgressCB and
// the message callback may also run on the sender's thread.
std::thread::id inputThread;
std::string imagePath;  // a small image file of this process

void RunCalls(Session& session, int count);

// ---- Arguments ----

const char* GuidText(Session& s) {
  FuzzedDataProvider& d = s.data;
  switch (d.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return nullptr;
    case 1:
      s.keep.push_back(d.ConsumeRandomLengthString(40));
      return s.keep.back().c_str();
    default:
      return kGuids[d.ConsumeIntegralInRange<std::size_t>(0, sizeof kGuids / sizeof kGuids[0] - 1)];
  }
}

const RaZuzozEderad_U16* Text(Session& s) {
  FuzzedDataProvider& d = s.data;
  switch (d.ConsumeIntegralInRange(0, 9)) {
    case 0:
      return nullptr;
    case 1: {
      std::u16string text;
      for (std::size_t n = d.ConsumeIntegralInRange<std::size_t>(0, 12); n > 0; --n) {
        char16_t unit = d.ConsumeIntegral<char16_t>();
        text += unit != 0 ? unit : u'x';
      }
      s.keep16.push_back(text);
      return reinterpret_cast<const RaZuzozEderad_U16*>(s.keep16.back().c_str());
    }
    case 2:
      s.keep16.emplace_back(imagePath.begin(), imagePath.end());
      return reinterpret_cast<const RaZuzozEderad_U16*>(s.keep16.back().c_str());
    default:
      return reinterpret_cast<const RaZuzozEderad_U16*>(
          kTexts[d.ConsumeIntegralInRange<std::size_t>(0, sizeof kTexts / sizeof kTexts[0] - 1)]);
  }
}

const char* NarrowText(Session& s) {
  if (s.data.ConsumeBool())
    return nullptr;
  s.keep.push_back(s.data.ConsumeRandomLengthString(16));
  return s.keep.back().c_str();
}

float Float(FuzzedDataProvider& d) {
  switch (d.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return d.ConsumeFloatingPoint<float>();
    case 1:
      return static_cast<float>(d.ConsumeIntegralInRange(-2, 2)) * 0.5f;
    default:
      return d.ConsumeProbability<float>();
  }
}

std::uint32_t Count(FuzzedDataProvider& d) {
  switch (d.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return d.ConsumeIntegral<std::uint32_t>();
    case 1:
      return 0x80000000u;
    default:
      return d.ConsumeIntegralInRange<std::uint32_t>(0, 8);
  }
}

const float* Matrix(Session& s, float (&storage)[16]) {
  FuzzedDataProvider& d = s.data;
  int kind = d.ConsumeIntegralInRange(0, 7);
  if (kind == 0)
    return nullptr;
  for (int i = 0; i < 16; ++i)
    storage[i] = i % 5 == 0 ? 1.0f : 0.0f;
  if (kind == 1) {
    for (float& element : storage)
      element = Float(d);
  } else if (kind == 2) {
    storage[12] = Float(d);
  }
  return storage;
}

// ---- Handles ----

Synchronizer* AnySynchronizer(Session& s) {
  if (s.synchronizers.empty())
    return nullptr;
  return &s.synchronizers[s.data.ConsumeIntegralInRange<std::size_t>(0, s.synchronizers.size() - 1)];
}

// A synchroniser handle, or (rarely) null. Inside a run, mostly the running one: what a
// callback does to its own exchange is what matters there.
void* SyncHandle(Session& s, Synchronizer*& picked) {
  int choice = s.data.ConsumeIntegralInRange(0, 15);
  if (choice == 0) {
    picked = nullptr;
  } else if (!s.running.empty() && choice > 4) {
    picked = s.Find(s.running.back());
  } else {
    picked = AnySynchronizer(s);
  }
  return picked != nullptr ? picked->handle : nullptr;
}

template <class T>
T Pick(Session& s, const std::vector<T>& from) {
  if (from.empty() || s.data.ConsumeIntegralInRange(0, 15) == 0)
    return nullptr;
  return from[s.data.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

// The scene of the synchroniser goes: its node and material handles end.
void SceneEnds(Synchronizer* sync) {
  if (sync != nullptr) {
    sync->nodes.clear();
    sync->materials.clear();
  }
}

// ---- Host callbacks ----

// Further calls of the input from inside a callback; false when none may be made here.
bool NestedCalls() {
  if (current == nullptr || current->depth > 1 || current->data.remaining_bytes() == 0 ||
      std::this_thread::get_id() != inputThread)
    return false;
  ++current->depth;
  RunCalls(*current, current->data.ConsumeIntegralInRange(0, 6));
  --current->depth;
  return true;
}

void Message(const RaZuzozEderad_U16*) {
  if (current == nullptr || std::this_thread::get_id() != inputThread ||
      current->data.ConsumeIntegralInRange(0, 3) != 0)
    return;
  ++current->insideMessage;
  NestedCalls();
  --current->insideMessage;
}

int HostTurn() {
  if (!NestedCalls())
    return 0;
  return current->data.ConsumeIntegralInRange(0, 15) == 0 ? current->data.ConsumeIntegralInRange(1, 9) : 0;
}

int Connected(int) {
  return HostTurn();
}
int Select(int) {
  return HostTurn();
}
int CreateGeometry(const char*) {
  // The GUID query may have taken nodes out of the running scenes: the host no longer uses
  // their handles once it builds geometry.
  if (current != nullptr) {
    for (void* handle : current->running) {
      if (Synchronizer* sync = current->Find(handle))
        sync->nodes.clear();
    }
  }
  return HostTurn();
}
void ProgressStep(const char*, int, int, int) {
  if (current != nullptr && current->data.ConsumeIntegralInRange(0, 3) == 0)
    NestedCalls();
}
// May run on the sender's thread, where it reads nothing of the input.
int Progress(int, int position) {
  if (current != nullptr && std::this_thread::get_id() == inputThread &&
      current->data.ConsumeIntegralInRange(0, 7) == 0)
    NestedCalls();
  return position == cancelAt.load() ? 1 : 0;
}

// ---- Calls ----
// A Synchronizer* is good only until the next export call: the callbacks it runs may make
// synchronisers (the vector moves); after a call it is found again by its handle.

void Call(Session& s) {
  FuzzedDataProvider& d = s.data;
  Synchronizer* sync = nullptr;
  float matrix[16];
  switch (d.ConsumeIntegralInRange(0, 28)) {
    case 0: {
      std::string folder = d.ConsumeBool() ? "/nonexistent-rz-fuzz-logs" : "";
      std::u16string wide(folder.begin(), folder.end());
      RaZuzozEderad_Initialize(Text(s), d.ConsumeIntegralInRange(0, 7) == 0
                                            ? nullptr
                                            : reinterpret_cast<const RaZuzozEderad_U16*>(wide.c_str()));
      break;
    }
    case 1:
      RaZuzozEderad_GetInfo();
      break;
    case 2:
      if (s.synchronizers.size() < 3) {
        void* handle = RaZuzozEderad_CreateSynchronizer(d.ConsumeIntegralInRange(0, 3) ? &Message : nullptr);
        if (handle != nullptr)
          s.synchronizers.push_back(Synchronizer{handle, {}, {}});
      }
      break;
    case 3: {
      void* handle = SyncHandle(s, sync);
      if (s.IsRunning(handle) || s.insideMessage > 0) {
        RaZuzozEderad_DeleteSynchronizer(handle);  // refused: its exchange or its message still uses it
        break;
      }
      // Builders keep their synchroniser: they go first.
      for (void* builder : s.builders)
        RaZuzozEderad_ObjectBuilder_Delete(builder);
      s.builders.clear();
      RaZuzozEderad_DeleteSynchronizer(handle);
      // Found again: the calls above may have run callbacks that made synchronisers.
      if (Synchronizer* deleted = s.Find(handle))
        s.synchronizers.erase(s.synchronizers.begin() + (deleted - s.synchronizers.data()));
      break;
    }
    case 4:
      RaZuzozEderad_IsConnectionReady(SyncHandle(s, sync));
      break;
    case 5:
      RaZuzozEderad_SetUpCallback(SyncHandle(s, sync), d.ConsumeIntegralInRange(0, 7) ? &Connected : nullptr,
                                  d.ConsumeIntegralInRange(0, 7) ? &CreateGeometry : nullptr,
                                  d.ConsumeIntegralInRange(0, 7) ? &Select : nullptr,
                                  d.ConsumeBool() ? &ProgressStep : nullptr,
                                  d.ConsumeBool() ? &Progress : nullptr);
      break;
    case 6: {
      void* handle = SyncHandle(s, sync);
      const RaZuzozEderad_U16* path = Text(s);
      const char* guid = GuidText(s);
      std::uint64_t time = d.ConsumeIntegralInRange<std::uint64_t>(0, 3);
      int merge = d.ConsumeIntegralInRange(-1, 5);
      const char* host = d.ConsumeBool()   ? kReceiverAddress
                         : d.ConsumeBool() ? kSilentAddress
                                           : kUnresolvable.c_str();
      RaZuzozEderad_InitSyncData(handle, path, guid, time, merge, d.ConsumeBool(), 0, Float(d), host);
      if (!s.IsRunning(handle) && s.insideMessage == 0)
        SceneEnds(s.Find(handle));
      break;
    }
    case 7: {
      void* handle = SyncHandle(s, sync);
      cancelAt.store(d.ConsumeIntegralInRange(0, 7) == 0 ? d.ConsumeIntegralInRange(0, 100) : -1);
      bool nested = s.IsRunning(handle) || s.insideMessage > 0;
      if (handle != nullptr && !nested)
        s.running.push_back(handle);
      RaZuzozEderad_Synchronize(handle);
      if (handle != nullptr && !nested) {
        s.running.pop_back();
        SceneEnds(s.Find(handle));
      }
      break;
    }
    case 8: {
      void* handle = SyncHandle(s, sync);
      void* parent = sync != nullptr ? Pick(s, sync->nodes) : nullptr;
      const char* parentGuid = GuidText(s);
      const RaZuzozEderad_U16* name = Text(s);
      const char* guid = GuidText(s);
      void* node = RaZuzozEderad_CreateHierarchyNode(handle, parent, parentGuid, name, guid,
                                                     d.ConsumeIntegral<std::uint64_t>(), NarrowText(s));
      if (node != nullptr && s.Find(handle) != nullptr)
        s.Find(handle)->nodes.push_back(node);
      break;
    }
    case 9: {
      void* handle = SyncHandle(s, sync);
      const RaZuzozEderad_U16* name = Text(s);
      const char* guid = GuidText(s);
      const float* m = Matrix(s, matrix);
      RaZuzozEderad_SetupView(handle, name, guid, m, d.ConsumeIntegralInRange<std::uint64_t>(0, 3));
      break;
    }
    case 10: {
      void* handle = SyncHandle(s, sync);
      const char* guid = GuidText(s);
      const char* parent = GuidText(s);
      const char* instance = GuidText(s);
      RaZuzozEderad_CreateDataNode(handle, guid, parent, instance, d.ConsumeIntegral<std::uint64_t>(),
                                   d.ConsumeBool());
      break;
    }
    case 11: {
      void* handle = SyncHandle(s, sync);
      const char* guid = GuidText(s);
      const RaZuzozEderad_U16* name = Text(s);
      int optimise = d.ConsumeBool();
      const RaZuzozEderad_U16* key = Text(s);
      RaZuzozEderad_SetDataNode(handle, guid, name, optimise, key,
                                d.ConsumeIntegralInRange<std::uint64_t>(0, 2));
      break;
    }
    case 12: {
      void* handle = SyncHandle(s, sync);
      const char* guid = GuidText(s);
      const char* source = GuidText(s);
      RaZuzozEderad_SetInstance(handle, guid, source, Matrix(s, matrix));
      // A replaced node may be one the host holds a handle of, or lie below one.
      if (Synchronizer* replaced = s.Find(handle))
        replaced->nodes.clear();
      break;
    }
    case 13:
    case 14: {
      void* handle = SyncHandle(s, sync);
      const char* guid = GuidText(s);
      (d.ConsumeBool() ? RaZuzozEderad_AddModified : RaZuzozEderad_AddDeleted)(handle, guid);
      break;
    }
    case 15: {
      void* handle = SyncHandle(s, sync);
      const RaZuzozEderad_U16* name = Text(s);
      std::uint32_t id = Count(d);
      const char* guid = GuidText(s);
      void* material =
          RaZuzozEderad_Material_New(handle, name, id, guid, d.ConsumeIntegralInRange<std::uint64_t>(0, 3));
      if (material != nullptr && s.Find(handle) != nullptr)
        s.Find(handle)->materials.push_back(material);
      break;
    }
    case 16: {
      Synchronizer* owner = AnySynchronizer(s);
      void* material = owner != nullptr ? Pick(s, owner->materials) : nullptr;
      RaZuzozEderad_Material_SetValues(material, d.ConsumeIntegral<std::int32_t>(),
                                       d.ConsumeIntegral<std::int32_t>(), d.ConsumeIntegral<std::int32_t>(),
                                       Float(d), Float(d), Float(d));
      break;
    }
    case 17: {
      Synchronizer* owner = AnySynchronizer(s);
      void* material = owner != nullptr ? Pick(s, owner->materials) : nullptr;
      const RaZuzozEderad_U16* path = Text(s);
      int type = d.ConsumeIntegralInRange(0, 4);
      int p1 = d.ConsumeBool(), p2 = d.ConsumeBool(), no4 = d.ConsumeBool();
      RaZuzozEderad_Material_SetTextures(material, path, type, p1, p2, 0, no4, Matrix(s, matrix));
      break;
    }
    case 18: {
      Synchronizer* owner = AnySynchronizer(s);
      void* material = owner != nullptr ? Pick(s, owner->materials) : nullptr;
      const char* guid = GuidText(s);
      RaZuzozEderad_Material_SetSubstitution(material, guid, d.ConsumeBool(),
                                             d.ConsumeIntegral<std::int32_t>());
      break;
    }
    case 19: {
      if (s.builders.size() >= 4)
        break;
      void* handle = SyncHandle(s, sync);
      const char* guid = GuidText(s);
      void* builder = RaZuzozEderad_ObjectBuilder_New(handle, guid, Matrix(s, matrix));
      if (builder != nullptr)
        s.builders.push_back(builder);
      break;
    }
    case 20: {
      void* builder = Pick(s, s.builders);
      RaZuzozEderad_ObjectBuilder_Delete(builder);
      for (std::size_t i = 0; builder != nullptr && s.insideMessage == 0 && i < s.builders.size(); ++i) {
        if (s.builders[i] == builder) {
          s.builders.erase(s.builders.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      break;
    }
    case 21: {
      void* builder = Pick(s, s.builders);
      std::uint32_t vertices = Count(d), faces = Count(d), uvs = Count(d), normals = Count(d);
      RaZuzozEderad_ObjectBuilder_StartMesh(builder, vertices, faces, uvs, normals);
      break;
    }
    case 22: {
      void* builder = Pick(s, s.builders);
      for (int n = d.ConsumeIntegralInRange(1, 8); n > 0; --n)
        RaZuzozEderad_ObjectBuilder_AddVertice(builder, Float(d), Float(d), Float(d));
      break;
    }
    case 23: {
      void* builder = Pick(s, s.builders);
      std::uint32_t a = Count(d), b = Count(d), c = Count(d), m = Count(d);
      std::uint32_t back = d.ConsumeBool() ? RAZUZOZEDERAD_NO_BACK_MATERIAL : Count(d);
      RaZuzozEderad_ObjectBuilder_AddFace(builder, a, b, c, m, back);
      break;
    }
    case 24: {
      void* builder = Pick(s, s.builders);
      RaZuzozEderad_ObjectBuilder_AddUVFace(builder, Float(d), Float(d), Float(d), Float(d), Float(d),
                                            Float(d));
      break;
    }
    case 25: {
      void* builder = Pick(s, s.builders);
      for (int n = d.ConsumeIntegralInRange(1, 8); n > 0; --n)
        RaZuzozEderad_ObjectBuilder_AddNormal(builder, Float(d), Float(d), Float(d));
      break;
    }
    case 26:
      RaZuzozEderad_ObjectBuilder_Finish(Pick(s, s.builders), d.ConsumeBool());
      break;
    case 27: {
      std::string target;
      RaZuzozEderad_SetString(d.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : &target, Text(s));
      break;
    }
    default:
      // The builders a geometry answer is made of, in one go.
      if (!s.builders.empty()) {
        void* builder = s.builders.back();
        RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 1, 3);
        for (int i = 0; i < 3; ++i)
          RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), float(i * i), 0);
        RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 1, RAZUZOZEDERAD_NO_BACK_MATERIAL);
        RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
        for (int i = 0; i < 3; ++i)
          RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
      }
      break;
  }
}

void RunCalls(Session& session, int count) {
  for (int i = 0; i < count && session.data.remaining_bytes() > 0; ++i)
    Call(session);
}

struct Process {
  Process() {
    folder = std::filesystem::temp_directory_path() / ("rz-exports-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    imagePath = (folder / "image.png").string();
    if (std::FILE* image = std::fopen(imagePath.c_str(), "wb")) {
      std::fputs("\x89PNG not really", image);
      std::fclose(image);
    }
    quenlix::standin::SetSenderTimeouts(300, 300);
    receiver::ReceiverOptions options;
    options.address = kReceiverAddress;
    options.dataFolder = (folder / "receiver").string();
    options.idleTimeoutMs = 2000;
    options.log = [](const std::string&) {};
    server = std::make_unique<receiver::Receiver>(options);
    std::string problem;
    if (!server->Start(problem))
      std::fprintf(stderr, "exports_fuzz: no receiver (%s); synchronisations fail to connect\n",
                   problem.c_str());
    // Log to a folder that does not exist: every message still reaches the debugger channel.
    RaZuzozEderad_Initialize(reinterpret_cast<const RaZuzozEderad_U16*>(u""),
                             reinterpret_cast<const RaZuzozEderad_U16*>(u"/nonexistent-rz-fuzz-logs"));
  }
  ~Process() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::unique_ptr<receiver::Receiver> server;
};

}  // namespace

// A host may announce meshes of any size: an allocation the process cannot have fails as
// std::bad_alloc, which the export catches and logs. The sanitizer makes such an allocation
// fail instead of ending the run, and the fuzzer counts it as no finding.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

// A lookup the connect no longer waits for finishes on a thread of its own; glibc keeps that
// thread's resolver state where the leak check, run while the thread still works, cannot see it.
// It is freed when the thread ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__resolv_context_get\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Defaults in front, so that flags given on the command line win.
  static std::vector<char*> arguments;
  static char mallocLimit[] = "-malloc_limit_mb=65536";
  static char rssLimit[] = "-rss_limit_mb=4096";
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + 1, {mallocLimit, rssLimit});
  arguments.push_back(nullptr);
  *argc += 2;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Process process;
  inputThread = std::this_thread::get_id();
  FuzzedDataProvider data(bytes, size);
  Session session(data);
  current = &session;
  RunCalls(session, 64);
  // Whatever the input left: the host ends every handle it still holds.
  for (void* builder : session.builders)
    RaZuzozEderad_ObjectBuilder_Delete(builder);
  for (const Synchronizer& sync : session.synchronizers)
    RaZuzozEderad_DeleteSynchronizer(sync.handle);
  current = nullptr;
  // The receiver finishes an exchange (its glTF) after the host has its answer: the input is
  // over once the receiver is idle, so that the fuzzer's leak check between inputs never sees
  // the receiver's threads half-way through their work.
  if (process.server)
    process.server->WaitIdle(10000);
  return 0;
}
