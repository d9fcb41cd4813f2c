/*
 * Keeps one shared entry per open connection and picks which must give way when places run out. A
 * connection is admitted as waiting, moves between stages and leaves; m_waiting must match the
 * number of entries in the waiting stage, so each change of stage adjusts it under m_mutex.
 * Nothing is closed here: halt flags are raised, and an entry stays in m_open until its Leave.
 */
#include "connectionroster.h"

#include <map>

namespace receiver {

ConnectionRoster::Ticket ConnectionRoster::Admit(const std::string& address) {
  Ticket ticket = std::make_shared<Entry>();
  ticket->address = address;
  ticket->since = Clock::now();
  std::lock_guard<std::mutex> lock(m_mutex);
  // The second test matters when the limit is 0: with nobody waiting there is no entry to drop.
  if (m_waiting >= m_maxWaiting && m_waiting > 0) {
    // The dropped connection leaves the waiting ones now; its thread closes it soon after.
    Ticket& dropped = *Crowded();
    // Leaving the waiting stage here keeps a later Move or Leave from lowering m_waiting a second
    // time.
    dropped->stage = Stage::kInRequest;
    dropped->halt.store(true, std::memory_order_release);
    --m_waiting;
  }
  if (m_halting)
    ticket->halt.store(true, std::memory_order_release);
  m_open.push_back(ticket);
  ++m_waiting;
  return ticket;
}

// Called with m_mutex held. With three waiting from A and one from B, the oldest of A is chosen;
// on a tie, the address that sorts first.
std::list<ConnectionRoster::Ticket>::iterator ConnectionRoster::Crowded() {
  std::map<std::string, std::size_t> waitingByAddress;
  for (const Ticket& entry : m_open) {
    if (entry->stage == Stage::kWaiting)
      ++waitingByAddress[entry->address];
  }
  std::string crowded;
  std::size_t most = 0;
  for (const auto& counted : waitingByAddress) {
    if (counted.second > most) {
      most = counted.second;
      crowded = counted.first;
    }
  }
  for (auto it = m_open.begin(); it != m_open.end(); ++it) {
    if ((*it)->stage == Stage::kWaiting && (*it)->address == crowded)
      return it;  // the list is in the order of admission: the first waited longest
  }
  return m_open.begin();  // not reached: m_waiting counts the waiting entries
}

// Restarts the clock even when the stage stays the same, so MakeRoom measures from the latest
// Move.
void ConnectionRoster::Move(const Ticket& ticket, Stage stage) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ticket->stage == Stage::kWaiting && stage != Stage::kWaiting)
    --m_waiting;
  ticket->stage = stage;
  ticket->since = Clock::now();
}

void ConnectionRoster::Leave(const Ticket& ticket) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_open.begin(); it != m_open.end(); ++it) {
    if (*it == ticket) {
      if (ticket->stage == Stage::kWaiting)
        --m_waiting;
      m_open.erase(it);
      break;
    }
  }
  m_left.notify_all();
}

// Entries that have already yielded are passed over, so a second call before the first one has
// left picks another exchange.
bool ConnectionRoster::MakeRoom() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Ticket* idlest = nullptr;
  for (Ticket& entry : m_open) {
    if (entry->stage != Stage::kBetweenRequests || entry->yielded.load(std::memory_order_relaxed))
      continue;
    if (idlest == nullptr || entry->since < (*idlest)->since)
      idlest = &entry;
  }
  if (idlest == nullptr)
    return false;
  (*idlest)->yielded.store(true, std::memory_order_release);
  (*idlest)->halt.store(true, std::memory_order_release);
  return true;
}

// The flag covers connections admitted later, which Admit halts at once until Resume.
void ConnectionRoster::HaltAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_halting = true;
  for (Ticket& entry : m_open)
    entry->halt.store(true, std::memory_order_release);
}

void ConnectionRoster::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_halting = false;
}

std::size_t ConnectionRoster::Waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting;
}

// The condition is tested before waiting, so an empty roster returns true at once.
bool ConnectionRoster::WaitEmpty(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_left.wait_for(lock, timeout, [this] { return m_open.empty(); });
}

}  // namespace receiver
