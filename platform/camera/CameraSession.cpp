/*
 * Joins one camera input to one output by sending changes through apply(), which starts the stream
 * only when no configuration is open, the session is running and both ends are attached. Input,
 * output and startRunning() may therefore come in any order. canAddInput() belongs before
 * addInput(), which sets no format itself. Frames pass from the capture thread through Output to
 * the delivery queue, and one atomic flag keeps them to one at a time; the session's other state
 * has no lock.
 */
#include "platform/camera/CameraSession.h"

#include <atomic>

#include "platform/Log.h"

namespace lanternfly::platform {

namespace {

const Logger& cameraSessionLog() {
  return Log::get("studio.quillmere.Lanternfly", "CameraSession");
}

constexpr double preferredRate = 30;

bool holds30(const CameraFormat& format) {
  // A format that lists no rates counts as not holding 30, so it can only be the fallback choice.
  for (const FrameRateRange& range : format.frameRateRanges) {
    if (range.contains(preferredRate)) {
      return true;
    }
  }
  return false;
}

// Of the formats `accept` lets through, the first that runs at 30 fps, else the first.
template <class Accept> std::optional<CameraFormat> firstPreferring30(const CameraDevice& d, Accept accept) {
  // With 1280x720 listed first at 10 fps and then at 30 fps, the loop remembers the first but
  // returns the second.
  const CameraFormat* first = nullptr;
  for (const CameraFormat& f : d.formats) {
    if (!accept(f)) {
      continue;
    }
    if (holds30(f)) {
      return f;
    }
    first = first ? first : &f;
  }
  return first ? std::optional(*first) : std::nullopt;
}

} // namespace

std::string_view presetName(CameraSessionPreset preset) {
  switch (preset) {
  case CameraSessionPreset::high:
    return "high";
  case CameraSessionPreset::hd1280x720:
    return "1280x720";
  case CameraSessionPreset::hd1920x1080:
    return "1920x1080";
  case CameraSessionPreset::inputPriority:
    return "inputPriority";
  }
  return "unknown";
}

// Hands frames from the stream's capture thread to the delivery queue, one in
// flight at a time.
class CameraSession::Output final : public FrameReceiver, public std::enable_shared_from_this<Output> {
public:
  Output(SerialQueue& queue, FrameHandler handler) : queue_(queue), handler_(std::move(handler)) {}

  // The acquire pairs with the release store at the end of the queued block: once this reads
  // false, the handler is done and the frame has been let go.
  bool isReady() const override { return !busy_.load(std::memory_order_acquire); }

