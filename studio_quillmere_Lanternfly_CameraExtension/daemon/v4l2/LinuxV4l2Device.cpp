/*
 * Implements V4l2Device with system calls on one open device node, reporting failures through
 * return values.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2Device.h"

namespace lanternfly {
namespace {

// The real device node.
class LinuxV4l2Device final : public V4l2Device {
public:
  explicit LinuxV4l2Device(platform::ScopedFd fd) : fd_(std::move(fd)) {}

  int ioctl(unsigned long request, void* arg) override {
    int r;
    // A signal can interrupt the call, so EINTR is retried and not returned.
    do {
      r = ::ioctl(fd_.get(), request, arg);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? errno : 0;
  }

  void* map(size_t length, uint32_t offset) override {
    // Shared, so the driver sees what is written; MAP_FAILED is not a null pointer and needs
    // translating.
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), offset);
    return p == MAP_FAILED ? nullptr : p;
  }

  void unmap(void* address, size_t length) override { ::munmap(address, length); }

private:
  platform::ScopedFd fd_;
};

} // namespace

std::unique_ptr<V4l2Device> openV4l2Device(const std::filesystem::path& node, int& error) {
  // Non-blocking, so a dequeue with nothing ready returns EAGAIN instead of waiting.
  platform::ScopedFd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return nullptr;
  }
  return std::make_unique<LinuxV4l2Device>(std::move(fd));
}

} // namespace lanternfly
