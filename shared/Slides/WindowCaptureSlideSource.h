#pragma once
// One live window or one whole display as a one-slide source: a capture
// stream of the target keeps the newest frame for whoever asks and hands each
// new frame to the per-frame callback.
//
// Created and destroyed on the main thread. start() and stop() run on the
// source's own queue ("studio.quillmere.Lanternfly.windowCapture") and answer
// through the completion executor; frames arrive on the capture stream's
// thread, where the callback is called. Every other member may be called from
// any thread. Destroying the source stops a running capture and waits for it
// (bounded: a stream stops within about 100 ms).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/capture/ScreenCaptureBackend.h"
#include "shared/Slides/CaptureSlideSource.h"

namespace lanternfly {

class WindowCaptureSlideSource final : public CaptureSlideSource {
public:
  // A window alone, or a display without the windows of some applications.
  struct Target {
    enum class Kind { Window, Display };
    Kind kind = Kind::Window;
    platform::CaptureWindow window;
    platform::CaptureDisplay display;
    std::vector<platform::CaptureApplication> excludingApplications;

    static Target ofWindow(platform::CaptureWindow w) { return {Kind::Window, std::move(w), {}, {}}; }
    static Target ofDisplay(platform::CaptureDisplay d, std::vector<platform::CaptureApplication> excluding) {
      return {Kind::Display, {}, d, std::move(excluding)};
    }
  };

  // Pixels per point of this platform's capture sizes: on X11 a point is a pixel.
  static constexpr double pixelsPerPoint = 1;
  // The longer side of a capture, at most.
  static constexpr int maxCaptureDimension = 2880;
  // The smallest side of a target, points, before scaling.
  static constexpr double minimumSide = 64;

  struct CaptureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
  };
  // The capture size of a target of `points` at `scale` pixels per point.
  static CaptureSize captureSize(double widthPoints, double heightPoints, double scale = pixelsPerPoint);
  static std::string displayNameFor(const Target& target);
  static bool originTopLeftFor(const Target& target);


  WindowCaptureSlideSource(Target target, std::shared_ptr<platform::ScreenCaptureBackend> backend,
                           platform::MainExecutor& completions);
  ~WindowCaptureSlideSource() override;

  const Target& target() const { return target_; }
  std::string displayName() const override { return displayName_; }
  bool originTopLeft() const override { return originTopLeft_; }
  // The captured window, for a window target.
  const platform::CaptureWindow* window() const;
  // The bundle identifier of the captured window's application, if any.
  std::optional<std::string> capturedBundleIdentifier() const;

  // Called with every new frame on the stream's thread; may be set or
  // cleared at any time, running or not (the next frame sees the change).
  void setOnFrame(FrameCallback callback) override;
  FrameCallback onFrame() const;

  // Starts capturing (stopping an earlier capture of this source first);
  // `done` gets nothing on success, else the backend's error text.
  void start(StartCallback done) override;
  // Stops capturing; never fails. The newest frame stays available. `done`
  // may be null.
  void stop(StopCallback done) override;
  bool isRunning() const;
  // The stream ended by itself (the window was closed, the display went
  // away) since the last start(); the newest frame stays available.
  bool hasEnded() const { return ended_.load(); }
  // Runs on the completion executor when the stream ends by itself; may be
  // set or cleared at any time from the completion executor's thread.
  void setOnEnded(std::function<void()> callback);

  const platform::Uuid& id() const override { return id_; }
  int slideCount() const override { return 1; }
  int currentIndex() const override { return currentIndex_.load(); }
  void setCurrentIndex(int index) override { currentIndex_.store(index); }
  // The newest frame (whatever index and size), at once; nothing before the first.
  void texture(int index, PixelSize size, ImageCallback done) override;
  void precache(SlideRange indices, DoneCallback done) override;
  platform::ImageRef latest() const;

private:
  void deliver(platform::ImageRef frame);
  void stopOnQueue();

  const platform::Uuid id_;
  const Target target_;
  const std::string displayName_;
  const bool originTopLeft_;
  const std::shared_ptr<platform::ScreenCaptureBackend> backend_;
  platform::MainExecutor& completions_;
  std::atomic<int> currentIndex_{0};

  mutable std::mutex stateMutex_;
  platform::ImageRef latest_; // under stateMutex_

  mutable std::mutex onFrameMutex_;
  FrameCallback onFrame_; // under onFrameMutex_

  mutable std::mutex streamMutex_;
  std::unique_ptr<platform::CaptureStream> stream_; // under streamMutex_

  std::atomic<bool> ended_{false};
  std::function<void()> onEnded_; // the completion executor's thread only
  // Work posted to the completion executor holds this weakly.
  const std::shared_ptr<WindowCaptureSlideSource*> self_ = std::make_shared<WindowCaptureSlideSource*>(this);

  platform::SerialQueue queue_;
};

} // namespace lanternfly