  void receive(PixelBufferRef frame, int64_t presentationNs) override {
    // Set before queueing; set afterwards, it could overwrite the block's own false and leave the
    // output busy for good.
    busy_.store(true, std::memory_order_release);
    // Holding self keeps this object alive until the block has run, even if removeOutput() drops
    // it first.
    queue_.async([self = shared_from_this(), frame = std::move(frame), presentationNs]() mutable {
      self->handler_(frame, presentationNs);
      frame.reset(); // back to the pool before the next frame is let in
      self->busy_.store(false, std::memory_order_release);
    });
  }

private:
  // Held by reference, so the queue must outlive this output.
  SerialQueue& queue_;
  const FrameHandler handler_;
  std::atomic<bool> busy_{false};
};

CameraSession::CameraSession(std::shared_ptr<CameraBackend> backend) : backend_(std::move(backend)) {}

// Stops first because output_ is destroyed before input_, and the stream still refers to the
// output while it runs.
CameraSession::~CameraSession() { stopStreaming(); }

void CameraSession::beginConfiguration() { ++configurationDepth_; }

void CameraSession::commitConfiguration() {
  // Pairs may nest: after two begins only the second commit applies. A commit without a begin is
  // ignored.
  if (configurationDepth_ > 0 && --configurationDepth_ == 0) {
    apply();
  }
}

bool CameraSession::supportsPreset(const CameraDevice& device, CameraSessionPreset preset) {
  return presetFormat(device, preset).has_value();
}

std::optional<CameraFormat> CameraSession::presetFormat(const CameraDevice& device, CameraSessionPreset preset) {
  auto sized = [](int w, int h) { return [w, h](const CameraFormat& f) { return f.width == w && f.height == h; }; };
  switch (preset) {
  case CameraSessionPreset::hd1920x1080:
    return firstPreferring30(device, sized(1920, 1080));
  case CameraSessionPreset::hd1280x720:
    return firstPreferring30(device, sized(1280, 720));
  case CameraSessionPreset::high:
  case CameraSessionPreset::inputPriority: {
    // The device's largest format, at 30 fps where that size offers it.
    long best = 0;
    // Sizes compare by area: 1920x1080 gives 2073600 and beats 1280x720 with 921600. A best of 0
    // means there is nothing to choose from.
    for (const CameraFormat& f : device.formats) {
      best = std::max(best, static_cast<long>(f.width) * f.height);
    }
    if (best == 0) {
      return std::nullopt;
    }
    return firstPreferring30(device, [&](const CameraFormat& f) { return static_cast<long>(f.width) * f.height == best; });
  }
  }
  return std::nullopt;
}

std::shared_ptr<CameraSession::Input> CameraSession::makeInput(const CameraDevice& device, std::string& error) {
  std::unique_ptr<CameraStream> stream = backend_->open(device, error);
  return stream ? std::make_shared<Input>(std::move(stream)) : nullptr;
}

std::string CameraSession::setActiveFormat(Input& input, const CameraFormat& format,
                                           std::optional<FrameDuration> duration) {
  std::string error = input.stream().setFormat(format, duration);
  if (error.empty()) {
    // Changed only on success, so a refused format leaves the preset and the flag as they were.
    input.hasActiveFormat_ = true;
    preset_ = CameraSessionPreset::inputPriority;
  }
  return error;
}

bool CameraSession::canAddInput(Input& input) {
  if (input_) {
    lastFailure_ = "another input is attached";
    return false;
  }
  // setActiveFormat() has already set this format on the stream. If the preset was changed since,
  // or the input has no format of its own, the preset is resolved below, where inputPriority picks
  // as high does.
  if (preset_ == CameraSessionPreset::inputPriority && input.hasActiveFormat_) {
    return true;
  }
  std::optional<CameraFormat> format = presetFormat(input.device(), preset_);
  if (!format) {
    lastFailure_ = "no format of the session's preset";
    return false;
  }
  std::optional<FrameDuration> duration;
  // Asks for 1/30 s per frame only where the format lists that rate; otherwise no duration is
  // requested.
  if (holds30(*format)) {
    duration = FrameDuration{1, static_cast<int32_t>(preferredRate)};
  }
  std::string error = input.stream().setFormat(*format, duration);
  if (!error.empty()) {
    cameraSessionLog().info("{} refused {}x{}: {}", Log::pub(input.device().localizedName), format->width,
                            format->height, Log::pub(error));
    lastFailure_ = std::move(error);
    return false;
  }
  // The preset's format has now replaced the input's own on the stream.
  input.hasActiveFormat_ = false;
  return true;
}

void CameraSession::addInput(std::shared_ptr<Input> input) {
  input_ = std::move(input);
  apply();
}

void CameraSession::removeInput() {
  // Must precede the reset, since stopStreaming() reaches the stream through input_. It takes
  // effect at once, even inside an open configuration.
  stopStreaming();
  input_.reset();
}

void CameraSession::addOutput(SerialQueue& deliveryQueue, FrameHandler handler) {
  output_ = std::make_shared<Output>(deliveryQueue, std::move(handler));
  apply();
}

void CameraSession::removeOutput() {
  // The stream holds a plain reference to the output, so it has to stop before the output is
  // released.
  stopStreaming();
  output_.reset();
}

void CameraSession::startRunning() {
  running_ = true;
  apply();
}

void CameraSession::stopRunning() {
  running_ = false;
  stopStreaming();
}

void CameraSession::apply() {
  // Testing streaming_ makes repeated calls harmless, as a running stream is not started twice.
  if (configurationDepth_ > 0 || !running_ || !input_ || !output_ || streaming_) {
    return;
  }
  std::string error = input_->stream().start(*output_);
  if (!error.empty()) {
    cameraSessionLog().error("could not start capture on {}: {}", Log::pub(input_->device().localizedName),
                             Log::pub(error));
    // running_ stays set, so the next apply() tries to start again.
    lastFailure_ = std::move(error);
    return;
  }
  streaming_ = true;
  lastFailure_.clear();
}

void CameraSession::stopStreaming() {
  if (streaming_ && input_) {
    input_->stream().stop();
  }
  streaming_ = false;
}

} // namespace lanternfly::platform
