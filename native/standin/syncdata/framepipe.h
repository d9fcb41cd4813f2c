// The frames of a scene, written to the socket by a thread of their own, so that the sender
// encodes and checksums the next chunk while the one before is on its way.
//
// At most `slots` frames wait, each in a buffer made once: the memory is those buffers, never the
// scene. Each write has its own deadline, taken when it starts, as a write on the sender's thread
// has. The first write that fails stops the pipe: later frames are dropped, Push answers false,
// and Finish names the failure. Where no thread can be started, Push writes the frame itself.
#ifndef SYNCDATA_FRAMEPIPE_H
#define SYNCDATA_FRAMEPIPE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "wire/protocol.h"
#include "wire/socket.h"

namespace syncdata {

class FramePipe {
 public:
  FramePipe(rzwire::Socket& socket, int writeMs, std::size_t slots, std::size_t payloadBytes);
  ~FramePipe();
  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;

  // Queues a frame of the type (with its flags) with a copy of its payload, waiting for a free
  // buffer (one grows once for a payload over payloadBytes); sceneBytes: the scene's bytes the
  // frame carries, which WrittenBytes counts once it is written. False once a write failed.
  bool Push(std::uint16_t type, const std::uint8_t* payload, std::size_t size, std::uint64_t sceneBytes);
  // Waits until every queued frame is written, or a write failed, and ends the thread: the first
  // failure, or Ok.
  rzwire::IoResult Finish();
  // Drops the frames not yet begun, waits for the one being written and ends the thread.
  void Abandon();
  // The scene's bytes of the frames written so far.
  std::uint64_t WrittenBytes() const { return m_written.load(std::memory_order_relaxed); }

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;  // header and payload
    std::size_t size = 0;
    std::uint64_t sceneBytes = 0;
  };

  void Run();
  rzwire::IoResult Write(const Frame& frame);
  void Stop(bool dropQueued);

  rzwire::Socket& m_socket;
  const int m_writeMs;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Frame> m_frames;  // every buffer, made once
  std::deque<Frame*> m_free;    // buffers the sender may fill
  std::deque<Frame*> m_queued;  // frames waiting for the thread, in order
  bool m_closing = false;       // no more frames come
  rzwire::IoResult m_failure;   // the first failed write
  std::atomic<std::uint64_t> m_written{0};
  std::thread m_thread;
  bool m_threaded = false;
};

}  // namespace syncdata

#endif  // SYNCDATA_FRAMEPIPE_H
