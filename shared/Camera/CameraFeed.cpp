/*
 * Starts and stops a camera stream on one serial queue and carries its frames over a second queue
 * to a replaceable callback. Public calls post their work to the session queue, so the session,
 * the flags and the current ID need no lock; the callback is used by both queues and sits behind
 * the mutex in FrameGate. A start checks permission, picks a camera, configures input, format and
 * output, then runs the session. A camera in use elsewhere leads to a timed retry of that whole
 * sequence, and a stop takes the session apart again and reports that no camera is in use.
 */
#include "shared/Camera/CameraFeed.h"

#include <thread>

#include "platform/Log.h"
#include "platform/camera/CameraBusy.h"
#include "shared/Camera/CameraChoice.h"
#include "shared/Camera/CameraFormatChoice.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly {

using platform::CameraAuthorization;
using platform::CameraSession;
using platform::CameraSessionPreset;
using platform::Log;

namespace {
const platform::Logger& cameraFeedLog() {
  return Log::get("studio.quillmere.Lanternfly", "CameraFeed");
}
} // namespace

// The frame callback as the delivery queue sees it: swapped under a short
// lock, called outside it, so a frame delivered during a replacement reaches
// the old or the new callback whole.
struct CameraFeed::FrameGate {
  std::mutex mutex;
  std::shared_ptr<const FrameCallback> callback;

  // Calls through its own shared copy, so a slow callback does not hold up a replacement, and a
  // replaced callback stays alive until its call returns. The old callback may therefore still be
  // running just after the swap. Without a frame or a callback nothing is called.
  void deliver(const platform::PixelBufferRef& frame, int64_t presentationNs) {
    std::shared_ptr<const FrameCallback> current;
    {
      std::lock_guard lock(mutex);
      current = callback;
    }
    if (frame && current && *current) {
      (*current)(frame, platform::MediaTime::fromNanoseconds(presentationNs));
    }
  }
};

// The session is built from the member backend_, because the parameter has been moved from by
// then. This relies on backend_ being declared before session_ in the header.
CameraFeed::CameraFeed(std::shared_ptr<platform::CameraBackend> backend, platform::MainExecutor& main,
                       platform::MainExecutor* busyRetryTimer)
    : backend_(std::move(backend)), main_(main), busyRetryTimer_(busyRetryTimer),
      sessionQueue_(std::make_shared<platform::SerialQueue>("studio.quillmere.Lanternfly.CameraFeed.session")),
      deliveryQueue_(std::make_shared<platform::SerialQueue>("studio.quillmere.Lanternfly.CameraFeed.delivery")),
      frameGate_(std::make_shared<FrameGate>()), session_(std::make_unique<CameraSession>(backend_)) {}

std::shared_ptr<CameraFeed> CameraFeed::create(std::shared_ptr<platform::CameraBackend> backend,
                                               platform::MainExecutor& main,
                                               platform::MainExecutor* busyRetryTimer) {
  std::shared_ptr<CameraFeed> feed(new CameraFeed(std::move(backend), main, busyRetryTimer));
  // Subscribing has to wait until a shared_ptr owns the feed: inside the constructor
  // weak_from_this() is still empty, and every device event would be dropped.
  feed->observeDevices();
  return feed;
}

CameraFeed::~CameraFeed() {
  deviceSubscription_.cancel();
  busyRetry_.cancel();
  // The session stops its stream before the queues go. When the last
  // reference drops on one of the feed's own queues, that queue cannot join
  // itself: a helper thread ends both once the current work returns.
  if (sessionQueue_->isCurrent() || deliveryQueue_->isCurrent()) {
    // The thread owns the session and a share of both queues and touches no member, since the feed
    // is gone while it runs. The order matches the direct path below: the delivery queue goes last
    // because the session's output was given a reference to it.
    std::thread([session = std::move(session_), q1 = sessionQueue_, q2 = deliveryQueue_]() mutable {
      q1->shutdown();
      session.reset();
      q2->shutdown();
    }).detach();
    return;
  }
  sessionQueue_->shutdown();
  session_.reset();
  deliveryQueue_->shutdown();
}

