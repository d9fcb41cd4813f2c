// The sender's progress, shown on the host's bar for the send step, and the host's cancel, which
// the sender takes from its answer.
#include "csynchronizer.h"

namespace Hx4Rhino {

namespace {

// The sender reports its progress in percent: preparing the scene from 60 to 80, sending it
// from 80 to 100. The host's bar for the send step has 101 positions: preparing fills the first
// 20 of them, sending the other 80 (4 positions a percent).
constexpr std::uint32_t kPrepareFrom = 60;
constexpr std::uint32_t kPrepareTo = 80;
constexpr std::uint32_t kSendFrom = 80;
constexpr std::uint32_t kSendTo = 100;
constexpr int kPreparePositions = static_cast<int>(kPrepareTo - kPrepareFrom);
constexpr int kPositionsPerSendPercent = 4;

std::uint32_t Clamp(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return value < low ? low : value > high ? high : value;
}

}  // namespace

bool CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::ProgressEvent event, std::uint32_t value,
                                     void* user) {
  try {
    CSynchronizer* synchronizer = static_cast<CSynchronizer*>(user);
    int position = -1;
    if (event == quenlix::SenderCallbacks::PROGRESS_PREPARE_SCENE) {
      position = static_cast<int>(Clamp(value, kPrepareFrom, kPrepareTo) - kPrepareFrom);
    } else if (event == quenlix::SenderCallbacks::PROGRESS_SEND_SCENE) {
      position = kPreparePositions +
                 static_cast<int>(Clamp(value, kSendFrom, kSendTo) - kSendFrom) * kPositionsPerSendPercent;
    } else if (event == quenlix::SenderCallbacks::PROGRESS_QUERY) {
      // A long answer to a query, read on the exchange's own thread: the host keeps its turn
      // (its step has no positions). The connect's events come from the connect worker and
      // only read the cancel, which the waiting thread takes from the host.
      position = 0;
    }
    RaZuzozEderad_ProgressCB progress = synchronizer->hostCallbacks.progress;
    if (position >= 0 && progress != nullptr && progress(0, position) != 0) {
      synchronizer->cancelRequested.store(true);
    }
    return synchronizer->cancelRequested.load();
  } catch (...) {
    DIZAdi::Printf2DB(1, "CSynchronizer::SenderProgressCB - Exception caught");
    return false;
  }
}

}  // namespace Hx4Rhino
