// The receiver of the whole-synchronisation benchmark, in a process of its own (this program,
// started again with --receiver=FOLDER), so that its peak memory is its own.
#ifndef RZ_BENCH_RECEIVERCHILD_H
#define RZ_BENCH_RECEIVERCHILD_H

#include <cstdint>
#include <string>

namespace bench {

constexpr const char* kReceiverAddress = "127.0.0.1";

struct ReceiverPeak {
  std::uint64_t peakBytes = 0;    // VmHWM of the receiver's process
  std::uint64_t storedBytes = 0;  // the files of its store (the glTF output not counted)
  std::uint64_t meshBytes = 0;    // the bytes of the meshes it stores (each mesh's bytes on the wire)
};

class ReceiverChild {
 public:
  // Starts a receiver on address (kReceiverAddress unless given), port 4768, with an empty data
  // folder, compressing when its senders offer it or not; returns when it listens.
  explicit ReceiverChild(const std::string& address = kReceiverAddress, bool compression = true);
  ~ReceiverChild();
  ReceiverChild(const ReceiverChild&) = delete;
  ReceiverChild& operator=(const ReceiverChild&) = delete;

  // Waits until the receiver is idle, asks it for its peak and ends it.
  ReceiverPeak Finish();
  // The data folder the receiver keeps its documents in.
  const std::string& Folder() const { return m_folder; }

 private:
  int m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
  std::string m_folder;
};

// The child's side: runs the receiver on folder until its parent asks for the peak. argument is
// what followed --receiver=: FOLDER, or FOLDER,ADDRESS,on|off.
int RunReceiverChild(const std::string& argument);

}  // namespace bench

#endif  // RZ_BENCH_RECEIVERCHILD_H
