// What a receiver's worst answers cost the host, through the exports:
// - GroupReply/N: a whole synchronisation (set-up to the return of RaZuzozEderad_Synchronize)
//   whose group reply asks for N ids the document does not have, up to the most one reply can
//   carry (8,388,607). The receiver is a scripted one in this process that has its reply encoded
//   before the clock starts; N = 0 is the anchor.
// - CancelWhileResolving: from the ProgressCB answer that asks to cancel, given while the
//   receiver's name lookup hangs, to the return of RaZuzozEderad_Synchronize (goal: 200 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RaZuzozEderad.h"
#include "quenlix/syncdata_standin.h"
#include "wire/protocol.h"
#include "wire/socket.h"

namespace {

constexpr const char* kAddress = "127.0.0.163";
constexpr const char* kDocument = "DD000000-0000-0000-0000-0000000000D1";

// Serves exchanges on kAddress as a receiver that keeps nothing: every group query is answered
// with the reply it was given.
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(const std::vector<std::uint64_t>& ids)
      : m_groupReply(rzwire::MakeFrame(rzwire::MessageType::kGroupReply, rzwire::EncodeIds(ids))) {
    std::uint32_t code = 0;
    std::string problem;
    if (rzwire::Socket::Listen(kAddress, rzwire::kReceiverPort, true, m_listener, code, problem))
      m_thread = std::thread([this] { Listen(); });
  }
  ~ScriptedReceiver() {
    m_stop.store(true);
    if (m_thread.joinable())
      m_thread.join();
  }

 private:
  void Listen() {
    while (!m_stop.load()) {
      rzwire::Socket peer;
      if (m_listener.Accept(50, peer).Ok())
        Serve(peer);
    }
  }
  void Send(rzwire::Socket& peer, const std::vector<std::uint8_t>& frame) {
    peer.SendAll(frame.data(), frame.size(), rzwire::DeadlineIn(30000), &m_stop);
  }
  void Serve(rzwire::Socket& peer) {
    for (;;) {
      rzwire::Frame request;
      rzwire::SocketSource source(peer, rzwire::DeadlineIn(30000), &m_stop);
      if (!rzwire::ReadFrame(source, request).Ok())
        return;
      switch (static_cast<rzwire::MessageType>(request.type)) {
        case rzwire::MessageType::kBegin: {
          rzwire::BeginReply begun;
          begun.software = rzwire::kSoftwareKelvane;
          begun.major = 1;
          begun.dataVersion = 1;
          begun.syncMode = rzwire::kSyncUpdate;
          begun.textureFolder = "/nowhere/textures";
          Send(peer, rzwire::MakeFrame(rzwire::MessageType::kBeginReply, rzwire::EncodeBeginReply(begun)));
          break;
        }
        case rzwire::MessageType::kGroupQuery:
          Send(peer, m_groupReply);
          break;
        case rzwire::MessageType::kDelete:
          Send(peer, rzwire::MakeFrame(rzwire::MessageType::kDeleteReply, rzwire::EncodeCount(0)));
          break;
        case rzwire::MessageType::kGuidQuery: {
          std::vector<rzwire::SyncRecord> records;
          rzwire::DecodeGuidQuery(request.payload, records);
          std::vector<std::int32_t> modes(records.size(), rzwire::kCheckNew);
          Send(peer, rzwire::MakeFrame(rzwire::MessageType::kGuidReply, rzwire::EncodeGuidReply(modes)));
          break;
        }
        case rzwire::MessageType::kSceneEnd:
          Send(peer, rzwire::MakeFrame(rzwire::MessageType::kSceneReply, rzwire::EncodeSceneReply({})));
          break;
        case rzwire::MessageType::kEnd:
          Send(peer, rzwire::MakeFrame(rzwire::MessageType::kEndReply, {}));
          return;
        default:
          break;
      }
    }
  }

