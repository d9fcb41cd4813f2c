// The chunks of one scene as the receiver reads them off its connection.
#ifndef RECEIVER_SCENECHUNKS_H
#define RECEIVER_SCENECHUNKS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "wire/bytes.h"
#include "wire/protocol.h"

namespace receiver {

// The chunks of a scene as they arrive, handed to the decoder one after the other: each is
// read when the decoder needs it, counted and added to the checksum, and its buffer reused
// once the decoder has moved on. The first failure of the transfer is kept for the exchange
// to report.
class SceneChunks : public rzwire::ReaderPieces {
 public:
  using ReadFrame = std::function<rzwire::IoResult(rzwire::Frame&)>;
  SceneChunks(ReadFrame read, std::uint64_t total) : m_read(std::move(read)), m_total(total) {}

  bool Next(const std::uint8_t*& data, std::size_t& size) override {
    if (m_ready.empty() && !Fetch())
      return false;
    Spare(std::move(m_current));
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    m_readyBytes -= m_current.size();
    data = m_current.data();
    size = m_current.size();
    return true;
  }
  std::uint64_t Ready() const override { return m_readyBytes; }
  bool Fetch() override {
    if (Failed() || m_received == m_total)
      return false;
    rzwire::Frame frame;
    if (!m_spare.empty()) {
      frame.payload = std::move(m_spare.back());
      m_spare.pop_back();
    }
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
    m_readyBytes += frame.payload.size();
    m_ready.push_back(std::move(frame.payload));
    return true;
  }
  // Reads what the decoder left of the scene (after a decoding failure, or bytes announced past
  // the scene), so that its chunks are counted and checked all the same.
  bool Drain() {
    while (m_received < m_total) {
      if (!Fetch())
        return false;
      for (std::vector<std::uint8_t>& chunk : m_ready)
        Spare(std::move(chunk));
      m_ready.clear();
      m_readyBytes = 0;
    }
    return !Failed();
  }

  // Gives the buffers back, before the scene is stored.
  void Release() {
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
  std::uint64_t m_total;
  std::uint64_t m_received = 0;
  std::deque<std::vector<std::uint8_t>> m_ready;
  std::uint64_t m_readyBytes = 0;
  std::vector<std::uint8_t> m_current;
  std::vector<std::vector<std::uint8_t>> m_spare;
  rzwire::Checksum m_checksum;
  std::uint32_t m_chunks = 0;
  rzwire::IoResult m_io;
  bool m_refused = false;
  rzwire::ErrorCode m_refusal = rzwire::kErrorMalformed;
  std::string m_refusalText;
};

}  // namespace receiver

#endif  // RECEIVER_SCENECHUNKS_H
