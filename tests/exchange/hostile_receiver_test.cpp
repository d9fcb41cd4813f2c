// Whole synchronisations against a receiver of our own that answers wrongly on purpose, and
// against a name lookup that takes its time. Each case must end in its documented result within
// the sender's time limits, with bounded memory, and leave the library able to synchronise with a
// good receiver right after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "quenlix/syncdata_standin.h"
#include "receiver.h"
#include "support/sandboxfolder.h"
#include "wire/protocol.h"
#include "wire/socket.h"

using namespace exchangetest;

namespace {

constexpr const char* kGoodAddress = "127.0.0.161";
constexpr const char* kHostileAddress = "127.0.0.162";
constexpr int kConnectMs = 1000;
constexpr int kReplyMs = 1000;
// The most ids one group reply can carry.
constexpr std::uint32_t kMostIds = (rzwire::kMaxQueryPayload - 4) / 8;

using Clock = std::chrono::steady_clock;

int MillisecondsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The peak of the process's resident memory since the last reset, in MiB; -1 where the system
// does not tell it.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    m_start = Read("VmRSS:");
    m_usable = reset.good() && m_start >= 0;
  }
  // The growth of the peak over the resident memory at the start; -1 when unknown.
  long GrowthMiB() const {
    long peak = Read("VmHWM:");
    return m_usable && peak >= 0 ? (peak - m_start) / 1024 : -1;
  }

 private:
  static long Read(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    long kib = 0;
    while (status >> name) {
      if (name == field && status >> kib)
        return kib;
    }
    return -1;
  }
  long m_start = -1;
  bool m_usable = false;
};

enum class Misdeed {
  kAnnouncesGigabytes,        // the begin reply's header announces 4 GiB
  kAnnouncesMoreThanItSends,  // a group reply announces 64 MiB, sends 4 bytes and waits
  kDrips,                     // the group reply comes a byte a second
  kMostDistinctIds,           // the group reply asks for the most ids it can carry, all unknown
  kMostIdenticalIds,          // the same unknown id, as often as a reply can carry it
  kWrongType,                 // the begin is answered with a group reply
  kReplyBeforeRequest,        // a group reply comes with the begin reply, before it is asked for,
                              // and the group query itself gets no answer of its own
  kClosesMidFrame,            // the begin reply stops in the middle and the connection closes
  kNeverReads,                // accepts, then neither reads nor answers
  kStopsReadingAtTheScene,    // serves a new document until its scene begins, then reads no more
};

// Serves one connection after another on kHostileAddress, as the protocol says except for its
// misdeed. Everything it sends is well-formed unless the misdeed is the form.
class HostileReceiver {
 public:
  explicit HostileReceiver(Misdeed misdeed) : m_misdeed(misdeed) {
    // The large reply is made before it is asked for: its time limit is the sender's own.
    if (misdeed == Misdeed::kMostDistinctIds || misdeed == Misdeed::kMostIdenticalIds) {
      std::vector<std::uint64_t> ids(kMostIds, 0x5EED000000000000ull);
      if (misdeed == Misdeed::kMostDistinctIds) {
        for (std::uint32_t i = 0; i < kMostIds; ++i)
          ids[i] += 23u * i;  // all of them in one slot of a table that keeps 23
      }
      m_manyIds = rzwire::MakeFrame(rzwire::MessageType::kGroupReply, rzwire::EncodeIds(ids));
    }
    std::uint32_t code = 0;
    std::string problem;
    m_listening =
        rzwire::Socket::Listen(kHostileAddress, rzwire::kReceiverPort, true, m_listener, code, problem);
    if (m_listening)
      m_thread = std::thread([this] { Listen(); });
  }
  ~HostileReceiver() {
    m_stop.store(true);
    if (m_thread.joinable())
      m_thread.join();
  }
  bool Listening() const { return m_listening; }

