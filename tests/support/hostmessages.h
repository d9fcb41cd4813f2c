// What the host's message callback received. Tests pass HostMessages::Record as the callback of
// RaZuzozEderad_CreateSynchronizer; the callback is a plain function, so the texts live in the
// process, one record for all synchronisers.
#ifndef RZ_TESTS_SUPPORT_HOSTMESSAGES_H
#define RZ_TESTS_SUPPORT_HOSTMESSAGES_H

#include <string>
#include <vector>

#include "RaZuzozEderad.h"

namespace rztest {

class HostMessages {
 public:
  // The message callback; safe to be called from several threads.
  static void Record(const RaZuzozEderad_U16* text);
  // The texts received since the last Clear, in order, as UTF-16 and as UTF-8.
  static std::vector<std::u16string> Texts();
  static std::vector<std::string> Lines();
  static void Clear();
};

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_HOSTMESSAGES_H
