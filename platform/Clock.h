#pragma once
// Monotonic time for media timestamps and timers.
//
// Thread-safe: a Clock may be read from any thread. Production code takes a
// `const Clock&` (or `std::shared_ptr<Clock>`) so tests can hand in a FakeClock
// and drive time by hand.

#include <atomic>
#include <cstdint>

namespace lanternfly::platform {

class Clock {
public:
  virtual ~Clock() = default;
  // Nanoseconds on CLOCK_MONOTONIC (never jumps, not related to wall time).
  virtual int64_t nowNanoseconds() const = 0;
  double nowSeconds() const { return static_cast<double>(nowNanoseconds()) * 1e-9; }

  // The process-wide clock backed by CLOCK_MONOTONIC.
  static const Clock& system();
};

class SystemClock final : public Clock {
public:
  int64_t nowNanoseconds() const override;
};

// A clock that moves only when told to. Safe to advance from one thread while
// others read it.
class FakeClock final : public Clock {
public:
  explicit FakeClock(int64_t startNs = 1'000'000'000) : now_(startNs) {}
  int64_t nowNanoseconds() const override { return now_.load(std::memory_order_acquire); }
  void setNanoseconds(int64_t ns) { now_.store(ns, std::memory_order_release); }
  void advanceNanoseconds(int64_t ns) { now_.fetch_add(ns, std::memory_order_acq_rel); }
  void advanceSeconds(double s) { advanceNanoseconds(static_cast<int64_t>(s * 1e9)); }

private:
  std::atomic<int64_t> now_;
};

} // namespace lanternfly::platform
