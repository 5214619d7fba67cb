/*
 * Plays the part of a V4L2 driver in memory, so a test can add and remove cameras and feed them
 * frames. A buffer goes round as with a real driver: queued by the stream, filled by a pushed
 * frame, moved to the done list, then dequeued and queued again. One mutex guards the nodes, the
 * open descriptors and the recorded requests, and a condition variable wakes a waiting capture
 * thread when a frame arrives or a node goes away.
 */
#include "platform/camera/tests/FakeV4l2Io.h"

#include <cerrno>
#include <chrono>

namespace lanternfly::platform::testing {

namespace {
// The offset only identifies a buffer: buffer 3 gets 3 * 16777216 = 50331648, and mmap() divides
// to get 3 back.
constexpr off_t mapStride = 1 << 24; // buffer i is "mapped" at offset i * mapStride

// Copies at most N - 1 bytes over a zeroed field, so the text stays terminated; a 32-byte field
// keeps 31 characters of a longer one.
template <size_t N> void copyText(__u8 (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}
} // namespace

void FakeV4l2Io::addNode(FakeNode node) {
  std::lock_guard lock(mutex_);
  std::string path = node.path;
  nodes_[path] = std::move(node);
}

// Open descriptors are marked dead but stay in the table until closed, so they answer ENODEV and
// still count as open. Adding the same path again does not revive them.
void FakeV4l2Io::removeNode(const std::string& path) {
  std::lock_guard lock(mutex_);
  nodes_.erase(path);
  for (auto& [fd, o] : open_) {
    o.dead = o.dead || o.path == path;
  }
  changed_.notify_all();
}

// Fills the oldest queued buffer of the first live, streaming descriptor on the path. Returns
// false when there is none, as when the stream has not yet given a buffer back; the frame is then
// dropped.
bool FakeV4l2Io::pushFrame(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t flags,
                           int64_t timestampNs) {
  std::lock_guard lock(mutex_);
  for (auto& [fd, o] : open_) {
    if (o.path != path || !o.streaming || o.dead || o.queued.empty()) {
      continue;
    }
    uint32_t index = o.queued.front();
    o.queued.pop_front();
    auto& buffer = o.buffers[index];
    // A frame longer than the buffer is cut, and a shorter one reports its own length as the bytes
    // used.
    size_t n = std::min(bytes.size(), buffer.size());
    std::memcpy(buffer.data(), bytes.data(), n);
    o.done.push_back({index, static_cast<uint32_t>(n), flags, timestampNs});
    changed_.notify_all();
    return true;
  }
  return false;
}

std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> FakeV4l2Io::formatRequests() const {
  std::lock_guard lock(mutex_);
  return formatRequests_;
}

std::vector<v4l2_fract> FakeV4l2Io::parmRequests() const {
  std::lock_guard lock(mutex_);
  return parmRequests_;
}

int FakeV4l2Io::openDescriptors() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

std::vector<std::string> FakeV4l2Io::listNodes() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) {
    paths.push_back(path);
  }
  return paths;
}

bool FakeV4l2Io::canAccess(const std::string& node) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  return it != nodes_.end() && it->second.accessible;
}

int FakeV4l2Io::open(const std::string& node) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) {
    return -ENOENT;
  }
  if (!it->second.accessible) {
    return -EACCES;
  }
  int fd = nextFd_++;
  open_[fd].path = node;
  return fd;
}

void FakeV4l2Io::close(int fd) {
  std::lock_guard lock(mutex_);
  open_.erase(fd);
}

// The lock is held across the helpers below, which therefore take none themselves. A closed
// descriptor gives EBADF, and one whose node was removed gives ENODEV.
int FakeV4l2Io::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  auto o = open_.find(fd);
  if (o == open_.end()) {
    return -EBADF;
  }
  auto node = nodes_.find(o->second.path);
  if (o->second.dead || node == nodes_.end()) {
    return -ENODEV;
  }
  return control(o->second, node->second, request, arg);
}

