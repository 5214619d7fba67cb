#pragma once
// A stand-in V4L2 driver behind the V4l2Io seam: nodes with scripted
// capabilities, formats, sysfs attributes and failures; mmap streaming with
// frames the test pushes; unplugging a node mid-stream.
//
// Thread-safe: the test thread pushes frames while capture threads dequeue.

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/V4l2Io.h"

namespace lanternfly::platform::testing {

struct FakeNode {
  struct Size {
    uint32_t width = 0, height = 0;
    std::vector<v4l2_fract> intervals; // seconds per frame; empty: ENUM_FRAMEINTERVALS unsupported
  };
  struct Format {
    uint32_t fourcc = 0;
    std::vector<Size> sizes;
    std::optional<v4l2_frmsize_stepwise> stepwise; // replaces `sizes` when set
  };
  std::string path = "/dev/video0";
  std::string driver = "uvcvideo";
  std::string card = "Fake Camera";
  std::string bus = "usb-0000:00:14.0-1";
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<Format> formats;
  std::map<std::string, std::string> sysfs;
  bool accessible = true;
  int sFmtError = 0;          // errno for S_FMT, 0 to accept
  bool adjustsFormat = false; // answers S_FMT with its first format instead
};

class FakeV4l2Io final : public V4l2Io {
public:
  void addNode(FakeNode node);
  // Unplugs: the node disappears and its open descriptors answer ENODEV.
  void removeNode(const std::string& path);
  // Fills the next queued buffer of the node's streaming descriptor; false
  // when none is streaming or every buffer is with the application.
  bool pushFrame(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t flags = 0,
                 int64_t timestampNs = 0);
  // S_FMT requests seen, as (fourcc, width, height).
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> formatRequests() const;
  std::vector<v4l2_fract> parmRequests() const;
  int openDescriptors() const;

  std::vector<std::string> listNodes() override;
  bool canAccess(const std::string& node) override;
  int open(const std::string& node) override;
  void close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(size_t length, int fd, off_t offset) override;
  void munmap(void*, size_t) override {}
  int waitReadable(int fd, int timeoutMs) override;
  std::string sysfsAttribute(const std::string& node, const std::string& relative) override;

private:
  struct Done {
    uint32_t index, bytesUsed, flags;
    int64_t timestampNs;
  };
  struct Open {
    std::string path;
    bool dead = false;
    bool streaming = false;
    v4l2_pix_format format{};
    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> queued;
    std::deque<Done> done;
  };
  int control(Open& o, const FakeNode& node, unsigned long request, void* arg);
  int streaming(Open& o, unsigned long request, void* arg);
  int enumerate(const FakeNode& node, unsigned long request, void* arg);
  int setFormat(Open& o, const FakeNode& node, v4l2_format& f);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FakeNode> nodes_;
  std::map<int, Open> open_;
  int nextFd_ = 100;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> formatRequests_;
  std::vector<v4l2_fract> parmRequests_;
};

} // namespace lanternfly::platform::testing
