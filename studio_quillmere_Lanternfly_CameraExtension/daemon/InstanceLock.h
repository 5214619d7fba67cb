#pragma once
// One daemon per user: an exclusive flock on camd.lock in the runtime
// directory, held for the life of the process, with the holder's pid written
// into the file for whoever needs to find it. The kernel drops the lock when
// the process dies, so a crash never leaves a stale lock behind.

#include <filesystem>
#include <stdexcept>

#include "platform/ipc/ScopedFd.h"

namespace lanternfly {

class InstanceLock final {
public:
  class AlreadyRunning final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
  };

  // Throws AlreadyRunning (naming the holder's pid when known) or
  // platform::IpcError.
  explicit InstanceLock(const std::filesystem::path& lockFile);

private:
  platform::ScopedFd fd_;
};

} // namespace lanternfly
