/*
 * Keeps begin and end events in one fixed-size buffer shared by the logs of the process, where
 * emit overwrites the oldest slot once it is full and recentEvents copies the newest ones out
 * under the same mutex.
 */
#include "platform/trace/Signposts.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/Clock.h"

namespace lanternfly::platform {

namespace {

struct Ring {
  std::mutex mutex;
  std::vector<SignpostEvent> events = std::vector<SignpostEvent>(Signposts::ringCapacity);
  size_t next = 0;  // slot the next event goes to
  size_t count = 0; // events held, up to the capacity
};

Ring& ring() {
  static Ring* const instance = new Ring(); // lives for the process, used from any thread until exit
  return *instance;
}

} // namespace

SignpostLog::SignpostLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// Counting from 1 leaves 0 for invalidId. Relaxed order is enough because the numbers need only be
// distinct, not order other memory.
uint64_t SignpostLog::makeId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void SignpostLog::emit(SignpostEventKind kind, const char* name, uint64_t id) const {
  SignpostEvent event{this, name, kind, id, Clock::system().nowNanoseconds()};
  Ring& r = ring();
  std::lock_guard lock(r.mutex);
  r.events[r.next] = event;
  r.next = (r.next + 1) % Signposts::ringCapacity;
  if (r.count < Signposts::ringCapacity) {
    ++r.count;
  }
}

std::vector<SignpostEvent> Signposts::recentEvents(size_t limit) {
  Ring& r = ring();
  std::lock_guard lock(r.mutex);
  size_t n = std::min(limit, r.count);
  std::vector<SignpostEvent> out;
  out.reserve(n);
  // Adding the capacity first keeps the unsigned subtraction from wrapping: with next at 3 and n
  // at 5, start is 8190.
  size_t start = (r.next + ringCapacity - n) % ringCapacity;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(r.events[(start + i) % ringCapacity]);
  }
  return out;
}

} // namespace lanternfly::platform
