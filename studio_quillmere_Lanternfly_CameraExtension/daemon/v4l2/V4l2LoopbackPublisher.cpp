/*
 * Writes frames to a v4l2loopback device through memory-mapped buffers. The constructor sets the
 * format, maps the buffers and attaches; publish then takes a buffer, converts into it and queues
 * it, and keepAliveTick sends the last frame again after a quiet spell. While attached_ is set,
 * the source stream holds one start from this object. A failed queue or dequeue ends in release,
 * after which publish does nothing and status gives the reason.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2LoopbackPublisher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/videodev2.h>

#include "platform/Clock.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2Device.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/YuyvConversion.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"

namespace lanternfly {

namespace {
// Buffer requests must name the same type and memory as VIDIOC_REQBUFS did, so both are set in one
// place.
v4l2_buffer outputBuffer(uint32_t index = 0) {
  v4l2_buffer buf{};
  buf.index = index;
  buf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  buf.memory = V4L2_MEMORY_MMAP;
  return buf;
}

// The module's device number from bus_info "platform:v4l2loopback-NNN", or -1.
int deviceIndex(const v4l2_capability& cap) {
  int index = -1;
  // %d reads decimal, so "platform:v4l2loopback-010" gives 10.
  if (std::sscanf(reinterpret_cast<const char*>(cap.bus_info), "platform:v4l2loopback-%d", &index) != 1) {
    return -1;
  }
  return index;
}
} // namespace

V4l2LoopbackPublisher::V4l2LoopbackPublisher(std::unique_ptr<V4l2Device> device, std::string nodePath,
                                             std::string offReason, CameraExtensionStreamSource& stream,
                                             const platform::Clock& clock, std::filesystem::path sysRoot)
    : device_(std::move(device)), nodePath_(std::move(nodePath)), reason_(std::move(offReason)),
      sysRoot_(std::move(sysRoot)), stream_(stream), clock_(clock) {
  // Without a device the object stays detached and status reports offReason.
  if (!device_) {
    return;
  }
  if (!configure()) {
    // configure can fail with some buffers already mapped; release undoes that part.
    release();
    return;
  }
  // These zeros are never sent: keepAliveTick waits for streaming_, which the first queue sets,
  // and publish fills lastFrame_ before that.
  lastFrame_.assign(yuyvBytes, 0);
  watchReaders();
  attached_ = true;
  cameraLog().info("publishing on {} (YUYV {}x{})", nodePath_, FrameChannel::frameWidth, FrameChannel::frameHeight);
  if (!warning_.empty()) {
    cameraLog().notice("{}: {}", nodePath_, warning_);
  }
  // Matched by the stopStream in release, which attached_ guards.
  stream_.startStream();
}

V4l2LoopbackPublisher::~V4l2LoopbackPublisher() { release(); }

// Format and rate come before the buffers, whose size follows from the format. Each false return
// leaves reason_ filled, and the cleanup is left to the constructor.
bool V4l2LoopbackPublisher::configure() {
  v4l2_capability cap{};
  if (int e = device_->ioctl(VIDIOC_QUERYCAP, &cap)) {
    fail("VIDIOC_QUERYCAP", e);
    return false;
  }
  // capabilities describes the whole device and device_caps this node, so the second counts when
  // the driver fills it in.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (std::strcmp(reinterpret_cast<const char*>(cap.driver), "v4l2 loopback") != 0) {
    reason_ = nodePath_ + " is not a v4l2loopback device";
    return false;
  }
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT) || !(caps & V4L2_CAP_STREAMING)) {
    reason_ = nodePath_ + " accepts no output: another writer is attached, or the module must be reloaded";
    return false;
  }
  // Without exclusive_caps the device shows capture and output at once, so
  // call applications skip it. Publishing goes on (other readers can use it)
  // and STATUS says why calls will not see the camera. The parameter decides;
  // where it cannot be read, both capabilities before any writer tell.
  std::optional<bool> exclusive = V4l2LoopbackProbe::exclusiveCaps(deviceIndex(cap), sysRoot_);
  // A readable parameter wins: if it is off the warning is set, even when the node shows output
  // alone. If it cannot be read, a node showing capture beside output gets the warning.
  if (exclusive ? !*exclusive : (caps & V4L2_CAP_VIDEO_CAPTURE) != 0) {
    warning_ = V4l2LoopbackProbe::noExclusiveCaps;
  }
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  fmt.fmt.pix = {.width = FrameChannel::frameWidth,
                 .height = FrameChannel::frameHeight,
                 .pixelformat = V4L2_PIX_FMT_YUYV,
                 .field = V4L2_FIELD_NONE,
                 .bytesperline = yuyvStride,
                 .sizeimage = yuyvBytes,
                 // What the conversion writes (YuyvConversion.h), every
                 // field set. v4l2loopback 0.12.7 passes only the colorspace
                 // on; a reader then takes sRGB's defaults for the rest,
                 // which are these same values.
                 .colorspace = V4L2_COLORSPACE_SRGB,
                 .ycbcr_enc = V4L2_YCBCR_ENC_601,
                 .quantization = V4L2_QUANTIZATION_LIM_RANGE,
                 .xfer_func = V4L2_XFER_FUNC_SRGB};
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  parm.parm.output.timeperframe = {1, static_cast<uint32_t>(FrameChannel::frameRate)};
  if (int e = device_->ioctl(VIDIOC_S_FMT, &fmt)) {
    fail("VIDIOC_S_FMT", e);
    return false;
  }
  // VIDIOC_S_FMT can succeed with values the driver changed, so the answer is compared with the
  // request.
  if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || fmt.fmt.pix.width != FrameChannel::frameWidth ||
      fmt.fmt.pix.height != FrameChannel::frameHeight) {
    reason_ = nodePath_ + " refused YUYV 1920x1080";
    return false;
  }
  if (int e = device_->ioctl(VIDIOC_S_PARM, &parm)) {
    fail("VIDIOC_S_PARM", e);
    return false;
  }
  return mapBuffers();
}

bool V4l2LoopbackPublisher::mapBuffers() {
  v4l2_requestbuffers req{};
  req.count = requestedBuffers;
  req.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  req.memory = V4L2_MEMORY_MMAP;
  if (int e = device_->ioctl(VIDIOC_REQBUFS, &req); e || req.count == 0) {
    fail("VIDIOC_REQBUFS", e ? e : ENOMEM);
    return false;
  }
  // The driver may grant another number than asked, so the loop goes by req.count. Each mapping is
  // stored as soon as it exists, so release can unmap it if a later one fails.
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf = outputBuffer(i);
    if (int e = device_->ioctl(VIDIOC_QUERYBUF, &buf)) {
      fail("VIDIOC_QUERYBUF", e);
      return false;
    }
    // A buffer too short for a frame counts as a failed mapping, because later copies write
    // yuyvBytes without checking.
    void* p = buf.length >= yuyvBytes ? device_->map(buf.length, buf.m.offset) : nullptr;
    if (!p) {
      fail("mmap", ENOMEM);
      return false;
    }
    buffers_.push_back({static_cast<uint8_t*>(p), buf.length, false});
  }
  return true;
}

// Picks the buffer to write next, or none when the driver has nothing ready or fails. After a
// failure while attached, buffers_ is empty and old indexes are invalid.
std::optional<uint32_t> V4l2LoopbackPublisher::takeBuffer() {
  // Unqueued buffers go first, so the first frames need no dequeue.
  for (uint32_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i].queued) {
      return i;
    }
  }
  v4l2_buffer buf = outputBuffer();
  int e = device_->ioctl(VIDIOC_DQBUF, &buf);
  if (e == EAGAIN) {
    return std::nullopt;
  }
  if (e || buf.index >= buffers_.size()) {
    fail("VIDIOC_DQBUF", e ? e : EINVAL);
    return std::nullopt;
  }
  buffers_[buf.index].queued = false;
  // v4l2loopback hands back the buffer queued most recently: the one readers
  // are copying the latest frame from. Writing into it would tear the frame
  // of any reader slower than one frame period. The driver does not hold
  // output buffers, so write the one queued longest ago instead, leaving the
  // latest frame intact until the next one is queued.
  uint32_t oldest = buf.index;
  // With four buffers stamped 1 to 4, the driver returns stamp 4, which is marked free, and stamp
  // 1 is chosen. The next call takes the free one in the loop above; by then the newest frame is
  // in the other.
  for (uint32_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].queuedAt < buffers_[oldest].queuedAt) {
      oldest = i;
    }
  }
  return oldest;
}

bool V4l2LoopbackPublisher::queue(uint32_t index) {
  v4l2_buffer buf = outputBuffer(index);
  buf.bytesused = yuyvBytes;
  buf.field = V4L2_FIELD_NONE;
  if (int e = device_->ioctl(VIDIOC_QBUF, &buf)) {
    fail("VIDIOC_QBUF", e);
    return false;
  }
  buffers_[index].queued = true;
  // A running number and not a time, so no two queued buffers tie for oldest.
  buffers_[index].queuedAt = ++queueCount_;
  // Streaming starts after the first buffer is queued, so a frame is there from the start.
  if (!streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (int e = device_->ioctl(VIDIOC_STREAMON, &type)) {
      fail("VIDIOC_STREAMON", e);
      return false;
    }
    streaming_ = true;
  }
  // Reached on success alone, and for repeated frames too, which spaces those by keepAliveAfterNs.
  lastWriteNs_ = clock_.nowNanoseconds();
  return true;
}

void V4l2LoopbackPublisher::watchReaders() {
  v4l2_event_subscription sub{};
  sub.type = clientUsageEvent;
  // Asks for the current count at once, so readers that were there before us are seen by the read
  // below.
  sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
  readersKnown_ = device_->ioctl(VIDIOC_SUBSCRIBE_EVENT, &sub) == 0;
  readReaderEvents();
}

void V4l2LoopbackPublisher::readReaderEvents() {
  if (!readersKnown_ || !device_) {
    return;
  }
  for (int i = 0; i < 16; ++i) { // bounded: the driver keeps only a few
    v4l2_event ev{};
    if (device_->ioctl(VIDIOC_DQEVENT, &ev) != 0) {
      return;
    }
    if (ev.type == clientUsageEvent) {
      // Each event overwrites the count, so the latest one read stands.
      std::memcpy(&readers_, ev.u.data, sizeof readers_);
    }
  }
}

void V4l2LoopbackPublisher::publish(const VideoFrameView& frame, int64_t) {
  if (!attached_) {
    return;
  }
  readReaderEvents();
  std::optional<uint32_t> index = takeBuffer();
  if (!index) {
    ++framesSkipped_;
    return;
  }
  uint8_t* dst = buffers_[*index].data;
  if (!convertBgraToYuyv(frame.pixels, frame.stride, dst, yuyvStride, frame.width, frame.height)) {
    ++framesSkipped_;
    return;
  }
  // Copied before queue hands the buffer over. A failed conversion returns earlier and leaves the
  // previous frame for the keep-alive.
  std::memcpy(lastFrame_.data(), dst, yuyvBytes);
  if (queue(*index)) {
    ++framesPublished_;
  }
}

void V4l2LoopbackPublisher::keepAliveTick() {
  if (attached_) {
    // Read here too, so the count stays current while no frames are published.
    readReaderEvents();
  }
  if (!attached_ || !streaming_ || clock_.nowNanoseconds() - lastWriteNs_ < keepAliveAfterNs) {
    return;
  }
  if (std::optional<uint32_t> index = takeBuffer()) {
    std::memcpy(buffers_[*index].data, lastFrame_.data(), yuyvBytes);
    if (queue(*index)) {
      ++keepAliveFrames_;
    }
  }
}

PublisherStatus V4l2LoopbackPublisher::status() const {
  return {.name = "v4l2loopback",
          .enabled = attached_,
          .reason = attached_ ? warning_ : reason_,
          // Readers streaming as the driver reports them; a driver that does
          // not report them is never guessed at.
          .readers = attached_ && readersKnown_ ? readers_ : 0u,
          .framesPublished = framesPublished_,
          .framesSkipped = framesSkipped_,
          .detail = attached_ && !readersKnown_ ? nodePath_ + " (this v4l2loopback does not report its readers)"
                                                : nodePath_};
}

// Before attaching this just records the reason. Once attached it also releases the device and
// clears buffers_, so callers must return without touching either.
void V4l2LoopbackPublisher::fail(const std::string& what, int error) {
  reason_ = nodePath_ + ": " + what + " failed: " + std::strerror(error);
  if (attached_) {
    cameraLog().error("v4l2loopback publisher stopped: {}", reason_);
    release();
  }
}

// Can run again after a failure, as it does from the destructor: the flags, the list and the
// pointer are cleared, so nothing is undone twice.
void V4l2LoopbackPublisher::release() {
  if (attached_) {
    attached_ = false;
    stream_.stopStream();
  }
  if (device_) {
    // Streaming stops before the buffers are unmapped, and the device goes last because both steps
    // call it.
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
      device_->ioctl(VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (Buffer& b : buffers_) {
      device_->unmap(b.data, b.length);
    }
  }
  buffers_.clear();
  device_.reset();
}

} // namespace lanternfly
