#include "platform/Clock.h"

#include <ctime>

namespace lanternfly::platform {

int64_t SystemClock::nowNanoseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

const Clock& Clock::system() {
  // Never destroyed: camera and capture threads stamp frames with it and may
  // still be winding down while static destructors run at exit.
  static const SystemClock* clock = new SystemClock;
  return *clock;
}

} // namespace lanternfly::platform