 private:
  void Listen() {
    while (!m_stop.load()) {
      rzwire::Socket peer;
      if (m_listener.Accept(50, peer).Ok())
        Serve(peer);
    }
  }
  bool Send(rzwire::Socket& peer, rzwire::MessageType type, const std::vector<std::uint8_t>& payload) {
    return rzwire::SendFrame(peer, type, payload, rzwire::DeadlineIn(10000), &m_stop).Ok();
  }
  bool SendBytes(rzwire::Socket& peer, const std::vector<std::uint8_t>& bytes) {
    return peer.SendAll(bytes.data(), bytes.size(), rzwire::DeadlineIn(10000), &m_stop).Ok();
  }
  // Keeps the connection open, doing nothing, until the test ends it.
  void Idle() {
    while (!m_stop.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void Serve(rzwire::Socket& peer) {
    if (m_misdeed == Misdeed::kNeverReads)
      return Idle();
    for (;;) {
      rzwire::Frame request;
      rzwire::SocketSource source(peer, rzwire::DeadlineIn(30000), &m_stop);
      if (!rzwire::ReadFrame(source, request).Ok())
        return;
      switch (static_cast<rzwire::MessageType>(request.type)) {
        case rzwire::MessageType::kBegin:
          if (!AnswerBegin(peer))
            return;
          break;
        case rzwire::MessageType::kGroupQuery:
          if (!AnswerGroupQuery(peer))
            return;
          break;
        case rzwire::MessageType::kDelete:
          Send(peer, rzwire::MessageType::kDeleteReply, rzwire::EncodeCount(0));
          break;
        case rzwire::MessageType::kGuidQuery: {
          std::vector<rzwire::SyncRecord> records;
          rzwire::DecodeGuidQuery(request.payload, records);
          std::vector<std::int32_t> modes(records.size(), rzwire::kCheckNew);
          Send(peer, rzwire::MessageType::kGuidReply, rzwire::EncodeGuidReply(modes));
          break;
        }
        case rzwire::MessageType::kSceneBegin:
          if (m_misdeed == Misdeed::kStopsReadingAtTheScene)
            return Idle();
          break;
        case rzwire::MessageType::kSceneEnd:
          Send(peer, rzwire::MessageType::kSceneReply, rzwire::EncodeSceneReply(rzwire::SceneReply()));
          break;
        case rzwire::MessageType::kEnd:
          Send(peer, rzwire::MessageType::kEndReply, {});
          return;
        default:  // heartbeats, the scene's begin and chunks
          break;
      }
    }
  }
  // False when the connection is to end here.
  bool AnswerBegin(rzwire::Socket& peer) {
    rzwire::BeginReply begun;
    begun.software = rzwire::kSoftwareKelvane;
    begun.major = 1;
    begun.dataVersion = 1;
    // A new document has all its geometry sent; an update only what the group reply asks for.
    begun.syncMode =
        m_misdeed == Misdeed::kStopsReadingAtTheScene ? rzwire::kSyncNewDocument : rzwire::kSyncUpdate;
    begun.textureFolder = "/nowhere/textures";
    std::vector<std::uint8_t> reply =
        rzwire::MakeFrame(rzwire::MessageType::kBeginReply, rzwire::EncodeBeginReply(begun));
    switch (m_misdeed) {
      case Misdeed::kAnnouncesGigabytes: {
        std::vector<std::uint8_t> header(rzwire::kFrameHeaderBytes);
        rzwire::EncodeFrameHeader(static_cast<std::uint16_t>(rzwire::MessageType::kBeginReply), 0xFFFFFFF0u,
                                  header.data());
        SendBytes(peer, header);
        Idle();
        return false;
      }
      case Misdeed::kWrongType:
        Send(peer, rzwire::MessageType::kGroupReply, rzwire::EncodeIds({}));
        Idle();
        return false;
      case Misdeed::kClosesMidFrame:
        reply.resize(rzwire::kFrameHeaderBytes + 6);
        SendBytes(peer, reply);
        return false;
      case Misdeed::kReplyBeforeRequest: {
        std::vector<std::uint8_t> unasked =
            rzwire::MakeFrame(rzwire::MessageType::kGroupReply, rzwire::EncodeIds({}));
        reply.insert(reply.end(), unasked.begin(), unasked.end());
        return SendBytes(peer, reply);
      }
      default:
        return SendBytes(peer, reply);
    }
  }
  bool AnswerGroupQuery(rzwire::Socket& peer) {
    switch (m_misdeed) {
      case Misdeed::kReplyBeforeRequest:
        return true;  // answered already
      case Misdeed::kAnnouncesMoreThanItSends: {
        std::vector<std::uint8_t> start(rzwire::kFrameHeaderBytes + 4);
        rzwire::EncodeFrameHeader(static_cast<std::uint16_t>(rzwire::MessageType::kGroupReply),
                                  rzwire::kMaxQueryPayload, start.data());
        SendBytes(peer, start);
        Idle();
        return false;
      }
      case Misdeed::kDrips: {
        std::vector<std::uint8_t> reply =
            rzwire::MakeFrame(rzwire::MessageType::kGroupReply, rzwire::EncodeIds({}));
        for (std::uint8_t byte : reply) {
          if (!SendBytes(peer, {byte}))
            return false;
          for (int i = 0; i < 100 && !m_stop.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
      }
      case Misdeed::kMostDistinctIds:
      case Misdeed::kMostIdenticalIds:
        return SendBytes(peer, m_manyIds);
      default:
        return Send(peer, rzwire::MessageType::kGroupReply, rzwire::EncodeIds({}));
    }
  }

  Misdeed m_misdeed;
  std::vector<std::uint8_t> m_manyIds;
  rzwire::Socket m_listener;
  bool m_listening = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A name lookup that takes 20 s for kHostileAddress (others go straight on), unless released.
class SlowResolver {
 public:
  SlowResolver() {
    Get() = this;
    quenlix::standin::SetResolveHook(&Hook);
  }
  ~SlowResolver() {
    quenlix::standin::SetResolveHook(nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
    // The lookups left behind finish once released; none may outlive this.
    m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_running == 0; });
    Get() = nullptr;
  }

 private:
  static SlowResolver*& Get() {
    static SlowResolver* current = nullptr;
    return current;
  }
  static void Hook(const char* host) {
    SlowResolver* self = Get();
    if (self == nullptr || std::string(host) != kHostileAddress)
      return;
    std::unique_lock<std::mutex> lock(self->m_mutex);
    ++self->m_running;
    self->m_changed.wait_for(lock, std::chrono::seconds(20), [self] { return self->m_released; });
    --self->m_running;
    self->m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_released = false;
  int m_running = 0;
};

class HostileExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    quenlix::standin::SetSenderTimeouts(kConnectMs, kReplyMs);
    receiver::ReceiverOptions options;
    options.address = kGoodAddress;
    options.dataFolder = sandbox.Inside("data");
    options.log = [](const std::string&) {};
    good = std::make_unique<receiver::Receiver>(options);
    std::string problem;
    ASSERT_TRUE(good->Start(problem)) << problem;
    Host::Get().Reset();
    sync = RaZuzozEderad_CreateSynchronizer(&Host::Message);
    Host::Get().Install(sync);
  }
  void TearDown() override {
    RaZuzozEderad_DeleteSynchronizer(sync);
    good.reset();
    quenlix::standin::SetSenderTimeouts(0, 0);
  }
  int Run(const char* host) {
    RaZuzozEderad_InitSyncData(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"C:\\models\\plan.3dm"),
                               kDocument, 7, RAZUZOZEDERAD_MERGE_NONE, 1, 0, 1.0, host);
    return RaZuzozEderad_Synchronize(sync);
  }
  // The host's messages that start with prefix.
  std::size_t MessagesStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(Host::Get().mutex);
    const std::vector<std::string>& messages = Host::Get().messages;
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
  }
  // After any misbehaviour, the next synchronisation with a good receiver works.
  void ExpectTheNextSynchronisationWorks() {
    Host::Get().Reset();
    EXPECT_EQ(Run(kGoodAddress), RAZUZOZEDERAD_RESULT_SUCCESS);
    EXPECT_NE(Host::Get().connectedMode, -1);
  }

  rztest::SandboxFolder sandbox{std::string("rz-hostile-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::unique_ptr<receiver::Receiver> good;
  void* sync = nullptr;
};

}  // namespace

TEST_F(HostileExchange, EachMisdeedEndsInItsResultWithinTheLimits) {
  struct Case {
    const char* name;
    Misdeed misdeed;
    int result;
    int withinMs;  // wall time the whole synchronisation may take
    long peakMiB;  // growth of the process's peak memory it may cause
    bool cancelWhileQuerying;
  };
  // The limits leave room for sanitizer builds; what they guard against is minutes, or gigabytes.
  const Case cases[] = {
      {"announces gigabytes", Misdeed::kAnnouncesGigabytes, RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR,
       kConnectMs + 3000, 64, false},
      // 64 MiB announced give the reply four more reply limits.
      {"announces more than it sends", Misdeed::kAnnouncesMoreThanItSends, RAZUZOZEDERAD_RESULT_TIMED_OUT,
       5 * kReplyMs + 3000, 64, false},
      {"drips", Misdeed::kDrips, RAZUZOZEDERAD_RESULT_TIMED_OUT, kReplyMs + 3000, 64, false},
      {"drips until the host cancels", Misdeed::kDrips, RAZUZOZEDERAD_RESULT_CANCELLED, 3000, 64, true},
      {"asks for the most distinct ids", Misdeed::kMostDistinctIds, RAZUZOZEDERAD_RESULT_SUCCESS, 120000,
       1536, false},
      {"asks for one id most often", Misdeed::kMostIdenticalIds, RAZUZOZEDERAD_RESULT_SUCCESS, 120000, 1536,
       false},
      {"answers with the wrong type", Misdeed::kWrongType, RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR,
       kReplyMs + 3000, 64, false},
      {"replies before the request", Misdeed::kReplyBeforeRequest, RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR,
       kReplyMs + 3000, 64, false},
      {"closes mid-frame", Misdeed::kClosesMidFrame, RAZUZOZEDERAD_RESULT_UNREACHABLE, kReplyMs + 3000, 64,
       false},
      {"never reads", Misdeed::kNeverReads, RAZUZOZEDERAD_RESULT_TIMED_OUT, kReplyMs + 3000, 64, false},
      // A scene of some 30 MB, more than the connection's buffers hold: a write makes no progress.
      {"stops reading at the scene", Misdeed::kStopsReadingAtTheScene, RAZUZOZEDERAD_RESULT_TIMED_OUT, 60000,
       1536, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    if (c.cancelWhileQuerying)
      Host::Get().cancelInStep = "HxNativeSelect";
    if (c.misdeed == Misdeed::kStopsReadingAtTheScene)
      Host::Get().document.plateCells = 1000;
    int result = -1;
    int tookMs = 0;
    long peakMiB = -1;
    {
      HostileReceiver hostile(c.misdeed);
      ASSERT_TRUE(hostile.Listening());
      PeakMemory memory;
      Clock::time_point start = Clock::now();
      result = Run(kHostileAddress);
      tookMs = MillisecondsSince(start);
      peakMiB = memory.GrowthMiB();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_LE(tookMs, c.withinMs);
    if (peakMiB >= 0) {
      EXPECT_LE(peakMiB, c.peakMiB);
    }
    if (c.misdeed == Misdeed::kStopsReadingAtTheScene) {
      // Far more than the buffers of a loopback connection take.
      EXPECT_GT(quenlix::standin::LastSceneBytes(), std::uint64_t{24} << 20);
    }
    if (c.misdeed == Misdeed::kMostDistinctIds || c.misdeed == Misdeed::kMostIdenticalIds) {
      // The first hundred unknown ids are named, the rest counted in one line.
      EXPECT_EQ(MessagesStartingWith("**** Unknown objet "), 100u);
      EXPECT_EQ(
          MessagesStartingWith("**** " + std::to_string(kMostIds - 100) + " more unknown objects requested"),
          1u);
    }
    ExpectTheNextSynchronisationWorks();
  }
}

TEST_F(HostileExchange, ASlowNameLookupEndsWithinTheConnectLimit) {
  SlowResolver resolver;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Run(kHostileAddress), RAZUZOZEDERAD_RESULT_TIMED_OUT);
  EXPECT_LE(MillisecondsSince(start), kConnectMs + 3000);
  EXPECT_EQ(Host::Get().connectedMode, -1);
  ExpectTheNextSynchronisationWorks();
}

TEST_F(HostileExchange, ACancelStopsTheConnectAtOnceEvenWhileTheNameIsLookedUp) {
  // A connect limit far beyond the bound below: only the cancel can end the wait in time.
  quenlix::standin::SetSenderTimeouts(30000, kReplyMs);
  SlowResolver resolver;
  Host::Get().cancelAlways = true;  // from the first progress call of the connect on
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Run(kHostileAddress), RAZUZOZEDERAD_RESULT_CANCELLED);
  // 200 ms in a plain build; the bound leaves room for sanitizers and a busy machine.
  EXPECT_LE(MillisecondsSince(start), 1500);
  EXPECT_EQ(Host::Get().connectedMode, -1);
  Host::Get().cancelAlways = false;
  quenlix::standin::SetSenderTimeouts(kConnectMs, kReplyMs);
  ExpectTheNextSynchronisationWorks();
}
