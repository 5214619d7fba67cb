/*
 * Runs one capture stream for a window or display and passes its frames on. start() and stop()
 * queue their work, so they take effect in the order called, and both go through stopOnQueue(),
 * which leaves at most one stream held. The stream calls deliver(), which stores the newest frame
 * for latest() and texture() and then calls the frame callback. The frame, the callback and the
 * stream each have their own mutex, and callbacks run with none of them held.
 */
#include "shared/Slides/WindowCaptureSlideSource.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "platform/Log.h"
#include "platform/capture/PortalScreenCaptureBackend.h"
#include "platform/text/TextCompare.h"

namespace lanternfly {

using platform::CaptureError;
using platform::ImageRef;

namespace {

const platform::Logger& captureLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "WindowCapture");
  return log;
}

// Set while this thread runs a frame callback: a callback that feeds a frame
// back into the source synchronously is caught here instead of recursing.
thread_local bool tDelivering = false;
// Shared by all sources, so the re-entry message is logged once per process.
std::atomic<bool> gReentryLogged{false};

// The parameter is unsigned char because tolower() is undefined for negative values other than
// EOF, which bytes above 127 would be where char is signed.
std::string lowercaseAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

} // namespace

// The minimum is applied to each side first, then the longer side is capped with the aspect kept.
// At scale 1, 3840 x 2160 gets f = 0.75 and becomes 2880 x 1620, and 10 x 100 becomes 64 x 100. A
// capped result can fall below the minimum: 64 x 10000 becomes 18 x 2880.
WindowCaptureSlideSource::CaptureSize WindowCaptureSlideSource::captureSize(double widthPoints, double heightPoints,
                                                                            double scale) {
  double w = std::max(widthPoints, minimumSide) * scale;
  double h = std::max(heightPoints, minimumSide) * scale;
  const double longer = std::max(w, h);
  if (longer > maxCaptureDimension) {
    const double f = maxCaptureDimension / longer;
    w *= f;
    h *= f;
  }
  return {static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
}

std::string WindowCaptureSlideSource::displayNameFor(const Target& target) {
  if (target.kind == Target::Kind::Display) {
    return fmt::format("Screen \u2014 {} \u00D7 {}", target.display.width(), target.display.height());
  }
  if (target.window.windowID == platform::PortalScreenCaptureBackend::shareChoiceID ||
      target.window.windowID == platform::PortalScreenCaptureBackend::lastShareID) {
    return "Shared window or screen"; // what was picked is known to the portal alone
  }
  const auto& owner = target.window.owningApplication;
  const std::string app = owner ? owner->applicationName : "Window";
  // Trimmed first, so a title of nothing but white space counts as none and the application name
  // stands alone.
  const std::string title = platform::trimWhitespaceAndNewlines(target.window.title.value_or(""));
  return title.empty() ? app : app + "\u2014" + title;
}

// False only when both tests match: the owner's bundle identifier, lower-cased to suit the
// lower-case literal, and the words in the title. A window without a title therefore gives true.
bool WindowCaptureSlideSource::originTopLeftFor(const Target& target) {
  if (target.kind == Target::Kind::Display || !target.window.owningApplication) {
    return true;
  }
  const bool keynote = lowercaseAscii(target.window.owningApplication->bundleIdentifier) == "com.apple.iwork.keynote";
  return !(keynote && platform::containsCaseInsensitive(target.window.title.value_or(""), "presenter display"));
}

// The name and the origin are computed from target_, as the parameter has been moved from by then;
// target_ must stay declared before them.
WindowCaptureSlideSource::WindowCaptureSlideSource(Target target,
                                                   std::shared_ptr<platform::ScreenCaptureBackend> backend,
                                                   platform::MainExecutor& completions)
    : id_(platform::Uuid::random()), target_(std::move(target)), displayName_(displayNameFor(target_)),
      originTopLeft_(originTopLeftFor(target_)), backend_(std::move(backend)), completions_(completions),
      queue_("studio.quillmere.Lanternfly.windowCapture") {}

// The order matters: with the queue shut down first, no queued start can open a stream after the
// final stop.
WindowCaptureSlideSource::~WindowCaptureSlideSource() {
  queue_.shutdown(); // runs a start or stop still queued
  stopOnQueue();     // the queue's thread is gone: this thread is the only one left
}

// Points into target_, so it is valid only while the source lives; null for a display.
const platform::CaptureWindow* WindowCaptureSlideSource::window() const {
  return target_.kind == Target::Kind::Window ? &target_.window : nullptr;
}

std::optional<std::string> WindowCaptureSlideSource::capturedBundleIdentifier() const {
  if (target_.kind != Target::Kind::Window || !target_.window.owningApplication) {
    return std::nullopt;
  }
  return target_.window.owningApplication->bundleIdentifier;
}

void WindowCaptureSlideSource::setOnFrame(FrameCallback callback) {
  std::lock_guard lock(onFrameMutex_);
  onFrame_ = std::move(callback);
}

// Returns a copy, so deliver() can call it without holding the lock and a callback may itself call
// setOnFrame().
WindowCaptureSlideSource::FrameCallback WindowCaptureSlideSource::onFrame() const {
  std::lock_guard lock(onFrameMutex_);
  return onFrame_;
}

void WindowCaptureSlideSource::start(StartCallback done) {
  queue_.async([this, done = std::move(done)]() mutable {
    stopOnQueue(); // a second start replaces the first stream, never leaks it
    // Cleared before the stream starts, so an end reported while it is starting is not
    // overwritten.
    ended_.store(false);
    const bool isWindow = target_.kind == Target::Kind::Window;
    const platform::CaptureRect& frame = isWindow ? target_.window.frame : target_.display.frame;
    const CaptureSize size = captureSize(frame.width, frame.height);
    const platform::CaptureFilter filter = isWindow
                                               ? platform::CaptureFilter::window(target_.window.windowID)
                                               : platform::CaptureFilter::display(target_.display.displayID,
                                                                                  target_.excludingApplications);
    const platform::CaptureConfiguration config{size.width, size.height, 1.0 / 30.0};
    // The callbacks hold a plain `this`, which is why the destructor must stop the stream before
    // the members go. deliver() does not look at stream_, so a frame arriving before stream_ is
    // set is kept as well.
    auto started = backend_->startStream(
        filter, config, [this](ImageRef f) { deliver(std::move(f)); },
        [this, weak = std::weak_ptr<WindowCaptureSlideSource*>(self_)](const CaptureError& e) {
          captureLog().error("Window capture stopped with error: {}", e.message);
          ended_.store(true);
          // The post may run after the source is gone; the weak pointer has then expired and
          // onEnded_ is not touched. Locking it keeps the pointer alive, not the source, so this
          // relies on the source being destroyed on the executor's thread.
          completions_.post([weak] {
            if (auto self = weak.lock(); self && (*self)->onEnded_) {
              (*self)->onEnded_();
            }
          });
        });
    if (!started.ok()) {
      completions_.post([done = std::move(done), error = started.error().message] { done(error); });
      return;
    }
    {
      std::lock_guard lock(streamMutex_);
      stream_ = std::move(started.value());
    }
    captureLog().info("Window capture started: {} at {}\u00D7{}", displayName_, size.width, size.height);
    completions_.post([done = std::move(done)] { done(std::nullopt); });
  });
}

// Needs no lock because the end notice reads onEnded_ in a post that runs on the same thread.
void WindowCaptureSlideSource::setOnEnded(std::function<void()> callback) { onEnded_ = std::move(callback); }

void WindowCaptureSlideSource::stop(StopCallback done) {
  // The completion is moved into the post, never copied: whatever it holds
  // (often this source itself) is then released on the completion executor,
  // not on this source's own queue.
  queue_.async([this, done = std::move(done)]() mutable {
    // Stopping comes before the post, so `done` runs only after the stream's stop() has returned.
    stopOnQueue();
    if (done) {
      completions_.post(std::move(done));
    }
  });
}

// Takes the stream out under the lock but stops it outside, so isRunning() does not wait for a
// slow stop. The member is null afterwards, which makes a repeated call return at once.
void WindowCaptureSlideSource::stopOnQueue() {
  std::unique_ptr<platform::CaptureStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = std::move(stream_);
  }
  if (!stream) {
    return;
  }
  stream->stop();
  captureLog().info("Window capture stopped: {}", displayName_);
}

