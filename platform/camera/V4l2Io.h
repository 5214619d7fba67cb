#pragma once
// The system calls the V4L2 backend makes, behind one small interface so that
// tests can stand in a fake driver. Every call returns the kernel's answer
// unchanged apart from the error convention (negative errno).
//
// Thread-safe as the system calls are: the backend calls it from the caller's
// thread, the capture threads and the hot-plug thread at once.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lanternfly::platform {

class V4l2Io {
public:
  virtual ~V4l2Io() = default;

  // The V4L2 video nodes present now ("/dev/video0", ...), by node number.
  virtual std::vector<std::string> listNodes() = 0;
  // True when the node may be opened for reading and writing by this process.
  virtual bool canAccess(const std::string& node) = 0;
  // The group that owns the node, when it can be read.
  virtual std::optional<gid_t> nodeGroup(const std::string& node) {
    (void)node;
    return std::nullopt;
  }
  // Opens read/write, non-blocking, close-on-exec. A descriptor, or -errno.
  virtual int open(const std::string& node) = 0;
  virtual void close(int fd) = 0;
  // 0, or -errno (interrupted calls are retried).
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // A shared read/write mapping, or nullptr.
  virtual void* mmap(size_t length, int fd, off_t offset) = 0;
  virtual void munmap(void* address, size_t length) = 0;
  // Waits up to `timeoutMs` for `fd`: 1 when a buffer is ready, 0 on timeout,
  // -errno on error (-ENODEV on hang-up, -EIO when the queue is in error).
  virtual int waitReadable(int fd, int timeoutMs) = 0;
  // A sysfs attribute of the node's device, trimmed ("" when absent):
  // `relative` is below /sys/class/video4linux/<node name>/.
  virtual std::string sysfsAttribute(const std::string& node, const std::string& relative) = 0;

  // The real system calls.
  static V4l2Io& system();
};

// Owns a descriptor opened through a V4l2Io and closes it through the same.
class V4l2Fd final {
public:
  V4l2Fd(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
  ~V4l2Fd() {
    if (fd_ >= 0) {
      io_.close(fd_);
    }
  }
  V4l2Fd(const V4l2Fd&) = delete;
  V4l2Fd& operator=(const V4l2Fd&) = delete;
  int get() const { return fd_; }

private:
  V4l2Io& io_;
  const int fd_;
};

} // namespace lanternfly::platform
