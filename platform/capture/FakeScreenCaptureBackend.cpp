/*
 * Plays back answers that a test has set, while recording the requests made. One mutex guards the
 * script, the counters and the stream flags, and one condition variable holds back content and
 * screenshot calls. A started stream is a handle that owns its state, while the backend keeps weak
 * references to reach the handlers. Frames and endings are delivered from a snapshot of the
 * running streams with the mutex released, so a handler may call back into the backend.
 */
#include "platform/capture/FakeScreenCaptureBackend.h"

#include <algorithm>

namespace lanternfly::platform {

// The handle returned to the caller. It locks its owner's mutex even when destroyed, so the
// backend must outlive its streams. Stopping clears the flag without calling onStop, and stopping
// twice is harmless.
class FakeScreenCaptureBackend::Stream final : public CaptureStream {
public:
  Stream(FakeScreenCaptureBackend& owner, std::shared_ptr<StreamState> state)
      : owner_(owner), state_(std::move(state)) {}
  ~Stream() override { stop(); }
  void stop() override {
    std::lock_guard lock(owner_.mutex_);
    state_->running = false;
  }

private:
  FakeScreenCaptureBackend& owner_;
  std::shared_ptr<StreamState> state_;
};

FakeScreenCaptureBackend::~FakeScreenCaptureBackend() { holdAnswers(false); }

void FakeScreenCaptureBackend::setContent(ShareableContent content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  // New content cancels an earlier content error, which would otherwise still win in
  // shareableContent().
  contentError_.reset();
}

void FakeScreenCaptureBackend::setContentError(CaptureError error) {
  std::lock_guard lock(mutex_);
  contentError_ = std::move(error);
}

void FakeScreenCaptureBackend::setUnavailable(std::optional<CaptureError> reason) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(reason);
}

void FakeScreenCaptureBackend::holdAnswers(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  released_.notify_all();
}

void FakeScreenCaptureBackend::allowHeldScreenshots(int n) {
  {
    std::lock_guard lock(mutex_);
    // Permits add up and are spent by screenshots alone. With answers held, 2 permits and 3
    // waiting screenshots, two answer and the third keeps waiting; shareableContent() waits for
    // the hold itself to end.
    permits_ += n;
  }
  released_.notify_all();
}

void FakeScreenCaptureBackend::waitWhileHeld(std::unique_lock<std::mutex>& lock) {
  released_.wait(lock, [&] { return !held_; });
}

int FakeScreenCaptureBackend::contentRequests() const {
  std::lock_guard lock(mutex_);
  return contentRequests_;
}

void FakeScreenCaptureBackend::setScreenshot(uint32_t id, ImageRef image) {
  std::lock_guard lock(mutex_);
  screenshots_[id] = std::move(image);
}

int FakeScreenCaptureBackend::screenshotsInFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

int FakeScreenCaptureBackend::maxScreenshotsInFlight() const {
  std::lock_guard lock(mutex_);
  return maxInFlight_;
}

std::vector<uint32_t> FakeScreenCaptureBackend::screenshotOrder() const {
  std::lock_guard lock(mutex_);
  return screenshotOrder_;
}

void FakeScreenCaptureBackend::failNextStart(CaptureError error) {
  std::lock_guard lock(mutex_);
  nextStartError_ = std::move(error);
}

std::vector<std::shared_ptr<FakeScreenCaptureBackend::StreamState>> FakeScreenCaptureBackend::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<StreamState>> out;
  for (const auto& weak : streams_) {
    // The lock() result keeps the state alive in the returned list, even if a handler destroys its
    // stream during delivery.
    if (auto s = weak.lock(); s && s->running) {
      out.push_back(s);
    }
  }
  return out;
}

int FakeScreenCaptureBackend::runningStreams() const { return static_cast<int>(running().size()); }

int FakeScreenCaptureBackend::startedStreams() const {
  std::lock_guard lock(mutex_);
  return started_;
}

