// One exchange with the receiver: connect (on a worker, while the host sees progress), the
// host's turn, the queries, the geometry requests, the scene, the end.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "texttools.h"

namespace Hx4Rhino {

namespace {

constexpr std::uint16_t kReceiverPort = 4768;

// The sender's sync mode goes to ConnectedCB and SelectCB as it is: the host reads it by the
// names of the public header.
static_assert(quenlix::SYNCMODE_NEW_DOCUMENT == RAZUZOZEDERAD_SYNCMODE_NEW_DOCUMENT &&
                  quenlix::SYNCMODE_FULL_UPDATE == RAZUZOZEDERAD_SYNCMODE_FULL_UPDATE &&
                  quenlix::SYNCMODE_UPDATE == RAZUZOZEDERAD_SYNCMODE_UPDATE,
              "the host's sync modes are the sender's");

std::string SoftwareName(int softwareId) {
  if (softwareId == quenlix::SOFTWARE_KELVANE)
    return "Kelvane";
  if (softwareId == quenlix::SOFTWARE_FERNBOX)
    return "Fernbox";
  return StringFormat("SoftwareID=%d", softwareId);
}

std::string Narrow(const quenlix::CXWString& text) {
  std::string out;
  Utf16ToUtf8(text.GetBuffer(), &out, nullptr);
  return out;
}

void StopOnAnswer(int answer) {
  if (answer != 0)
    throw CSyncProblem(answer);
}

// Marks the synchroniser's exchange as running for one scope.
class RunningExchange {
 public:
  explicit RunningExchange(bool& flag) : running(flag) { running = true; }
  RunningExchange(const RunningExchange&) = delete;
  RunningExchange& operator=(const RunningExchange&) = delete;
  ~RunningExchange() { running = false; }

 private:
  bool& running;
};

// Marks the sender as working on its own for one scope.
class SenderAtWork {
 public:
  explicit SenderAtWork(std::atomic<bool>& flag) : working(flag) { working.store(true); }
  SenderAtWork(const SenderAtWork&) = delete;
  SenderAtWork& operator=(const SenderAtWork&) = delete;
  ~SenderAtWork() { working.store(false); }

 private:
  std::atomic<bool>& working;
};

}  // namespace

void CSynchronizer::CallProgressStep(const char* step, int positions) {
  if (hostCallbacks.progressStep != nullptr)
    hostCallbacks.progressStep(step, 0, positions, 0);
}

void CSynchronizer::ConnectAndWait(const quenlix::CXWString& host, AutoEndExchange& exchange) {
  std::atomic<bool> connectFinished{false};
  // The worker's end wakes the wait at once; the flag stays the one truth of "finished", the
  // condition variable only cuts the 100 ms nap short.
  std::mutex finishedMutex;
  std::condition_variable finishedSignal;
  std::exception_ptr workerFailure;
  quenlix::SenderCallbacks* const exchangeSender = sender.get();
  quenlix::CSyncData* const record = document.documentData.get();
  SenderAtWork atWork(senderWorking);
  std::thread worker([&] {
    try {
      exchangeSender->SetServerConfig(kReceiverPort, host);
      if (exchangeSender->BeginExchange(record, true))
        exchange.Hold(exchangeSender);
    } catch (...) {
      workerFailure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(finishedMutex);
      connectFinished.store(true, std::memory_order_release);
    }
    finishedSignal.notify_one();
  });

  // Nothing may leave the wait while the worker runs: a failing progress callback is kept for
  // after the join.
  std::exception_ptr waitFailure;
  while (!connectFinished.load(std::memory_order_acquire)) {
    try {
      if (hostCallbacks.progress != nullptr && hostCallbacks.progress(0, 0) != 0)
        cancelRequested.store(true);
    } catch (...) {
      if (!waitFailure)
        waitFailure = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(finishedMutex);
    finishedSignal.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return connectFinished.load(std::memory_order_acquire); });
  }
  worker.join();
  if (workerFailure)
    std::rethrow_exception(workerFailure);
  if (waitFailure)
    std::rethrow_exception(waitFailure);
}

