#include "platform/Clock.h"

#include <ctime>

namespace lanternfly::platform {

int64_t SystemClock::nowNanoseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

} // namespace lanternfly::platform