// Tells whether a stream is held. One that ended by itself is held until the next start or stop,
// so hasEnded() has to be asked too.
bool WindowCaptureSlideSource::isRunning() const {
  std::lock_guard lock(streamMutex_);
  return stream_ != nullptr;
}

// The frame is stored before the re-entry check, so a frame fed back by a callback still becomes
// the newest one; only its callback is skipped.
void WindowCaptureSlideSource::deliver(ImageRef frame) {
  {
    std::lock_guard lock(stateMutex_);
    latest_ = frame;
  }
  // The flag belongs to the thread, not to one source: callbacks on other threads are unaffected,
  // while another source's frame delivered inside this callback is held back too.
  if (tDelivering) {
    if (!gReentryLogged.exchange(true)) {
      captureLog().error("frame delivery re-entered on the windowCapture queue; dropping sample to avoid "
                         "stack-overflow crash. This indicates an upstream callback chain that fed the sample back "
                         "into us synchronously.");
    }
    return;
  }
  const FrameCallback callback = onFrame();
  if (!callback) {
    return;
  }
  tDelivering = true;
  // Clears the flag even when the callback throws; left set, it would silence every later callback
  // on this thread.
  struct Reset {
    ~Reset() { tDelivering = false; }
  } reset;
  callback(std::move(frame));
}

ImageRef WindowCaptureSlideSource::latest() const {
  std::lock_guard lock(stateMutex_);
  return latest_;
}

// latest() has released its lock before `done` runs, so `done` may call back into the source.
void WindowCaptureSlideSource::texture(int, PixelSize, ImageCallback done) { done(latest()); }

// There is nothing to prepare, as frames come from the running stream, so `done` runs at once on
// the caller's thread.
void WindowCaptureSlideSource::precache(SlideRange, DoneCallback done) { done(); }

} // namespace lanternfly
