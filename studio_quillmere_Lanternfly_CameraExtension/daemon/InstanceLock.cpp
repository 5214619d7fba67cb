/*
 * Takes a non-blocking exclusive flock, then either records its own pid in the file or reads the
 * holder's for the exception.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/InstanceLock.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly {

InstanceLock::InstanceLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (!fd_) {
    throw platform::IpcError::fromErrno("cannot open " + lockFile.string(), errno);
  }
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      throw platform::IpcError::fromErrno("cannot lock " + lockFile.string(), errno);
    }
    char text[32] = {};
    ssize_t n = ::pread(fd_.get(), text, sizeof text - 1, 0);
    // An empty file reads as "unknown": the holder may have the lock but not have written its pid
    // yet.
    std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : "unknown";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) {
      pid.pop_back();
    }
    throw AlreadyRunning("lanternfly-camd is already running (pid " + pid + ")");
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated first, and only under the lock: 123 written over 45678 would otherwise leave a stray
  // 8 on a second line.
  if (::ftruncate(fd_.get(), 0) != 0 || ::pwrite(fd_.get(), pid.data(), pid.size(), 0) < 0) {
    throw platform::IpcError::fromErrno("cannot write " + lockFile.string(), errno);
  }
}

} // namespace lanternfly