int FakeV4l2Io::control(Open& o, const FakeNode& node, unsigned long request, void* arg) {
  switch (request) {
  case VIDIOC_QUERYCAP: {
    auto& cap = *static_cast<v4l2_capability*>(arg);
    copyText(cap.driver, node.driver);
    copyText(cap.card, node.card);
    copyText(cap.bus_info, node.bus);
    cap.device_caps = node.deviceCaps;
    // Adds a capability that device_caps need not have, as on hardware with several nodes. A
    // caller that judges the node by this field instead of device_caps sees the difference.
    cap.capabilities = node.deviceCaps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE;
    return 0;
  }
  case VIDIOC_ENUM_FMT:
  case VIDIOC_ENUM_FRAMESIZES:
  case VIDIOC_ENUM_FRAMEINTERVALS:
    return enumerate(node, request, arg);
  case VIDIOC_S_FMT:
    return setFormat(o, node, *static_cast<v4l2_format*>(arg));
  case VIDIOC_S_PARM:
    parmRequests_.push_back(static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe);
    return 0;
  default:
    return streaming(o, request, arg);
  }
}

// Callers count an index up from 0 until EINVAL ends the list, so a format with two sizes answers
// 0 and 1 and refuses 2. An unknown format is refused at once.
int FakeV4l2Io::enumerate(const FakeNode& node, unsigned long request, void* arg) {
  auto findFormat = [&](uint32_t fourcc) -> const FakeNode::Format* {
    for (const auto& f : node.formats) {
      if (f.fourcc == fourcc) {
        return &f;
      }
    }
    return nullptr;
  };
  if (request == VIDIOC_ENUM_FMT) {
    auto& desc = *static_cast<v4l2_fmtdesc*>(arg);
    if (desc.index >= node.formats.size()) {
      return -EINVAL;
    }
    desc.pixelformat = node.formats[desc.index].fourcc;
    return 0;
  }
  if (request == VIDIOC_ENUM_FRAMESIZES) {
    auto& size = *static_cast<v4l2_frmsizeenum*>(arg);
    const FakeNode::Format* f = findFormat(size.pixel_format);
    // A stepwise range is a single entry: index 0 describes it, and index 1 falls through to the
    // refusal below.
    if (f && f->stepwise && size.index == 0) {
      size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
      size.stepwise = *f->stepwise;
      return 0;
    }
    if (!f || f->stepwise || size.index >= f->sizes.size()) {
      return -EINVAL;
    }
    size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size.discrete = {f->sizes[size.index].width, f->sizes[size.index].height};
    return 0;
  }
  auto& ival = *static_cast<v4l2_frmivalenum*>(arg);
  const FakeNode::Format* f = findFormat(ival.pixel_format);
  for (const auto& s : f ? f->sizes : std::vector<FakeNode::Size>{}) {
    if (s.width == ival.width && s.height == ival.height && ival.index < s.intervals.size()) {
      ival.type = V4L2_FRMIVAL_TYPE_DISCRETE;
      ival.discrete = s.intervals[ival.index];
      return 0;
    }
  }
  return -EINVAL;
}

int FakeV4l2Io::setFormat(Open& o, const FakeNode& node, v4l2_format& f) {
  // Recorded before the checks, so refused requests show up in formatRequests() too.
  formatRequests_.emplace_back(f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height);
  if (node.sFmtError) {
    return -node.sFmtError;
  }
  if (o.streaming) {
    return -EBUSY;
  }
  // Succeeds with the node's first format and size instead of those asked for, which the caller
  // can notice only by reading f again.
  if (node.adjustsFormat && !node.formats.empty() && !node.formats[0].sizes.empty()) {
    f.fmt.pix.pixelformat = node.formats[0].fourcc;
    f.fmt.pix.width = node.formats[0].sizes[0].width;
    f.fmt.pix.height = node.formats[0].sizes[0].height;
  }
  // YUYV takes two bytes a pixel, so a 640 x 480 frame has 1280 bytes a line and a 614400-byte
  // image. That image size becomes the buffer size in REQBUFS.
  bool yuyv = f.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV;
  f.fmt.pix.bytesperline = yuyv ? f.fmt.pix.width * 2 : 0;
  f.fmt.pix.sizeimage = f.fmt.pix.width * f.fmt.pix.height * 2;
  o.format = f.fmt.pix;
  return 0;
}

