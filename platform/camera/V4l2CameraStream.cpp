/*
 * Runs one capture device through V4L2 mmap streaming. With a format set, starting maps and queues
 * the driver's buffers, turns streaming on and launches a thread that waits, dequeues, converts
 * and requeues until it is told to stop or the device is lost. Setup failures come back as text,
 * an empty string meaning success, while a bad frame only raises a counter. The mappings, format
 * and pool are settled before the thread exists and stay put until it is joined, so they need no
 * lock.
 */
#include "platform/camera/V4l2CameraStream.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "platform/Log.h"
#include "platform/camera/CameraBusy.h"

namespace lanternfly::platform {

namespace {

const Logger& cameraStreamLog() {
  return Log::get("studio.quillmere.Lanternfly", "CameraBackend");
}

// A fourcc keeps its first character in the lowest byte, so 0x56595559 reads as YUYV. Bytes
// outside printable ASCII become '?', which keeps the error text readable whatever the driver
// answers.
std::string fourccText(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    text[i] = (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

// A device that keeps failing without saying it is gone is treated as gone
// after this many errors in a row (uvcvideo answers EIO forever once its
// queue is in error).
constexpr int maxConsecutiveErrors = 10;
// Bounds how long stop() waits on an idle camera: the loop looks at stopping_ again after each
// wait.
constexpr int waitTimeoutMs = 50;

} // namespace

V4l2CameraStream::V4l2CameraStream(V4l2Io& io, const Clock& clock, CameraDevice device, int fd, LossCallback onLoss)
    : io_(io), clock_(clock), device_(std::move(device)), fd_(io, fd), onLoss_(std::move(onLoss)) {}

// Members are destroyed after this body, so the thread is joined and the buffers are released
// while fd_ is still open.
V4l2CameraStream::~V4l2CameraStream() { stop(); }

std::string V4l2CameraStream::setFormat(const CameraFormat& format, std::optional<FrameDuration> duration) {
  if (thread_.joinable()) {
    return "the device is streaming";
  }
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = static_cast<uint32_t>(format.width);
  f.fmt.pix.height = static_cast<uint32_t>(format.height);
  f.fmt.pix.pixelformat = format.pixelFormat;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (int rc = io_.ioctl(fd_.get(), VIDIOC_S_FMT, &f); rc < 0) {
    return rc == -EBUSY ? CameraBusy::error(device_.nodePath) : std::string(std::strerror(-rc));
  }
  // S_FMT may succeed with another format, written back into f. Frames would then not match the
  // size and layout the converter is told, so a mismatch is an error.
  if (f.fmt.pix.pixelformat != format.pixelFormat || static_cast<int>(f.fmt.pix.width) != format.width ||
      static_cast<int>(f.fmt.pix.height) != format.height) {
    return fmt::format("the driver chose {}x{} {} instead", f.fmt.pix.width, f.fmt.pix.height,
                       fourccText(f.fmt.pix.pixelformat));
  }
  format_ = format;
  bytesPerLine_ = f.fmt.pix.bytesperline;
  // Time per frame is a fraction of a second: value 1 with timescale 30 asks for 30 fps. A zero or
  // negative part sends no request.
  if (duration && duration->timescale > 0 && duration->value > 0) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(duration->value);
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(duration->timescale);
    // Drivers without frame-rate control run at their own rate; the format
    // still stands.
    if (int rc = io_.ioctl(fd_.get(), VIDIOC_S_PARM, &parm); rc < 0) {
      cameraStreamLog().info("{} keeps its own frame rate ({})", Log::pub(device_.localizedName),
                             std::strerror(-rc));
    }
  }
  return {};
}

std::string V4l2CameraStream::mapBuffers() {
  v4l2_requestbuffers request{};
  request.count = bufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (int rc = io_.ioctl(fd_.get(), VIDIOC_REQBUFS, &request); rc < 0) {
    return rc == -EBUSY ? CameraBusy::error(device_.nodePath)
                        : fmt::format("buffer request failed: {}", std::strerror(-rc));
  }
  if (request.count < 2) {
    return "the driver granted fewer than two buffers";
  }
  // The driver may grant a count other than the one asked for, so its answer bounds the loop. Each
  // buffer is queued before streaming starts, and an early return leaves the mappings made so far
  // for start() to undo.
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (int rc = io_.ioctl(fd_.get(), VIDIOC_QUERYBUF, &buffer); rc < 0) {
      return fmt::format("buffer query failed: {}", std::strerror(-rc));
    }
    void* address = io_.mmap(buffer.length, fd_.get(), buffer.m.offset);
    if (!address) {
      return "buffer mapping failed";
    }
    mappings_.push_back({address, buffer.length});
    if (int rc = io_.ioctl(fd_.get(), VIDIOC_QBUF, &buffer); rc < 0) {
      return fmt::format("buffer queueing failed: {}", std::strerror(-rc));
    }
  }
  return {};
}

void V4l2CameraStream::unmapBuffers() {
  for (const Mapping& m : mappings_) {
    io_.munmap(m.address, m.length);
  }
  bool hadBuffers = !mappings_.empty();
  mappings_.clear();
  if (hadBuffers) {
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    io_.ioctl(fd_.get(), VIDIOC_REQBUFS, &release); // count 0 frees them; fails harmlessly once unplugged
  }
}

std::string V4l2CameraStream::start(FrameReceiver& receiver) {
  // A thread that ended because the device was lost is still joinable, so a new start does nothing
  // until stop() has run.
  if (thread_.joinable()) {
    return {};
  }
  if (!format_) {
    return "no format set";
  }
  if (std::string error = mapBuffers(); !error.empty()) {
    unmapBuffers();
    return error;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int rc = io_.ioctl(fd_.get(), VIDIOC_STREAMON, &type); rc < 0) {
    unmapBuffers();
    return rc == -EBUSY ? CameraBusy::error(device_.nodePath)
                        : fmt::format("stream start failed: {}", std::strerror(-rc));
  }
  // Everything the capture thread uses is set before it is launched. It holds the receiver by
  // reference, so the receiver must outlive the matching stop().
  pool_ = std::make_unique<PixelBufferPool>(format_->width, format_->height, poolCapacity);
  stopping_ = false;
  consecutiveErrors_ = 0;
  thread_ = std::thread([this, &receiver] { captureLoop(receiver); });
  return {};
}

void V4l2CameraStream::stop() {
  if (!thread_.joinable()) {
    return;
  }
  // The join comes before the unmapping because the capture thread may still be reading a buffer.
  // A thread cannot join itself, so the loss callback must leave stop() to another thread.
  stopping_ = true;
  thread_.join();
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  io_.ioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
  unmapBuffers();
}

CameraStreamStats V4l2CameraStream::stats() const {
  return {delivered_.load(), discardedLate_.load(), droppedNoBuffer_.load(), droppedBad_.load()};
}

void V4l2CameraStream::captureLoop(FrameReceiver& receiver) {
  while (!stopping_) {
    if (!captureOne(receiver)) {
      cameraStreamLog().error("{} stopped answering; capture ended", Log::pub(device_.localizedName));
      if (onLoss_) {
        onLoss_(device_);
      }
      return;
    }
  }
}

bool V4l2CameraStream::captureOne(FrameReceiver& receiver) {
  int rc = io_.waitReadable(fd_.get(), waitTimeoutMs);
  v4l2_buffer buffer{};
  if (rc > 0) {
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    rc = io_.ioctl(fd_.get(), VIDIOC_DQBUF, &buffer);
    if (rc == -EAGAIN) {
      return true;
    }
    if (rc == 0) {
      consecutiveErrors_ = 0;
      handleBuffer(receiver, buffer);
      rc = io_.ioctl(fd_.get(), VIDIOC_QBUF, &buffer);
    }
  }
  if (rc >= 0) {
    return true;
  }
  // ENODEV ends the capture at once. Other errors end it at the tenth in a row, after nine pauses
  // of 10 ms; a dequeued buffer resets the count, a mere timeout does not.
  if (rc == -ENODEV || ++consecutiveErrors_ >= maxConsecutiveErrors) {
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

void V4l2CameraStream::handleBuffer(FrameReceiver& receiver, const v4l2_buffer& buffer) {
  // The driver's word on which buffer and how many bytes is checked like any
  // other input before a byte is read.
  if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || buffer.index >= mappings_.size() ||
      buffer.bytesused > mappings_[buffer.index].length) {
    ++droppedBad_;
    return;
  }
  if (!receiver.isReady()) {
    ++discardedLate_;
    return;
  }
  PixelBufferRef out = pool_->acquire();
  if (!out) {
    ++droppedNoBuffer_;
    return;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(mappings_[buffer.index].address), buffer.bytesused);
  FrameConverter::Result result = converter_.convert(format_->pixelFormat, bytesPerLine_, bytes, *out);
  if (result != FrameConverter::Result::converted) {
    // Buffers rejected at the top share this count without logging. A count of 8 is logged because
    // 8 & 7 is 0; a count of 6 is not, because 6 & 5 is 4.
    uint64_t bad = ++droppedBad_;
    // Power-of-two spacing keeps a camera that sends only garbage from
    // flooding the log.
    if ((bad & (bad - 1)) == 0) {
      cameraStreamLog().warning("{}: dropped {} ({} so far)", Log::pub(device_.localizedName),
                                Log::pub(FrameConverter::describe(result)), bad);
    }
    return;
  }
  ++delivered_;
  receiver.receive(std::move(out), presentationTime(buffer));
}

int64_t V4l2CameraStream::presentationTime(const v4l2_buffer& buffer) const {
  // A driver timestamp counts only when it is monotonic and not zero: 2 s and 500000 µs become
  // 2500000000 ns. Otherwise the time is read here, after the conversion.
  bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  if (monotonic && (buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0)) {
    return static_cast<int64_t>(buffer.timestamp.tv_sec) * 1'000'000'000 +
           static_cast<int64_t>(buffer.timestamp.tv_usec) * 1'000;
  }
  return clock_.nowNanoseconds();
}

} // namespace lanternfly::platform
