#pragma once
// A V4L2 capture device opened for streaming: sets the format, maps the
// driver's buffers (mmap streaming I/O), and converts each dequeued frame to
// BGRA into a pooled buffer on a capture thread of its own.
//
// Created by V4l2CameraBackend; set up, started, stopped and destroyed from
// one thread at a time (the owning session's queue). The capture thread only
// reads the mapping and calls the receiver and the loss callback.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/PixelBufferPool.h"
#include "platform/camera/CameraStream.h"
#include "platform/camera/FrameConverter.h"
#include "platform/camera/V4l2Io.h"

struct v4l2_buffer;

namespace lanternfly::platform {

class V4l2CameraStream final : public CameraStream {
public:
  // Called once, on the capture thread, when the device stops answering
  // (unplugged); must only queue work.
  using LossCallback = std::function<void(const CameraDevice& device)>;

  // Takes ownership of `fd`, already opened through `io`.
  V4l2CameraStream(V4l2Io& io, const Clock& clock, CameraDevice device, int fd, LossCallback onLoss);
  ~V4l2CameraStream() override;

  const CameraDevice& device() const override { return device_; }
  std::string setFormat(const CameraFormat& format, std::optional<FrameDuration> duration) override;
  std::optional<CameraFormat> format() const override { return format_; }
  std::string start(FrameReceiver& receiver) override;
  void stop() override;
  CameraStreamStats stats() const override;

  // Buffers asked of the driver: one being filled, one being converted, the
  // rest queued so a slow frame does not stall the camera.
  static constexpr unsigned bufferCount = 4;
  // BGRA buffers that may be out at once (in delivery, held downstream).
  static constexpr size_t poolCapacity = 4;

private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  std::string mapBuffers();
  void unmapBuffers();
  void captureLoop(FrameReceiver& receiver);
  bool captureOne(FrameReceiver& receiver); // false when the device is lost
  void handleBuffer(FrameReceiver& receiver, const ::v4l2_buffer& buffer);
  int64_t presentationTime(const ::v4l2_buffer& buffer) const;

  V4l2Io& io_;
  const Clock& clock_;
  const CameraDevice device_;
  const V4l2Fd fd_;
  const LossCallback onLoss_;

  // Known after setFormat().
  std::optional<CameraFormat> format_;
  size_t bytesPerLine_ = 0;

  // Known while started.
  std::vector<Mapping> mappings_;
  std::unique_ptr<PixelBufferPool> pool_;
  FrameConverter converter_; // used on the capture thread only
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int consecutiveErrors_ = 0; // capture thread only

  std::atomic<uint64_t> delivered_{0}, discardedLate_{0}, droppedNoBuffer_{0}, droppedBad_{0};
};

} // namespace lanternfly::platform
