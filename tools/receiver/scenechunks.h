// The chunks of one scene as the receiver reads them off its connection.
#ifndef RECEIVER_SCENECHUNKS_H
#define RECEIVER_SCENECHUNKS_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "processheap.h"
#include "scenefile.h"
#include "wire/bytes.h"
#include "wire/protocol.h"

namespace receiver {

// The chunks of a scene as they arrive, handed to the decoder one after the other. A reading
// thread of its own reads each chunk off the connection, counts it and adds it to the checksum
// while the decoder works on the ones before, keeping at most kAheadBytes ready beyond what the
// decoder asked for. Each chunk the decoder has moved on from goes into the scene's file, when
// there is one, on a writing thread of its own: the file's page cache is most of a large
// scene's cost on the receiver, and so it is paid beside the receiving, the checksum and the
// decoding rather than after them. A chunk's buffer is reused once it is written (or at once,
// without a file); the chunks waiting to be written count towards kAheadBytes. A scene whose
// decoding stops early is refused, so the chunks it never took are not needed in the file. As
// the decoder takes a chunk, the heap is backed ahead for the lists it will become
// (processheap.h). The first failure of the transfer is kept for the exchange to report.
//
// The connection is the reading thread's from the construction to Drain, and the scene's file
// the writing thread's; Drain returns once both threads are done with them. Drain and Release
// are called on the decoder's thread, and the results (Failed to Checksum) are read after Drain.
class SceneChunks : public rzwire::ReaderPieces {
 public:
  using ReadFrame = std::function<rzwire::IoResult(rzwire::Frame&)>;
  static constexpr std::uint64_t kAheadBytes = 32u << 20;

  SceneChunks(ReadFrame read, std::uint64_t total, SceneFile* file = nullptr)
      : m_read(std::move(read)), m_total(total), m_file(file) {
    m_thread = std::thread([this] { ReadAll(); });
    if (m_file != nullptr)
      m_writer = std::thread([this] { WriteAll(); });
  }
  ~SceneChunks() override { Stop(); }
  SceneChunks(const SceneChunks&) = delete;
  SceneChunks& operator=(const SceneChunks&) = delete;

  // Asked on the decoder's thread before each chunk is handed to the decoder: false stops the
  // decoding there (the decoder has had all it may take).
  void AdmitEach(std::function<bool()> admit) { m_admit = std::move(admit); }

