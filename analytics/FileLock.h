#pragma once
// An advisory lock (flock) on a lock file, so that two processes working on
// the same analytics files (the old and the new instance during a relaunch)
// take turns.
//
// Not thread-safe: flock does not exclude threads of one process that share
// the descriptor, so each FileLock is used under its owner's mutex. Two
// FileLock objects on the same path exclude each other even in one process.

#include <filesystem>

namespace lanternfly {

class FileLock final {
public:
  // Nothing is opened until the first lock; the lock file is created then.
  explicit FileLock(std::filesystem::path path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Waits for the lock. Returns false when the lock file cannot be opened or
  // locked; the caller then goes on unguarded (the files it guards are
  // usually unwritable too, which the caller reports on its own).
  bool lock();
  // Takes the lock only when no one holds it; false otherwise.
  bool tryLock();
  void unlock();

  // Holds the lock for a scope; `locked()` tells whether it was obtained.
  class Guard final {
  public:
    enum class Mode { Wait, Try };
    explicit Guard(FileLock& lock, Mode mode = Mode::Wait);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool locked() const { return locked_; }

  private:
    FileLock& lock_;
    bool locked_;
  };

private:
  bool open();
  bool flockRetrying(int operation);

  const std::filesystem::path path_;
  int fd_ = -1;
};

} // namespace lanternfly
