#include "framepipe.h"

#include <cstring>
#include <system_error>

namespace syncdata {

FramePipe::FramePipe(rzwire::Socket& socket, int writeMs, std::size_t slots, std::size_t payloadBytes)
    : m_socket(socket), m_writeMs(writeMs), m_frames(slots == 0 ? 1 : slots) {
  for (Frame& frame : m_frames) {
    frame.bytes.resize(rzwire::kFrameHeaderBytes + payloadBytes);
    m_free.push_back(&frame);
  }
  try {
    m_thread = std::thread([this] { Run(); });
    m_threaded = true;
  } catch (const std::system_error&) {
    m_threaded = false;  // Push writes each frame itself
  }
}

FramePipe::~FramePipe() {
  Abandon();
}

rzwire::IoResult FramePipe::Write(const Frame& frame) {
  rzwire::IoResult sent = m_socket.SendAll(frame.bytes.data(), frame.size, rzwire::DeadlineIn(m_writeMs));
  if (sent.Ok())
    m_written.fetch_add(frame.sceneBytes, std::memory_order_relaxed);
  return sent;
}

bool FramePipe::Push(std::uint16_t type, const std::uint8_t* payload, std::size_t size,
                     std::uint64_t sceneBytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_free.empty() || !m_failure.Ok(); });
  if (!m_failure.Ok())
    return false;
  Frame* frame = m_free.front();
  m_free.pop_front();
  lock.unlock();
  if (frame->bytes.size() < rzwire::kFrameHeaderBytes + size)
    frame->bytes.resize(rzwire::kFrameHeaderBytes + size);
  rzwire::EncodeFrameHeader(type, static_cast<std::uint32_t>(size), frame->bytes.data());
  std::memcpy(frame->bytes.data() + rzwire::kFrameHeaderBytes, payload, size);
  frame->size = rzwire::kFrameHeaderBytes + size;
  frame->sceneBytes = sceneBytes;
  if (!m_threaded) {
    const rzwire::IoResult sent = Write(*frame);
    lock.lock();
    m_free.push_back(frame);
    if (!sent.Ok())
      m_failure = sent;
    return sent.Ok();
  }
  lock.lock();
  m_queued.push_back(frame);
  m_changed.notify_all();
  return true;
}

void FramePipe::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_queued.empty() || m_closing; });
    if (m_queued.empty())
      return;
    Frame* frame = m_queued.front();
    m_queued.pop_front();
    lock.unlock();
    const rzwire::IoResult sent = Write(*frame);
    lock.lock();
    m_free.push_back(frame);
    if (!sent.Ok()) {
      m_failure = sent;
      for (Frame* dropped : m_queued)
        m_free.push_back(dropped);
      m_queued.clear();
    }
    m_changed.notify_all();
    if (!sent.Ok())
      return;
  }
}

void FramePipe::Stop(bool dropQueued) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (dropQueued) {
      for (Frame* dropped : m_queued)
        m_free.push_back(dropped);
      m_queued.clear();
    }
    m_closing = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

rzwire::IoResult FramePipe::Finish() {
  Stop(false);
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

void FramePipe::Abandon() {
  Stop(true);
}

}  // namespace syncdata
