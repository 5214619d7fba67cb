#include "platform/ipc/ScopedFd.h"

#include <unistd.h>

namespace lanternfly::platform {

void ScopedFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // close() may report EINTR, but the descriptor is released either way on
    // Linux, so retrying would risk closing a reused number.
    ::close(fd_);
  }
  fd_ = fd;
}

} // namespace lanternfly::platform