std::shared_ptr<platform::CameraBackend> CameraFeed::defaultBackend() {
  // Built on the first call and then shared for the rest of the process. Initialization of a local
  // static is thread-safe, so simultaneous first calls still make one backend.
  static const std::shared_ptr<platform::CameraBackend> backend = platform::CameraBackend::makeForEnvironment(
      {std::string(FrameChannel::deviceLocalizedName), std::string(FrameChannel::deviceManufacturer),
       std::string(FrameChannel::deviceModel)});
  return backend;
}

void CameraFeed::onSessionQueue(std::function<void(CameraFeed&)> work) {
  // The weak pointer is locked only when the work's turn comes, so queued work neither prolongs
  // the feed nor runs after it. During the work this lock may become the last reference, in which
  // case the destructor runs on this very queue.
  sessionQueue_->async([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) {
      work(*self);
    }
  });
}

void CameraFeed::observeDevices() {
  deviceSubscription_ = backend_->observeDevices([weak = weak_from_this()](const platform::CameraDeviceEvent& e) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // Held until the queued work has run.
    self->sessionQueue_->async([self, e] {
      if (e.kind == platform::CameraDeviceEvent::Kind::connected) {
        self->handleDeviceConnected(e.device);
      } else {
        self->handleDeviceDisconnected(e.device);
      }
    });
  });
}

void CameraFeed::start() {
  onSessionQueue([](CameraFeed& self) {
    // Stays set even if the sequence below fails: a waiting retry checks it, and a camera
    // connected later uses it to start again.
    self.startRequested_ = true;
    self.cancelBusyRetry();
    self.startSequence();
  });
}

void CameraFeed::stop() {
  onSessionQueue([](CameraFeed& self) {
    // Also disarms a retry whose timer has already fired but whose work is still queued behind
    // this one.
    self.startRequested_ = false;
    self.cancelBusyRetry();
    self.stopSequence();
  });
}

void CameraFeed::cancelBusyRetry() {
  busyRetry_.cancel();
  busyRetries_ = 0;
}

void CameraFeed::retryWhileBusy(const platform::CameraDevice& device, const std::string& error) {
  // A newly connected camera can lead here while an earlier retry still waits; replacing that one
  // keeps a single retry pending.
  busyRetry_.cancel();
  // 3000 ms / 250 ms gives 12 retries after the start that first found the camera busy. The
  // division truncates, so a 700 ms interval would give 4.
  constexpr int maxRetries = static_cast<int>(busyRetryLimit / busyRetryInterval);
  if (busyRetries_ >= maxRetries) {
    cameraFeedLog().error("{} is still in use after {} ms; the camera stays off: {}",
                          Log::pub(device.localizedName), busyRetryLimit.count(), Log::pub(error));
    // The start request stays in force, so a camera that connects later begins with a full count
    // of retries.
    busyRetries_ = 0;
    return;
  }
  ++busyRetries_;
  cameraFeedLog().info("{} is in use; trying again in {} ms ({})", Log::pub(device.localizedName),
                       busyRetryInterval.count(), Log::pub(error));
  // The timer may fire on another executor, so the retry moves to the session queue and checks the
  // flags there, as a stop or a successful start may have come in between.
  auto retry = [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->onSessionQueue([](CameraFeed& feed) {
        if (feed.startRequested_ && !feed.started_) {
          feed.startSequence();
        }
      });
    }
  };
  busyRetry_ = busyRetryTimer_ ? busyRetryTimer_->postAfter(busyRetryInterval, std::move(retry))
                               : sessionQueue_->asyncAfter(busyRetryInterval, std::move(retry));
}

void CameraFeed::stopAndWait() {
  sessionQueue_->sync([this] {
    startRequested_ = false;
    cancelBusyRetry();
    stopSequence();
    // Declared before the lock and so destroyed after it: the old callback's destructor never runs
    // with the gate's mutex held.
    std::shared_ptr<const FrameCallback> previous;
    std::lock_guard lock(frameGate_->mutex);
    previous = std::exchange(frameGate_->callback, nullptr);
  });
}

