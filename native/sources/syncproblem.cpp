// Why an exchange stops: its stop reasons, what each result means, and the sender's errors as
// results.
#include "csynchronizer.h"
#include "platform.h"
#include "texttools.h"

namespace Hx4Rhino {

CSyncProblem::CSyncProblem(int problemCode)
    : message(StringFormat("CSyncProblem %d", problemCode)), code(problemCode) {}

const char* CSyncProblem::what() const noexcept {
  return message.c_str();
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

}  // namespace Hx4Rhino
