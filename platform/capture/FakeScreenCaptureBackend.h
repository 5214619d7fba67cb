#pragma once
// A scripted screen-capture backend for tests of the logic above the X11
// one: content, screenshots and stream frames are what the test sets, and
// answers can be held back to act out a slow system.
//
// Thread-safe: every member may be called from any thread.

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/capture/ScreenCaptureBackend.h"

namespace lanternfly::platform {

class FakeScreenCaptureBackend final : public ScreenCaptureBackend {
public:
  FakeScreenCaptureBackend() = default;
  // Releases every held answer.
  ~FakeScreenCaptureBackend() override;

  // What shareableContent() answers (content by default, empty).
  void setContent(ShareableContent content);
  void setContentError(CaptureError error);
  void setUnavailable(std::optional<CaptureError> reason);
  // While held, shareableContent() and screenshot() block until released.
  void holdAnswers(bool held);
  // Lets `n` held screenshots answer.
  void allowHeldScreenshots(int n);
  int contentRequests() const;

  // What screenshot() answers for a window or display id (an error when none is set).
  void setScreenshot(uint32_t id, ImageRef image);
  // What windowIcon() answers for a window (NotFound when none is set).
  void setIcon(uint32_t id, ImageRef icon);
  // Screenshots running now, and the most that ever ran at once.
  int screenshotsInFlight() const;
  int maxScreenshotsInFlight() const;
  std::vector<uint32_t> screenshotOrder() const;

  // The next startStream() fails with `error`.
  void failNextStart(CaptureError error);
  // Streams started and not stopped.
  int runningStreams() const;
  int startedStreams() const;
  // The configuration and filter of the last start.
  CaptureConfiguration lastConfiguration() const;
  CaptureFilter lastFilter() const;
  // Delivers a frame to every running stream, on the calling thread.
  void emitFrame(const ImageRef& frame);
  // Ends every running stream by itself with `error`.
  void endStreams(const CaptureError& error);

  std::optional<CaptureError> unavailableReason() const override;
  CaptureResult<ShareableContent> shareableContent() override;
  CaptureResult<ImageRef> screenshot(const CaptureFilter& filter, const CaptureConfiguration& config) override;
  CaptureResult<ImageRef> windowIcon(uint32_t windowID, int size) override;
  CaptureResult<std::unique_ptr<CaptureStream>> startStream(const CaptureFilter& filter,
                                                           const CaptureConfiguration& config, FrameHandler onFrame,
                                                           StopHandler onStop) override;

private:
  struct StreamState {
    FrameHandler onFrame;
    StopHandler onStop;
    bool running = true;
  };
  class Stream;
  void waitWhileHeld(std::unique_lock<std::mutex>& lock);
  std::vector<std::shared_ptr<StreamState>> running() const;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int permits_ = 0;
  std::optional<CaptureError> unavailable_;
  std::optional<CaptureError> contentError_;
  ShareableContent content_;
  int contentRequests_ = 0;
  std::map<uint32_t, ImageRef> screenshots_;
  std::map<uint32_t, ImageRef> icons_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  std::vector<uint32_t> screenshotOrder_;
  std::optional<CaptureError> nextStartError_;
  int started_ = 0;
  CaptureConfiguration lastConfig_;
  CaptureFilter lastFilter_;
  std::vector<std::weak_ptr<StreamState>> streams_;
};

} // namespace lanternfly::platform
