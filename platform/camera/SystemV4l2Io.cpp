// The real system calls behind V4l2Io.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/camera/V4l2Io.h"

namespace lanternfly::platform {

namespace {

// Expects a name that begins with "video", as listNodes() checks first. When no number follows, as
// in plain "video", stoi throws and the result is -1, which listNodes() leaves out.
int nodeNumber(const std::string& name) {
  try {
    return std::stoi(name.substr(5)); // after "video"
  } catch (...) {
    return -1;
  }
}

class SystemV4l2Io final : public V4l2Io {
public:
  std::vector<std::string> listNodes() override {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    // With an error code passed in, a /dev that cannot be opened yields an end iterator, and so an
    // empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("video", 0) == 0 && nodeNumber(name) >= 0) {
        found.emplace_back(nodeNumber(name), entry.path().string());
      }
    }
    // Sorting on the number puts video2 before video10, which sorting on the path would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& [number, path] : found) {
      nodes.push_back(std::move(path));
    }
    return nodes;
  }

  bool canAccess(const std::string& node) override { return ::access(node.c_str(), R_OK | W_OK) == 0; }

  std::optional<gid_t> nodeGroup(const std::string& node) override {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) {
      return std::nullopt;
    }
    return st.st_gid;
  }

  int open(const std::string& node) override {
    // Non-blocking, so that a dequeue with no frame ready fails with EAGAIN at once; the waiting
    // is done in waitReadable().
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }

  void close(int fd) override { ::close(fd); }

  // Returns 0 or a negative errno; a positive result from the driver is folded into 0. A call
  // interrupted by a signal is repeated.
  int ioctl(int fd, unsigned long request, void* arg) override {
    int rc;
    do {
      rc = ::ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : 0;
  }

  void* mmap(size_t length, int fd, off_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }

  void munmap(void* address, size_t length) override { ::munmap(address, length); }

  // Returns 1 when the descriptor is readable, 0 on timeout and a negative errno on failure. A
  // signal counts as a timeout, so callers must be ready for an early 0.
  int waitReadable(int fd, int timeoutMs) override {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0) {
      return errno == EINTR ? 0 : -errno;
    }
    if (rc == 0) {
      return 0;
    }
    if (p.revents & (POLLHUP | POLLNVAL)) {
      return -ENODEV;
    }
    // A queue in error (uvcvideo after an unplug) reports POLLERR alone.
    if (p.revents & POLLERR) {
      return -EIO;
    }
    return 1;
  }

  // A missing attribute leaves the value empty, so callers cannot tell it from one that is present
  // but blank.
  std::string sysfsAttribute(const std::string& node, const std::string& relative) override {
    std::string name = std::filesystem::path(node).filename().string();
    std::ifstream in("/sys/class/video4linux/" + name + "/" + relative);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r')) {
      value.pop_back();
    }
    return value;
  }
};

} // namespace

V4l2Io& V4l2Io::system() {
  static SystemV4l2Io io;
  return io;
}

} // namespace lanternfly::platform
