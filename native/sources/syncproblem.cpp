// Stop reasons of an exchange, the exchange guard, connection errors and the sender's progress.
#include "csynchronizer.h"
#include "platform.h"
#include "texttools.h"

namespace Hx4Rhino {

CSyncProblem::CSyncProblem(int problemCode)
    : message(StringFormat("CSyncProblem %d", problemCode)), code(problemCode) {}

const char* CSyncProblem::what() const noexcept {
  return message.c_str();
}

AutoEndExchange::~AutoEndExchange() {
  quenlix::SenderCallbacks* sender = Release();
  if (sender == nullptr)
    return;
  try {
    if (!sender->EndExchange()) {
      DIZAdi::Printf2DB(1, "AutoEndExchange::~AutoEndExchange - EndExchange returned false\n");
    }
  } catch (...) {
    // A failure is already on its way out; ending the exchange must not replace it.
  }
}

quenlix::SenderCallbacks* AutoEndExchange::Release() {
  quenlix::SenderCallbacks* sender = held;
  held = nullptr;
  return sender;
}

const char* SyncResultMeaning(int result) {
  switch (result) {
    case kSyncDone:
      return "success";
    case kSyncFailed:
      return "failure";
    case kSyncCancelled:
      return "cancelled";
    case kSyncTimedOut:
      return "the connection or a reply took too long";
    case kSyncProtocolError:
      return "the receiver's answer was not understood";
    case kSyncRefused:
      return "the receiver refused the exchange";
    case kSyncUnreachable:
      return "the receiver could not be reached, or the connection broke";
    case kSyncBusy:
      return "the receiver serves another exchange";
    default:
      return "stopped by a host callback's answer";
  }
}

namespace {

// The result code the host sees for a sender error.
int CodeOfSenderError(std::uint32_t error) {
  switch (error) {
    case quenlix::SENDER_CANCELLED:
      return kSyncCancelled;
    case quenlix::SENDER_HOST_NOT_FOUND:
    case quenlix::SENDER_CONNECT_REFUSED:
    case quenlix::SENDER_CONNECTION_LOST:
    case quenlix::SENDER_SOCKET_ERROR:
      return kSyncUnreachable;
    case quenlix::SENDER_RECEIVER_BUSY:
      return kSyncBusy;
    case quenlix::SENDER_CONNECT_TIMEOUT:
    case quenlix::SENDER_REPLY_TIMEOUT:
      return kSyncTimedOut;
    case quenlix::SENDER_PROTOCOL_ERROR:
      return kSyncProtocolError;
    case quenlix::SENDER_RECEIVER_REFUSED:
      return kSyncRefused;
    default:
      return kSyncFailed;  // SENDER_INVALID_STATE and above
  }
}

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

void CSynchronizer::ReportConnectError() {
  std::uint32_t socketError = 0;
  std::uint32_t error = sender->GetError(socketError);
  std::string message = StringFormat("Can't connect to Kelvane (XChgErr=%d, socketErrCode=%d)",
                                     static_cast<int>(error), static_cast<int>(socketError));
  OutputText(message.c_str());
  DIZAdi::Printf2DB(1, "CSynchronizer::Synchronize - %s", message.c_str());
  // A receiver that refused says why (a limit of its own: its disk, its options, its memory);
  // the sync-data library leaves that text as the thread's last SDK exception. It follows the
  // connect message on a line of its own, so that message keeps its form.
  if (error == quenlix::SENDER_RECEIVER_REFUSED) {
    const char* cause = quenlix::XGetThreadException();
    if (cause != nullptr && *cause != '\0')
      DIZAdi::Printf2DB(1, "CSynchronizer::Synchronize - The receiver refused the exchange: %s", cause);
  }
  if (socketError != 0) {
    DIZAdi::Printf2DB(2, "CSynchronizer::Synchronize - socketErrCode=%d: %s", static_cast<int>(socketError),
                      platform::SystemErrorText(socketError).c_str());
  }
  if (error == quenlix::SENDER_OK)
    return;
  throw CSyncProblem(CodeOfSenderError(error));
}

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
