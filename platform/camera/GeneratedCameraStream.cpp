/*
 * Runs a painter on a worker thread at a fixed pace and passes the painted buffers to a receiver.
 * setFormat() must have succeeded before start(), which builds the pool and the painter for that
 * format and only then launches run(); stop() raises an atomic flag and joins. A joinable thread
 * is what marks the stream as running, so setFormat() is accepted again after stop(), while the
 * frame number and the counters carry on across restarts.
 */
#include "platform/camera/GeneratedCameraStream.h"

#include <utility>

namespace lanternfly::platform {

CameraDevice GeneratedCameraStream::device(std::string uniqueID, std::string name) {
  CameraDevice d;
  d.uniqueID = std::move(uniqueID);
  d.localizedName = name;
  d.manufacturer = "Lanternfly";
  d.modelID = std::move(name);
  d.deviceType = CameraDeviceType::builtInWideAngleCamera;
  d.transportType = CameraTransport::builtIn;
  for (auto [w, h] : {std::pair{1920, 1080}, {1280, 720}, {640, 480}}) {
    d.formats.push_back({pixelFormatBGRA, w, h, {{1, 60}}});
  }
  return d;
}

GeneratedCameraStream::GeneratedCameraStream(const Clock& clock, CameraDevice device, PainterFactory makePainter)
    : clock_(clock), device_(std::move(device)), makePainter_(std::move(makePainter)) {}

GeneratedCameraStream::~GeneratedCameraStream() { stop(); }

std::string GeneratedCameraStream::setFormat(const CameraFormat& format, std::optional<FrameDuration> duration) {
  if (thread_.joinable()) {
    return "the device is streaming";
  }
  bool offered = false;
  for (const CameraFormat& f : device_.formats) {
    offered = offered || (f.width == format.width && f.height == format.height && f.pixelFormat == format.pixelFormat);
  }
  if (!offered) {
    return "format not offered";
  }
  format_ = format;
  if (duration && duration->value > 0 && duration->timescale > 0) {
    // Nanoseconds per frame: a duration of 1/30 gives 1 * 1'000'000'000 / 30 = 33'333'333. Without
    // a positive duration the previous interval stays.
    interval_ = std::chrono::nanoseconds(duration->value * 1'000'000'000 / duration->timescale);
  }
  return {};
}

std::string GeneratedCameraStream::start(FrameReceiver& receiver) {
  if (!format_) {
    return "no format set";
  }
  if (!thread_.joinable()) {
    pool_ = std::make_unique<PixelBufferPool>(format_->width, format_->height, 4);
    paint_ = makePainter_(*format_);
    stopping_ = false;
    thread_ = std::thread([this, &receiver] { run(receiver); });
  }
  return {};
}

void GeneratedCameraStream::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    thread_.join();
  }
}

void GeneratedCameraStream::run(FrameReceiver& receiver) {
  auto next = std::chrono::steady_clock::now();
  while (!stopping_) {
    if (!receiver.isReady()) {
      ++discarded_;
    } else if (PixelBufferRef frame = pool_->acquire()) {
      paint_(*frame, frameNumber_);
      ++delivered_;
      receiver.receive(std::move(frame), clock_.nowNanoseconds());
    } else {
      ++noBuffer_;
    }
    // The number advances for skipped frames too, so the pictures follow elapsed ticks, not
    // deliveries.
    ++frameNumber_;
    // Adding to the planned time rather than to the current time keeps drawing time from slowing
    // the pace; after a slow frame the sleep returns at once until the schedule is caught up.
    next += interval_;
    std::this_thread::sleep_until(next);
  }
}

} // namespace lanternfly::platform
