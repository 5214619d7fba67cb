#include "platform/process/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lanternfly::platform {

bool lowerCurrentThreadPriority(int steps) {
  // On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id
  // changes that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) {
    return false;
  }
  if (steps <= 0 || current >= 19) {
    return true;
  }
  return ::setpriority(PRIO_PROCESS, tid, std::min(19, current + steps)) == 0;
}

} // namespace lanternfly::platform