bool CSynchronizer::Synchronize() {
  // A host callback that starts another run would release the scene under this one.
  RZ_ASSERT(!exchangeRunning);
  RZ_CHECK_POINTER(sender);
  // An exchange consumes its set-up; without a new one there is nothing to send.
  RZ_CHECK_POINTER(document.scene);
  RZ_CHECK_POINTER(document.documentData);
  RunningExchange running(exchangeRunning);
  cancelRequested.store(false);
  try {
    AutoEndExchange exchange;
    CallProgressStep("HxNativeConnect", 0);
    quenlix::CXWString host =
        receiverHost.empty() ? ToQuenlixString("localhost") : ToQuenlixString(receiverHost);
    DIZAdi::Printf2DB(2, "CSynchronizer::Synchronize Connect to port %s", Narrow(host).c_str());
    ConnectAndWait(host, exchange);
    if (cancelRequested.load())
      throw CSyncProblem(kSyncCancelled);
    if (exchange.IsEmpty())
      ReportConnectError();  // goes on only for sender error 0

    int syncMode = sender->GetExchangeSyncMode();
    DIZAdi::Printf2DB(2, "Date/time is: %s", GetDateTimeString().c_str());
    quenlix::CSyncData& record = *document.documentData;
    DIZAdi::Printf2DB(2, "Synchronize \"%s\" {%llu}, %s, %s, T=%llu",
                      Narrow(document.scene->GetFilename().GetString()).c_str(),
                      static_cast<unsigned long long>(record.GetDocumentGuid()),
                      CollapseModeName(sender->GetExchangeCollapseMode()), SyncModeName(syncMode),
                      static_cast<unsigned long long>(record.GetDocumentTime()));
    std::uint32_t major = 0, minor = 0, dataVersion = 0;
    int software = sender->GetReceiverSoftware(major, minor, dataVersion);
    DIZAdi::Printf2DB(2, "SoftwareID=\"%s\" RV=%d.%d SDV=%d", SoftwareName(software).c_str(),
                      static_cast<int>(major), static_cast<int>(minor), static_cast<int>(dataVersion));
    DIZAdi::Printf2DB(2, "Textures path=\"%s\"", Narrow(record.GetTexturePath()).c_str());

    RZ_CHECK_POINTER(hostCallbacks.connected);
    StopOnAnswer(hostCallbacks.connected(syncMode));
    CallProgressStep("HxNativeSelect", 0);
    RZ_CHECK_POINTER(hostCallbacks.select);
    StopOnAnswer(hostCallbacks.select(syncMode));

    QueryGroups();
    SendObjectsDeleted();
    if (syncMode != quenlix::SYNCMODE_NEW_DOCUMENT && !DoQueryGuids(document.scene.get())) {
      DIZAdi::Printf2DB(1, "CSynchronizer::Synchronize - QueryGuids returned false");
    }
    CallProgressStep("HxNativeConvert", 0);
    CollectGeometry();

    CallProgressStep("HxNativeSend", 101);
    bool sceneSent;
    {
      SenderAtWork atWork(senderWorking);
      sceneSent = sender->SendScene(document.scene.get());
    }
    if (sceneSent) {
      DIZAdi::Printf2DB(2, "CSynchronizer::Synchronize - SendScene returned true");
    } else {
      DIZAdi::Printf2DB(1, "CSynchronizer::Synchronize - SendScene returned false");
    }
    bool viewSent = sceneSent && document.viewTime.has_value();
    std::uint64_t sentViewTime = document.viewTime.value_or(0);
    ReleaseDocument();

    quenlix::SenderCallbacks* begun = exchange.Release();
    if (begun == nullptr)
      return true;  // no exchange, so the receiver got no view
    if (!begun->EndExchange()) {
      DIZAdi::Printf2DB(1, "AutoEndExchange::~AutoEndExchange - EndExchange returned false\n");
      ReportConnectError();
      return false;
    }
    if (viewSent)
      lastViewTime = sentViewTime;
    return true;
  } catch (...) {
    ReleaseDocument();
    throw;
  }
}

}  // namespace Hx4Rhino