  std::vector<std::uint8_t> m_groupReply;
  rzwire::Socket m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// ProgressCB asks to cancel once cancelFrom has passed, and notes when it first did.
using Clock = std::chrono::steady_clock;
std::atomic<bool> cancelling{false};
Clock::time_point cancelFrom;
Clock::time_point cancelledAt;
bool cancelAnswered = false;

int Answer(int) {
  return 0;
}
int AnswerGeometry(const char*) {
  return 0;
}
void Step(const char*, int, int, int) {}
int Progress(int, int) {
  if (!cancelling.load() || Clock::now() < cancelFrom)
    return 0;
  if (!cancelAnswered) {
    cancelAnswered = true;
    cancelledAt = Clock::now();
  }
  return 1;
}
void Message(const RaZuzozEderad_U16*) {}

struct Synchroniser {
  Synchroniser() : sync(RaZuzozEderad_CreateSynchronizer(&Message)) {
    RaZuzozEderad_SetUpCallback(sync, &Answer, &AnswerGeometry, &Answer, &Step, &Progress);
  }
  ~Synchroniser() { RaZuzozEderad_DeleteSynchronizer(sync); }
  int Run() {
    static const char16_t kPath[] = u"C:\\models\\plan.3dm";
    RaZuzozEderad_InitSyncData(sync, reinterpret_cast<const RaZuzozEderad_U16*>(kPath), kDocument, 7,
                               RAZUZOZEDERAD_MERGE_NONE, 1, 0, 1.0, kAddress);
    return RaZuzozEderad_Synchronize(sync);
  }
  void* sync;
};

void GroupReply(benchmark::State& state) {
  const std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint64_t> ids(count);
  for (std::uint32_t i = 0; i < count; ++i)
    ids[i] = 0x5EED000000000000ull + 23ull * i;  // distinct, and all in one slot of 23
  ScriptedReceiver receiver(ids);
  ids = std::vector<std::uint64_t>();
  quenlix::standin::SetSenderTimeouts(5000, 30000);
  Synchroniser synchroniser;
  for (auto _ : state) {
    if (synchroniser.Run() != 0)
      state.SkipWithError("the synchronisation failed");
  }
  state.counters["ids"] = count;
  quenlix::standin::SetSenderTimeouts(0, 0);
}
BENCHMARK(GroupReply)->Arg(0)->Arg(800000)->Arg(8388607)->Unit(benchmark::kMillisecond)->UseRealTime();

// A lookup of kAddress that hangs until released.
struct HangingResolver {
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool released;
  static int running;
  static void Hook(const char*) {
    std::unique_lock<std::mutex> lock(mutex);
    ++running;
    changed.wait(lock, [] { return released; });
    --running;
    changed.notify_all();
  }
  // Lets every hanging lookup finish, and waits until they have.
  static void ReleaseAll() {
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    changed.wait(lock, [] { return running == 0; });
    released = false;
  }
};
std::mutex HangingResolver::mutex;
std::condition_variable HangingResolver::changed;
bool HangingResolver::released = false;
int HangingResolver::running = 0;

void CancelWhileResolving(benchmark::State& state) {
  quenlix::standin::SetSenderTimeouts(60000, 10000);
  quenlix::standin::SetResolveHook(&HangingResolver::Hook);
  Synchroniser synchroniser;
  cancelling.store(true);
  for (auto _ : state) {
    // The host cancels a quarter of a second into the run, while the lookup hangs; the time is
    // from its answer to the return of the export.
    cancelAnswered = false;
    cancelFrom = Clock::now() + std::chrono::milliseconds(250);
    if (synchroniser.Run() != 2)
      state.SkipWithError("the synchronisation was not cancelled");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - cancelledAt).count());
    HangingResolver::ReleaseAll();  // the lookups left behind end between the runs
  }
  cancelling.store(false);
  quenlix::standin::SetResolveHook(nullptr);
  quenlix::standin::SetSenderTimeouts(0, 0);
}
BENCHMARK(CancelWhileResolving)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
