/*
 * Opens the lock file on first use, keeps the descriptor until destruction, and takes and drops
 * flock locks on it. Guard ties one lock to a scope.
 */
#include "analytics/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lanternfly {

FileLock::FileLock(std::filesystem::path path) : path_(std::move(path)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::close(fd_); // also releases a lock still held
  }
}

bool FileLock::open() {
  if (fd_ >= 0) {
    return true;
  }
  // O_CLOEXEC keeps the descriptor out of programs this process starts, which could otherwise hold
  // the lock open. O_NOFOLLOW refuses a link in the file's place.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd_ >= 0;
}

bool FileLock::flockRetrying(int operation) {
  int rc;
  do {
    // A signal can interrupt a waiting flock, so EINTR means trying again, not failure.
    rc = ::flock(fd_, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool FileLock::lock() { return open() && flockRetrying(LOCK_EX); }

bool FileLock::tryLock() { return open() && flockRetrying(LOCK_EX | LOCK_NB); }

void FileLock::unlock() {
  if (fd_ >= 0) {
    flockRetrying(LOCK_UN);
  }
}

FileLock::Guard::Guard(FileLock& lock, Mode mode)
    : lock_(lock), locked_(mode == Mode::Wait ? lock.lock() : lock.tryLock()) {}

FileLock::Guard::~Guard() {
  // Unlocks only what this guard obtained.
  if (locked_) {
    lock_.unlock();
  }
}

} // namespace lanternfly
