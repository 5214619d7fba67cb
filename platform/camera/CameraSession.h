#pragma once
// One capture pipeline: at most one input (an opened camera) and one output
// (frame delivery onto a serial queue), configured in batches and started or
// stopped as a whole.
//
// The format an input streams in comes from one of two places: the input's
// own active format, set with setActiveFormat() (the session preset then
// reads `inputPriority`), or the session preset (1920x1080, 1280x720 or
// `high`, the device's largest format), resolved against the device's
// formats when the input is added.
//
// Created, used and destroyed on its owner's queue (the camera feed's session
// queue). Frames are handed to the output's handler on the delivery queue,
// one at a time: a frame that arrives while the previous one is still being
// handled is discarded, never queued.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SerialQueue.h"
#include "platform/camera/CameraBackend.h"

namespace lanternfly::platform {

enum class CameraSessionPreset { high, hd1280x720, hd1920x1080, inputPriority };

// The preset's identifier as log lines show it.
std::string_view presetName(CameraSessionPreset preset);

class CameraSession final {
public:
  using FrameHandler = std::function<void(const PixelBufferRef& frame, int64_t presentationNs)>;

  // An opened device that may be attached to the session.
  class Input final {
  public:
    explicit Input(std::unique_ptr<CameraStream> stream) : stream_(std::move(stream)) {}
    const CameraDevice& device() const { return stream_->device(); }
    CameraStream& stream() { return *stream_; }

  private:
    friend class CameraSession;
    std::unique_ptr<CameraStream> stream_;
    bool hasActiveFormat_ = false;
  };

  explicit CameraSession(std::shared_ptr<CameraBackend> backend);
  ~CameraSession();
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  CameraBackend& backend() { return *backend_; }

  // Changes between begin and commit take effect together at the commit.
  void beginConfiguration();
  void commitConfiguration();

  CameraSessionPreset preset() const { return preset_; }
  void setPreset(CameraSessionPreset preset) { preset_ = preset; }
  // True when `device` offers a format of exactly the preset's size (`high`:
  // any format at all).
  static bool supportsPreset(const CameraDevice& device, CameraSessionPreset preset);
  // The format a preset gives on `device`, if any.
  static std::optional<CameraFormat> presetFormat(const CameraDevice& device, CameraSessionPreset preset);

  // Opens `device` as an input. Returns null and sets `error` when it cannot.
  std::shared_ptr<Input> makeInput(const CameraDevice& device, std::string& error);
  // Sets the input's own format and frame duration; from then on the session
  // preset reads `inputPriority`. Returns an empty string, or why it failed
  // (device busy, format refused).
  std::string setActiveFormat(Input& input, const CameraFormat& format, std::optional<FrameDuration> duration);

  // Settles the input's format (its active format, or the preset's) with the
  // device; false when the device refuses it or another input is attached.
  bool canAddInput(Input& input);
  void addInput(std::shared_ptr<Input> input);
  void removeInput();
  const std::shared_ptr<Input>& input() const { return input_; }

  bool canAddOutput() const { return !output_; }
  void addOutput(SerialQueue& deliveryQueue, FrameHandler handler);
  void removeOutput();

  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_; }
  // True while the attached input streams.
  bool isStreaming() const { return streaming_; }
  // Why the latest refused format or failed stream start failed (empty when
  // none has failed since the session was made or last started streaming).
  const std::string& lastFailure() const { return lastFailure_; }

private:
  class Output;
  void apply();
  void stopStreaming();

  const std::shared_ptr<CameraBackend> backend_;
  CameraSessionPreset preset_ = CameraSessionPreset::high;
  int configurationDepth_ = 0;
  bool running_ = false;
  bool streaming_ = false;
  std::shared_ptr<Input> input_;
  std::shared_ptr<Output> output_;
  std::string lastFailure_;
};

} // namespace lanternfly::platform
