// Stop reasons of an exchange, the exchange guard, connection errors and the sender's progress.
#include "csynchronizer.h"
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

namespace {

// The result code the host sees for a sender error.
int CodeOfSenderError(std::uint32_t error) {
  switch (error) {
    case 1:
      return 2;
    case 2:
    case 3:
    case 7:
    case 8:
      return 6;
    case 4:
      return 7;
    case 5:
    case 6:
      return 3;
    case 9:
      return 4;
    case 10:
      return 5;
    default:
      return 1;  // 11 and above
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
      std::uint32_t clamped = value < 60 ? 60 : value > 80 ? 80 : value;
      position = static_cast<int>(clamped) - 60;
    } else if (event == quenlix::SenderCallbacks::PROGRESS_SEND_SCENE) {
      std::uint32_t clamped = value < 80 ? 80 : value > 100 ? 100 : value;
      position = static_cast<int>(clamped) * 4 - 300;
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
