#pragma once
// A capture stream whose pictures are drawn in this process rather than read
// from a device: the synthetic and the picture cameras. Offers the device's
// listed formats; once started, draws a frame into a pooled buffer at the
// frame rate it was given and hands it on, skipping the frame (counted) while
// the receiver is busy or every buffer is still in use downstream.
//
// Used like every CameraStream (one thread at a time); frames are drawn on a
// thread of the stream's own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/PixelBufferPool.h"
#include "platform/camera/CameraStream.h"

namespace lanternfly::platform {

class GeneratedCameraStream final : public CameraStream {
public:
  // Draws frame number `number` into `frame` (of the format started with).
  using Painter = std::function<void(PixelBuffer& frame, int64_t number)>;
  // Makes the painter for `format` when streaming starts.
  using PainterFactory = std::function<Painter(const CameraFormat& format)>;

  // A built-in device of ours named `name`, offering BGRA at 1080p, 720p
  // and 480p at up to 60 frames a second.
  static CameraDevice device(std::string uniqueID, std::string name);

  GeneratedCameraStream(const Clock& clock, CameraDevice device, PainterFactory makePainter);
  ~GeneratedCameraStream() override;

  const CameraDevice& device() const override { return device_; }
  std::string setFormat(const CameraFormat& format, std::optional<FrameDuration> duration) override;
  std::optional<CameraFormat> format() const override { return format_; }
  std::string start(FrameReceiver& receiver) override;
  void stop() override;
  CameraStreamStats stats() const override { return {delivered_.load(), discarded_.load(), noBuffer_.load(), 0}; }

private:
  void run(FrameReceiver& receiver);

  const Clock& clock_;
  const CameraDevice device_;
  const PainterFactory makePainter_;
  std::optional<CameraFormat> format_;
  std::chrono::nanoseconds interval_{1'000'000'000 / 30};
  // Known once streaming starts.
  std::unique_ptr<PixelBufferPool> pool_;
  Painter paint_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int64_t frameNumber_ = 0;
  std::atomic<uint64_t> delivered_{0}, discarded_{0}, noBuffer_{0};
};

} // namespace lanternfly::platform
