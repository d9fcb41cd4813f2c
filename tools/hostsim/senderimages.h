// What the sync-data library did with the images of the scene's maps, when the library that
// RaZuzozEderad loaded is our stand-in: its extras (quenlix/syncdata_standin.h) are found by
// name in the loaded module, as the library's exports are. A vendor library without them
// reports nothing.
#ifndef HOSTSIM_SENDERIMAGES_H
#define HOSTSIM_SENDERIMAGES_H

#include <mutex>
#include <string>
#include <vector>

#include "quenlix/syncdata_standin.h"

namespace hostsim {

class SenderImages {
 public:
  // Looks for the extras in the sync-data library that the process has loaded (after the first
  // synchroniser was made); collects the sender's lines from then on.
  SenderImages();
  ~SenderImages();
  SenderImages(const SenderImages&) = delete;
  SenderImages& operator=(const SenderImages&) = delete;

  bool Found() const { return getReport_ != nullptr; }
  // The last scene's report; false when the library gives none.
  bool Report(QuenlixStandinImageReport& report) const;
  // The sender's lines so far (one per image left out, and why).
  std::vector<std::string> Lines() const;

 private:
  static void OnLine(const char* line, void* user);

  decltype(&QuenlixStandin_GetImageReport) getReport_ = nullptr;
  decltype(&QuenlixStandin_SetSenderLog) setLog_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace hostsim

#endif  // HOSTSIM_SENDERIMAGES_H
