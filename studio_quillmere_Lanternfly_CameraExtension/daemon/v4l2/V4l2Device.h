#pragma once
// The V4L2 calls the loopback publisher makes, behind a seam so tests drive
// the publisher against a fake device. There is deliberately no write():
// writing frames with write() to v4l2loopback leaves the device unusable for
// the next writer once it closes, so frames only go through mmap buffers.
//
// Used on the daemon's loop thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace lanternfly {

class V4l2Device {
public:
  virtual ~V4l2Device() = default;
  // One ioctl; 0 on success or the errno value.
  virtual int ioctl(unsigned long request, void* arg) = 0;
  // Maps `length` bytes of the buffer at `offset`; nullptr on failure.
  virtual void* map(size_t length, uint32_t offset) = 0;
  virtual void unmap(void* address, size_t length) = 0;
};

// Opens a device node read-write and non-blocking; nullptr with `error` set
// (the errno value) when it cannot be opened.
std::unique_ptr<V4l2Device> openV4l2Device(const std::filesystem::path& node, int& error);

} // namespace lanternfly
