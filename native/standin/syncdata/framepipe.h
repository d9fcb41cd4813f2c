// The frames of a scene, written to the socket by a thread of their own, so that the sender
// encodes the next chunk while the one before is on its way. A pipe given the scene's checksum
// adds each frame's payload to it, in order, on a second thread of its own before the frame is
// written: the checksum is a pass over every byte, which the encoding thread is spared.
//
// At most `slots` frames wait, each in a buffer made as it is first needed and then kept (or
// handed over in place of one): the memory is those buffers, never the scene. Each write has its
// own deadline, taken when it starts, as a write on the sender's thread has. The first write that
// fails stops the pipe: later frames are dropped, Push answers false, and Finish names the
// failure. Where no thread can be started, Push and Hand sum and write the frame themselves.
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
  // checksum, when given, is the pipe's until Finish or Abandon.
  FramePipe(rzwire::Socket& socket, int writeMs, std::size_t slots, rzwire::Checksum* checksum = nullptr);
  ~FramePipe();
  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;

  // Queues a frame of the type (with its flags) with a copy of its payload, waiting for a free
  // buffer (which grows to the largest payload it held); sceneBytes: the scene's bytes the frame
  // carries, which WrittenBytes counts once it is written. False once a write failed.
  bool Push(std::uint16_t type, const std::uint8_t* payload, std::size_t size, std::uint64_t sceneBytes);
  // Queues a frame whose payload is in buffer already (size bytes at offset, with room for the
  // header before them) without a copy: the pipe keeps the buffer and leaves a free one of its
  // own in its place, waiting for one as Push does (its size may differ). False once a write
  // failed.
  bool Hand(std::uint16_t type, std::vector<std::uint8_t>& buffer, std::size_t offset, std::size_t size,
            std::uint64_t sceneBytes);
  // Waits until every queued frame is written, or a write failed, and ends the threads: the first
  // failure, or Ok.
  rzwire::IoResult Finish();
  // Drops the frames not yet begun, waits for the one being written and ends the threads.
  void Abandon();
  // The scene's bytes of the frames written so far.
  std::uint64_t WrittenBytes() const { return m_written.load(std::memory_order_relaxed); }

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;  // header and payload, from start
    std::size_t start = 0;
    std::size_t size = 0;
    std::uint64_t sceneBytes = 0;
  };

  // A free buffer, once there is one; null once a write failed.
  Frame* Free();
  // Writes the frame, or queues it for the threads.
  bool Queue(Frame* frame);
  void AddToChecksum(const Frame& frame);
  void Sum();
  void Run();
  void DropQueued();
  rzwire::IoResult Write(const Frame& frame);
  void Stop(bool dropQueued);

  rzwire::Socket& m_socket;
  const int m_writeMs;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Frame> m_frames;  // every frame, made once
  std::deque<Frame*> m_free;    // buffers the sender may fill
  rzwire::Checksum* const m_checksum;
  std::deque<Frame*> m_unsummed;  // frames waiting for the checksum, in order
  std::deque<Frame*> m_queued;    // frames waiting to be written, in order
  bool m_closing = false;         // no more frames come
  bool m_dropping = false;        // abandoned: what is not being written is dropped
  bool m_summed = false;          // the checksum's thread is done
  rzwire::IoResult m_failure;     // the first failed write
  std::atomic<std::uint64_t> m_written{0};
  std::thread m_summer;
  std::thread m_thread;
  bool m_threaded = false;
};

}  // namespace syncdata

#endif  // SYNCDATA_FRAMEPIPE_H
