// The guard that ends a begun exchange on every path.
#include "csynchronizer.h"

namespace Hx4Rhino {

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

}  // namespace Hx4Rhino