int FakeV4l2Io::streaming(Open& o, unsigned long request, void* arg) {
  switch (request) {
  case VIDIOC_REQBUFS: {
    auto& req = *static_cast<v4l2_requestbuffers*>(arg);
    // Grants exactly the count asked for, and a count of 0 frees the buffers. Addresses handed out
    // by mmap() point into the old ones and are invalid from here on.
    o.buffers.assign(req.count, std::vector<uint8_t>(o.format.sizeimage));
    o.queued.clear();
    o.done.clear();
    return 0;
  }
  case VIDIOC_QUERYBUF: {
    auto& b = *static_cast<v4l2_buffer*>(arg);
    if (b.index >= o.buffers.size()) {
      return -EINVAL;
    }
    b.length = static_cast<uint32_t>(o.buffers[b.index].size());
    b.m.offset = static_cast<uint32_t>(b.index * mapStride);
    return 0;
  }
  case VIDIOC_QBUF:
    o.queued.push_back(static_cast<v4l2_buffer*>(arg)->index);
    return 0;
  case VIDIOC_DQBUF: {
    if (o.done.empty()) {
      return -EAGAIN;
    }
    Done d = o.done.front();
    o.done.pop_front();
    auto& b = *static_cast<v4l2_buffer*>(arg);
    b.index = d.index;
    b.bytesused = d.bytesUsed;
    // Timestamps are marked monotonic whatever flags the test passed, so the stream uses them
    // unless they are zero. 1500002999 ns is stored as 1 s and 500002 µs, losing the last 999 ns.
    b.flags = d.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    b.timestamp.tv_sec = d.timestampNs / 1'000'000'000;
    b.timestamp.tv_usec = (d.timestampNs % 1'000'000'000) / 1000;
    return 0;
  }
  case VIDIOC_STREAMON:
    o.streaming = true;
    return 0;
  case VIDIOC_STREAMOFF:
    // The buffers themselves survive, so mapped addresses stay valid until the next REQBUFS.
    o.streaming = false;
    o.queued.clear();
    o.done.clear();
    return 0;
  default:
    return -ENOTTY;
  }
}

void* FakeV4l2Io::mmap(size_t length, int fd, off_t offset) {
  std::lock_guard lock(mutex_);
  auto o = open_.find(fd);
  size_t index = static_cast<size_t>(offset / mapStride);
  if (o == open_.end() || index >= o->second.buffers.size() || o->second.buffers[index].size() < length) {
    return nullptr;
  }
  // Points straight into the buffer, so what pushFrame() writes is visible to the stream without
  // another copy.
  return o->second.buffers[index].data();
}

int FakeV4l2Io::waitReadable(int fd, int timeoutMs) {
  std::unique_lock lock(mutex_);
  auto ready = [&] {
    auto o = open_.find(fd);
    return o == open_.end() || o->second.dead || !o->second.done.empty();
  };
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 0;
  }
  auto o = open_.find(fd);
  // A dead descriptor reports ENODEV even when filled buffers are still waiting, so frames pushed
  // just before a removal may never be read.
  return (o == open_.end() || o->second.dead) ? -ENODEV : 1;
}

std::string FakeV4l2Io::sysfsAttribute(const std::string& node, const std::string& relative) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) {
    return {};
  }
  auto attr = it->second.sysfs.find(relative);
  return attr == it->second.sysfs.end() ? std::string() : attr->second;
}

} // namespace lanternfly::platform::testing