  bool Next(const std::uint8_t*& data, std::size_t& size) override {
    if (m_admit && !m_admit())
      return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ready.empty()) {
      Want(lock, m_arrived + 1);
      if (m_ready.empty())
        return false;
    }
    Done(std::move(m_current));
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    m_readyBytes -= m_current.size();
    m_changed.notify_all();
    data = m_current.data();
    size = m_current.size();
    lock.unlock();
    // The lists decoded from this chunk take about as many bytes of the heap.
    m_heap.Ahead(2 * size);
    return true;
  }
  std::uint64_t Ready() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readyBytes;
  }
  bool Fetch() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t wanted = m_arrived + 1;
    Want(lock, wanted);
    return m_arrived >= wanted;
  }
  // Reads what the decoder left of the scene (after a decoding failure, or bytes announced past
  // the scene), so that its chunks are counted and checked all the same; then the connection is
  // the caller's again.
  bool Drain() {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_draining = true;
      for (std::vector<std::uint8_t>& chunk : m_ready)
        Spare(std::move(chunk));
      m_ready.clear();
      m_readyBytes = 0;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_finished; });
      // The chunk the decoder took last is written too: a decoder that took them all read the
      // whole scene.
      Done(std::move(m_current));
      m_writerStopping = true;
      m_changed.notify_all();
    }
    Join();
    return !Failed();
  }

  // Gives the buffers back, before the scene is stored.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<std::uint8_t>>().swap(m_spare);
    std::vector<std::uint8_t>().swap(m_current);
    m_ready.clear();
    m_readyBytes = 0;
  }

  bool Failed() const { return !m_io.Ok() || m_refused; }
  const rzwire::IoResult& IoFailure() const { return m_io; }
  bool Refused() const { return m_refused; }
  rzwire::ErrorCode Refusal() const { return m_refusal; }
  const std::string& RefusalText() const { return m_refusalText; }
  std::uint32_t Chunks() const { return m_chunks; }
  std::uint32_t Checksum() const { return m_checksum.Value(); }

 private:
  // Asks the reading thread for chunks up to the wanted-th and waits for them, or for the end.
  void Want(std::unique_lock<std::mutex>& lock, std::uint64_t wanted) {
    if (wanted > m_wanted)
      m_wanted = wanted;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_arrived >= wanted || m_finished; });
  }

  // The reading thread: one chunk after the other, until the scene's last byte, a failure, or
  // the owner stops it.
  void ReadAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_received < m_total) {
      m_changed.wait(lock, [this] {
        return m_stopping || m_draining || m_readyBytes + m_writingBytes < kAheadBytes ||
               m_wanted > m_arrived;
      });
      if (m_stopping)
        break;
      rzwire::Frame frame;
      if (!m_spare.empty()) {
        frame.payload = std::move(m_spare.back());
        m_spare.pop_back();
      }
      lock.unlock();
      bool read = false;
      try {
        read = ReadChunk(frame);
      } catch (const std::bad_alloc&) {
        read = Refuse(rzwire::kErrorStorage, "receiver: not enough memory for the scene");
      }
      lock.lock();
      if (!read)
        break;
      ++m_arrived;
      if (m_draining) {
        Spare(std::move(frame.payload));
      } else {
        m_readyBytes += frame.payload.size();
        m_ready.push_back(std::move(frame.payload));
      }
      m_changed.notify_all();
    }
    m_finished = true;
    m_changed.notify_all();
  }

  // Called on the reading thread, which alone touches the counts and the checksum until Drain.
  bool ReadChunk(rzwire::Frame& frame) {
    rzwire::IoResult result = m_read(frame);
    if (!result.Ok()) {
      m_io = result;
      return false;
    }
    if (frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kSceneChunk))
      return Refuse(rzwire::kErrorOutOfOrder, "scene chunk expected");
    if (frame.payload.empty() || frame.payload.size() > m_total - m_received)
      return Refuse(rzwire::kErrorMalformed, "scene chunk past the scene's announced size");
    m_checksum.Add(frame.payload.data(), frame.payload.size());
    m_received += frame.payload.size();
    ++m_chunks;
    return true;
  }

  // The writing thread: each chunk the decoder is done with, in order, into the scene's file,
  // until Drain or Stop and nothing is left to write.
  void WriteAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return !m_toWrite.empty() || m_writerStopping; });
      if (m_toWrite.empty())
        break;
      std::vector<std::uint8_t> chunk = std::move(m_toWrite.front());
      m_toWrite.pop_front();
      lock.unlock();
      m_file->Write(chunk.data(), chunk.size());
      lock.lock();
      m_writingBytes -= chunk.size();
      Spare(std::move(chunk));
      m_changed.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      m_writerStopping = true;
    }
    m_changed.notify_all();
    Join();
  }
  void Join() {
    if (m_thread.joinable())
      m_thread.join();
    if (m_writer.joinable())
      m_writer.join();
  }

  // A chunk the decoder is done with: written first when there is a file, then spare.
  void Done(std::vector<std::uint8_t> chunk) {
    if (m_file == nullptr || chunk.empty()) {
      Spare(std::move(chunk));
      return;
    }
    m_writingBytes += chunk.size();
    m_toWrite.push_back(std::move(chunk));
    m_changed.notify_all();
  }

  // A chunk the decoder is done with holds the next one: the buffers are made once, as many as
  // the decoder ever waits for, and go back to the system together when the scene is read.
  void Spare(std::vector<std::uint8_t> chunk) {
    if (chunk.capacity() != 0)
      m_spare.push_back(std::move(chunk));
  }
  bool Refuse(rzwire::ErrorCode code, const char* text) {
    m_refused = true;
    m_refusal = code;
    m_refusalText = text;
    return false;
  }

  ReadFrame m_read;
  std::function<bool()> m_admit;
  const std::uint64_t m_total;
  SceneFile* const m_file;  // the writing thread's until it finishes
  HeapBacking m_heap;       // the decoder's

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::vector<std::uint8_t>> m_ready;
  std::uint64_t m_readyBytes = 0;
  std::uint64_t m_arrived = 0;  // chunks read so far
  std::uint64_t m_wanted = 0;   // chunks the decoder waits for
  std::vector<std::vector<std::uint8_t>> m_spare;
  bool m_draining = false;
  bool m_stopping = false;
  bool m_finished = false;
  std::deque<std::vector<std::uint8_t>> m_toWrite;  // the writing thread's queue
  std::uint64_t m_writingBytes = 0;
  bool m_writerStopping = false;

  // The decoder's alone.
  std::vector<std::uint8_t> m_current;

  // The reading thread's until it finishes.
  std::uint64_t m_received = 0;
  rzwire::Checksum m_checksum;
  std::uint32_t m_chunks = 0;
  rzwire::IoResult m_io;
  bool m_refused = false;
  rzwire::ErrorCode m_refusal = rzwire::kErrorMalformed;
  std::string m_refusalText;

  std::thread m_thread;  // started once everything above is made
  std::thread m_writer;  // the same, with a file
};

}  // namespace receiver

#endif  // RECEIVER_SCENECHUNKS_H
