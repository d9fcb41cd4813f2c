/*
 * Runs one thread that sends a heartbeat frame once the connection has gone unused for an
 * interval, and lends the connection to the exchange through Quiet objects. The mutex guards the
 * flags, and m_changed wakes the other side when one of them changes. A frame is sent with the
 * mutex released, so m_sending is what makes a new Quiet wait for it.
 */
#include "heartbeat.h"

#include <chrono>

namespace syncdata {

void Heartbeat::Start(rzwire::Socket& socket, int intervalMs, int sendLimitMs) {
  // An earlier thread must be joined first: assigning to a joinable std::thread ends the program.
  Stop();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = false;
    m_sending = false;
    m_quiet = false;
    m_lastUse = rzwire::Clock::now();
    m_failure = rzwire::IoResult();
  }
  m_thread = std::thread([this, &socket, intervalMs, sendLimitMs] { Run(socket, intervalMs, sendLimitMs); });
}

void Heartbeat::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

void Heartbeat::Run(rzwire::Socket& socket, int intervalMs, int sendLimitMs) {
  const std::chrono::milliseconds interval(intervalMs);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // While the exchange has the connection nothing is due; the wait starts again after it.
    if (m_quiet) {
      m_changed.wait(lock, [this] { return m_stop || !m_quiet; });
    } else {
      m_changed.wait_until(lock, m_lastUse + interval, [this] { return m_stop || m_quiet; });
    }
    if (m_stop)
      return;
    // A Quiet may have come and gone during the wait and moved m_lastUse, so the due time is
    // worked out again.
    if (m_quiet || rzwire::Clock::now() < m_lastUse + interval)
      continue;
    m_sending = true;
    lock.unlock();
    rzwire::IoResult sent =
        rzwire::SendFrame(socket, rzwire::MessageType::kHeartbeat, {}, rzwire::DeadlineIn(sendLimitMs));
    lock.lock();
    m_sending = false;
    m_lastUse = rzwire::Clock::now();
    m_changed.notify_all();
    if (!sent.Ok()) {
      m_failure = sent;
      return;
    }
  }
}

Heartbeat::Quiet::Quiet(Heartbeat& heartbeat) : m_heartbeat(heartbeat) {
  std::unique_lock<std::mutex> lock(heartbeat.m_mutex);
  heartbeat.m_changed.wait(lock, [&heartbeat] { return !heartbeat.m_sending; });
  heartbeat.m_quiet = true;
  m_failure = heartbeat.m_failure;
  heartbeat.m_changed.notify_all();
}

Heartbeat::Quiet::~Quiet() {
  {
    std::lock_guard<std::mutex> lock(m_heartbeat.m_mutex);
    // m_quiet stays set, which leaves Run waiting until Stop.
    if (!m_completed)
      return;
    m_heartbeat.m_quiet = false;
    m_heartbeat.m_lastUse = rzwire::Clock::now();
  }
  m_heartbeat.m_changed.notify_all();
}

}  // namespace syncdata