void CameraFeed::setFrameCallback(FrameCallback callback) {
  onSessionQueue([callback = std::move(callback)](CameraFeed& self) mutable {
    // An empty function is stored as null, which clears the callback.
    auto replacement = callback ? std::make_shared<const FrameCallback>(std::move(callback)) : nullptr;
    std::shared_ptr<const FrameCallback> previous;
    {
      std::lock_guard lock(self.frameGate_->mutex);
      previous = std::exchange(self.frameGate_->callback, std::move(replacement));
    }
    // `previous` is released here, on the session queue, unless a frame still holds it.
  });
}

void CameraFeed::setOnDeviceChanged(DeviceChangedCallback callback) {
  onSessionQueue([callback = std::move(callback)](CameraFeed& self) mutable {
    self.deviceChangedCallback_ = std::move(callback);
  });
}

std::optional<std::string> CameraFeed::currentDeviceUID() {
  std::optional<std::string> uid;
  // Waits behind work queued earlier, so a call right after start() sees the outcome of that first
  // attempt.
  sessionQueue_->sync([&] { uid = currentUID_; });
  return uid;
}

void CameraFeed::reportDeviceChanged(const std::optional<std::string>& uniqueID) {
  if (deviceChangedCallback_) {
    // Callback and ID are copied, so the report tells the state at the time of the change, and
    // goes to the callback set then, even if either has changed since.
    main_.post([callback = deviceChangedCallback_, uniqueID] { callback(uniqueID); });
  }
}

// Every early return leaves started_ false, so a later start, retry or connected camera can run
// the sequence again from the top.
void CameraFeed::startSequence() {
  if (started_) {
    return;
  }
  switch (backend_->authorizationStatus()) {
  case CameraAuthorization::restricted:
  case CameraAuthorization::denied:
    cameraFeedLog().error("camera access denied; CameraFeed cannot start");
    return;
  case CameraAuthorization::notDetermined:
    cameraFeedLog().info("camera access not determined; deferring session start until access resolves");
    backend_->requestAccess([weak = weak_from_this()](bool granted) {
      if (auto self = weak.lock()) {
        self->onSessionQueue([granted](CameraFeed& feed) {
          if (granted) {
            feed.startSequence();
          } else {
            cameraFeedLog().error("camera access denied; CameraFeed will not produce frames");
          }
        });
      }
    });
    return;
  case CameraAuthorization::authorized:
    break;
  }
  std::optional<platform::CameraDevice> device = pick();
  if (!device) {
    // Say which: no device at all, or only our own virtual camera.
    if (backend_->devices().empty()) {
      cameraFeedLog().error("no video capture device found");
    } else {
      cameraFeedLog().error("no real video capture device available (only Lanternfly itself)");
    }
    return;
  }
  // Each way out before the final commit below must commit first, to keep begin and commit paired.
  session_->beginConfiguration();
  std::string error;
  std::shared_ptr<CameraSession::Input> input = session_->makeInput(*device, error);
  if (!input) {
    session_->commitConfiguration();
    // Busy can show up when the input is made, when it is added, or when the stream starts; all
    // three lead to a retry. Any other error here ends the attempt.
    if (platform::CameraBusy::is(error)) {
      retryWhileBusy(*device, error);
      return;
    }
    cameraFeedLog().error("failed to create V4L2 device input: {}", Log::pub(error));
    return;
  }
  // Comes before the input is offered, since acceptance can depend on the session's settings; the
  // retry on the high preset rests on that. The result is used only for the log.
  bool avoidedAtFormat = applyReactionsFreeFormat(*input);
  if (session_->canAddInput(*input)) {
    session_->addInput(input);
  } else if (!retryInputOnHighPreset(input)) {
    session_->commitConfiguration();
    if (platform::CameraBusy::is(session_->lastFailure())) {
      retryWhileBusy(*device, session_->lastFailure());
      return;
    }
    cameraFeedLog().error("session rejected device input for {} (even after .high preset fallback)",
                          Log::pub(device->localizedName));
    return;
  }
  currentUID_ = device->uniqueID;
  if (!session_->canAddOutput()) {
    cameraFeedLog().error("session rejected video data output");
    session_->commitConfiguration();
    return;
  }
  // Captures the gate and not the feed, so the stream does not keep the feed alive and a late
  // frame still finds a valid gate.
  session_->addOutput(*deliveryQueue_, [gate = frameGate_](const platform::PixelBufferRef& frame, int64_t pts) {
    gate->deliver(frame, pts);
  });
  session_->commitConfiguration();
  session_->startRunning();
  if (!session_->isStreaming() && platform::CameraBusy::is(session_->lastFailure())) {
    // Copied before the teardown, so that the retry logs the reason of the failed start whatever
    // the calls below do.
    const std::string why = session_->lastFailure();
    session_->stopRunning();
    session_->removeOutput();
    session_->removeInput();
    currentUID_.reset();
    retryWhileBusy(*device, why);
    return;
  }
  // From here on, pinning and device events switch the live session instead of starting one.
  started_ = true;
  busyRetries_ = 0;
  cameraFeedLog().info("CameraFeed started on {} preset={}", Log::pub(device->localizedName),
                       Log::pub(platform::presetName(session_->preset())));
  // No reaction effects exist on this platform: both system settings read off.
  cameraFeedLog().info("Reactions: avoidedAtFormat={} systemEnabled={} gestures={}",
                       Log::pub(avoidedAtFormat), Log::pub(false), Log::pub(false));
  reportDeviceChanged(currentUID_);
}