CaptureConfiguration FakeScreenCaptureBackend::lastConfiguration() const {
  std::lock_guard lock(mutex_);
  return lastConfig_;
}

CaptureFilter FakeScreenCaptureBackend::lastFilter() const {
  std::lock_guard lock(mutex_);
  return lastFilter_;
}

void FakeScreenCaptureBackend::emitFrame(const ImageRef& frame) {
  for (const auto& s : running()) {
    s->onFrame(frame);
  }
}

void FakeScreenCaptureBackend::endStreams(const CaptureError& error) {
  for (const auto& s : running()) {
    {
      std::lock_guard lock(mutex_);
      // Cleared before onStop runs, so a handler that asks for runningStreams() no longer counts
      // this one.
      s->running = false;
    }
    if (s->onStop) {
      s->onStop(error);
    }
  }
}

std::optional<CaptureError> FakeScreenCaptureBackend::unavailableReason() const {
  std::lock_guard lock(mutex_);
  return unavailable_;
}

CaptureResult<ShareableContent> FakeScreenCaptureBackend::shareableContent() {
  std::unique_lock lock(mutex_);
  ++contentRequests_;
  // The answer is picked after the wait, so content or errors set during the hold are what the
  // caller gets. Unavailability wins over a content error.
  waitWhileHeld(lock);
  if (unavailable_) {
    return *unavailable_;
  }
  if (contentError_) {
    return *contentError_;
  }
  return content_;
}

CaptureResult<ImageRef> FakeScreenCaptureBackend::screenshot(const CaptureFilter& filter, const CaptureConfiguration&) {
  const uint32_t id = filter.kind == CaptureFilter::Kind::Window ? filter.windowID : filter.displayID;
  std::unique_lock lock(mutex_);
  // Recorded before waiting, so the order is that of the calls and not of the answers.
  screenshotOrder_.push_back(id);
  ++inFlight_;
  maxInFlight_ = std::max(maxInFlight_, inFlight_);
  // Waiting releases the mutex, which lets further calls enter and raise inFlight_. A call that
  // needn't wait keeps the mutex throughout, so overlap is seen through held answers.
  released_.wait(lock, [&] { return !held_ || permits_ > 0; });
  // Without a hold, no permit is used up.
  if (held_) {
    --permits_;
  }
  --inFlight_;
  if (unavailable_) {
    return *unavailable_;
  }
  auto it = screenshots_.find(id);
  if (it == screenshots_.end() || !it->second) {
    return CaptureError{CaptureError::Kind::NotFound, "no such content"};
  }
  return it->second;
}

CaptureResult<std::unique_ptr<CaptureStream>> FakeScreenCaptureBackend::startStream(const CaptureFilter& filter,
                                                                                   const CaptureConfiguration& config,
                                                                                   FrameHandler onFrame,
                                                                                   StopHandler onStop) {
  std::lock_guard lock(mutex_);
  lastConfig_ = config;
  lastFilter_ = filter;
  // An unavailable backend fails the start without using up nextStartError_, which then applies to
  // a later start. The configuration and filter are recorded even for failed starts, but started_
  // counts successes.
  if (unavailable_) {
    return *unavailable_;
  }
  if (nextStartError_) {
    CaptureError error = *nextStartError_;
    nextStartError_.reset();
    return error;
  }
  ++started_;
  auto state = std::make_shared<StreamState>(StreamState{std::move(onFrame), std::move(onStop), true});
  streams_.push_back(state);
  return std::unique_ptr<CaptureStream>(std::make_unique<Stream>(*this, state));
}

void FakeScreenCaptureBackend::setIcon(uint32_t id, ImageRef icon) {
  std::lock_guard lock(mutex_);
  icons_[id] = std::move(icon);
}

CaptureResult<ImageRef> FakeScreenCaptureBackend::windowIcon(uint32_t windowID, int) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(windowID);
  if (it == icons_.end()) {
    return CaptureError{CaptureError::Kind::NotFound, "the window has no icon"};
  }
  return it->second;
}

} // namespace lanternfly::platform
