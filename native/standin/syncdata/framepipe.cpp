#include "framepipe.h"

#include <cstring>
#include <system_error>

namespace syncdata {

FramePipe::FramePipe(rzwire::Socket& socket, int writeMs, std::size_t slots, rzwire::Checksum* checksum)
    : m_socket(socket), m_writeMs(writeMs), m_frames(slots == 0 ? 1 : slots), m_checksum(checksum) {
  for (Frame& frame : m_frames)
    m_free.push_back(&frame);
  try {
    if (m_checksum != nullptr)
      m_summer = std::thread([this] { Sum(); });
    m_thread = std::thread([this] { Run(); });
    m_threaded = true;
  } catch (const std::system_error&) {
    Stop(true);
    m_threaded = false;  // Push writes each frame itself
    m_closing = false;
    m_dropping = false;
  } catch (...) {
    Stop(true);  // the checksum's thread, if it started
    throw;
  }
}

FramePipe::~FramePipe() {
  Abandon();
}

rzwire::IoResult FramePipe::Write(const Frame& frame) {
  rzwire::IoResult sent =
      m_socket.SendAll(frame.bytes.data() + frame.start, frame.size, rzwire::DeadlineIn(m_writeMs));
  if (sent.Ok())
    m_written.fetch_add(frame.sceneBytes, std::memory_order_relaxed);
  return sent;
}

void FramePipe::AddToChecksum(const Frame& frame) {
  if (m_checksum != nullptr)
    m_checksum->Add(frame.bytes.data() + frame.start + rzwire::kFrameHeaderBytes,
                    frame.size - rzwire::kFrameHeaderBytes);
}

FramePipe::Frame* FramePipe::Free() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_free.empty() || !m_failure.Ok(); });
  if (!m_failure.Ok())
    return nullptr;
  Frame* frame = m_free.front();
  m_free.pop_front();
  return frame;
}

bool FramePipe::Queue(Frame* frame) {
  if (!m_threaded) {
    AddToChecksum(*frame);
    const rzwire::IoResult sent = Write(*frame);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(frame);
    if (!sent.Ok())
      m_failure = sent;
    return sent.Ok();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  (m_checksum != nullptr ? m_unsummed : m_queued).push_back(frame);
  m_changed.notify_all();
  return true;
}

bool FramePipe::Push(std::uint16_t type, const std::uint8_t* payload, std::size_t size,
                     std::uint64_t sceneBytes) {
  Frame* frame = Free();
  if (frame == nullptr)
    return false;
  if (frame->bytes.size() < rzwire::kFrameHeaderBytes + size)
    frame->bytes.resize(rzwire::kFrameHeaderBytes + size);
  rzwire::EncodeFrameHeader(type, static_cast<std::uint32_t>(size), frame->bytes.data());
  std::memcpy(frame->bytes.data() + rzwire::kFrameHeaderBytes, payload, size);
  frame->start = 0;
  frame->size = rzwire::kFrameHeaderBytes + size;
  frame->sceneBytes = sceneBytes;
  return Queue(frame);
}

bool FramePipe::Hand(std::uint16_t type, std::vector<std::uint8_t>& buffer, std::size_t offset,
                     std::size_t size, std::uint64_t sceneBytes) {
  Frame* frame = Free();
  if (frame == nullptr)
    return false;
  frame->bytes.swap(buffer);
  frame->start = offset - rzwire::kFrameHeaderBytes;
  rzwire::EncodeFrameHeader(type, static_cast<std::uint32_t>(size), frame->bytes.data() + frame->start);
  frame->size = rzwire::kFrameHeaderBytes + size;
  frame->sceneBytes = sceneBytes;
  return Queue(frame);
}

void FramePipe::Sum() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_unsummed.empty() || m_closing; });
    if (m_unsummed.empty())
      break;
    Frame* frame = m_unsummed.front();
    m_unsummed.pop_front();
    lock.unlock();
    AddToChecksum(*frame);
    lock.lock();
    // A frame summed while the pipe was abandoned, or after a write failed, is not written.
    (m_dropping || !m_failure.Ok() ? m_free : m_queued).push_back(frame);
    m_changed.notify_all();
  }
  m_summed = true;
  m_changed.notify_all();
}

void FramePipe::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto done = [&] { return m_closing && (m_checksum == nullptr || m_summed); };
  for (;;) {
    m_changed.wait(lock, [&] { return !m_queued.empty() || done(); });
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
      DropQueued();
    }
    m_changed.notify_all();
    if (!sent.Ok())
      return;
  }
}

void FramePipe::DropQueued() {
  for (std::deque<Frame*>* frames : {&m_unsummed, &m_queued}) {
    for (Frame* dropped : *frames)
      m_free.push_back(dropped);
    frames->clear();
  }
}

void FramePipe::Stop(bool dropQueued) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (dropQueued) {
      DropQueued();
      m_dropping = true;
    }
    m_closing = true;
  }
  m_changed.notify_all();
  if (m_summer.joinable())
    m_summer.join();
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