// Without a running stream this does nothing and reports nothing, so a second stop() is silent.
// The frame callback stays in place for the next start.
void CameraFeed::stopSequence() {
  if (!started_) {
    return;
  }
  started_ = false;
  session_->stopRunning();
  session_->removeOutput();
  session_->removeInput();
  currentUID_.reset();
  cameraFeedLog().info("CameraFeed stopped");
  reportDeviceChanged(std::nullopt);
}

// True means an explicit format was set, false that a preset was chosen instead. Callers go on in
// both cases.
bool CameraFeed::applyReactionsFreeFormat(CameraSession::Input& input) {
  const platform::CameraDevice& device = input.device();
  std::optional<platform::CameraFormat> format =
      CameraFormatChoice::preferredFormat(device.formats, preferredWidth, preferredHeight);
  if (!format) {
    cameraFeedLog().info("no non-Reactions format on {}; falling back to preset (Reactions may apply)",
                         Log::pub(device.localizedName));
    applySessionPreset(device);
    return false;
  }
  std::string error = session_->setActiveFormat(input, *format, CameraFormatChoice::frameDuration(*format));
  // An empty string means success.
  if (!error.empty()) {
    cameraFeedLog().error("VIDIOC_S_FMT failed on {}: {}; falling back to preset",
                          Log::pub(device.localizedName), Log::pub(error));
    applySessionPreset(device);
    return false;
  }
  cameraFeedLog().info("CameraFeed format {}x{} (Reactions OFF) on {}", format->width, format->height,
                       Log::pub(device.localizedName));
  return true;
}

void CameraFeed::applySessionPreset(const platform::CameraDevice& device) {
  if (CameraSession::supportsPreset(device, CameraSessionPreset::hd1920x1080)) {
    session_->setPreset(CameraSessionPreset::hd1920x1080);
  } else if (CameraSession::supportsPreset(device, CameraSessionPreset::hd1280x720)) {
    session_->setPreset(CameraSessionPreset::hd1280x720);
    cameraFeedLog().info("1080p preset unsupported on {}; using 720p", Log::pub(device.localizedName));
  } else {
    // The last resort is set without a support check, so each path through here sets some preset.
    session_->setPreset(CameraSessionPreset::high);
    cameraFeedLog().info("1080p+720p presets unsupported on {}; using .high", Log::pub(device.localizedName));
  }
}

// On true the input has already been added and the caller must not add it again. On false the high
// preset stays set, and ending the open configuration is left to the caller.
bool CameraFeed::retryInputOnHighPreset(const std::shared_ptr<CameraSession::Input>& input) {
  cameraFeedLog().error("first canAddInput failed for {}; resetting to .high preset and retrying",
                        Log::pub(input->device().localizedName));
  session_->setPreset(CameraSessionPreset::high);
  if (!session_->canAddInput(*input)) {
    return false;
  }
  session_->addInput(input);
  return true;
}

} // namespace lanternfly
