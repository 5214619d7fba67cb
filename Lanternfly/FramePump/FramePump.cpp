// FramePump: creation, start() and stop(), the tracking wiring, and the
// thread hops. The frame path is in FramePumpFrame.cpp, the sink binding in
// FramePumpSink.cpp, the stall hold and preview in FramePumpPreview.cpp, the
// swap in FramePumpSwap.cpp.

#include "Lanternfly/FramePump/FramePump.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"
#include "platform/QueueExecutor.h"
#include "platform/Log.h"
#include "shared/Documents/LanternflyLayers.h"

namespace lanternfly {

namespace {

const platform::Logger& pumpLog() { return platform::Log::get("studio.quillmere.Lanternfly", "FramePump"); }

// Joins a pump's own queue when the pump's last reference went with work on
// that queue, where the queue cannot join itself. The joining threads are
// kept and joined when the process exits, so none can outlive the statics
// the queue's last work item still uses; the exit also waits for a pump
// still tearing itself down (its GL context, its feeds) before it joins.
// Made when the first pump makes its own queue, so that it is destroyed
// before anything made earlier.
class LateQueueJoins final {
public:
  static LateQueueJoins& shared() {
    static LateQueueJoins joins;
    return joins;
  }
  // A pump starts tearing itself down on its own queue; join() ends that.
  void begin() {
    std::lock_guard hold(lock_);
    ++tearingDown_;
  }
  void join(std::shared_ptr<platform::SerialQueue> queue) {
    std::lock_guard hold(lock_);
    --tearingDown_;
    changed_.notify_all();
    std::erase_if(threads_, [](std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>& entry) {
      if (!entry.second->load()) {
        return false;
      }
      entry.first.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.emplace_back(std::thread([queue = std::move(queue), done]() mutable {
                            queue->shutdown();
                            queue.reset();
                            done->store(true);
                          }),
                          done);
  }
  ~LateQueueJoins() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return tearingDown_ == 0; });
    auto threads = std::move(threads_);
    hold.unlock();
    for (auto& [thread, done] : threads) {
      thread.join();
    }
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  int tearingDown_ = 0;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

// The live window layer before any deck: centred at mid depth, a PDF window
// with no asset, shown.
zeph::Layer defaultWindowLayer() {
  zeph::Layer layer;
  layer.id = std::string(zeph::lanternflyLiveLayerName);
  layer.type = zeph::LayerType::window;
  zeph::Position centre{0, 0, 0.5};
  auto [anchor, depth] = centre.snappedToAnchor();
  layer.placement = zeph::Placement{anchor, depth, centre};
  layer.deviceAffinity = zeph::DeviceAffinity::primary;
  layer.visibilityControl = zeph::VisibilityControl::creator;
  layer.authoredBy = zeph::AuthoredBy{"lanternfly.local", std::nullopt, zeph::AuthorKind::human};
  layer.content = zeph::Content(zeph::WindowContent{});
  layer.hidden = false;
  return layer;
}

// The default compositor factory: one GL context, made on the pump queue at
// the first start and kept for the pump's life. Compositors made while
// another still lives share its pipelines: the output and the preview
// compositor then compile and keep one set of programs between them.
FramePump::CompositorFactory defaultCompositorFactory() {
  struct Shared {
    std::shared_ptr<platform::GpuContext> context;
    std::weak_ptr<CompositorPipelines> pipelines; // held by the live compositors alone
  };
  auto shared = std::make_shared<Shared>();
  return [shared](int width, int height) -> std::unique_ptr<FrameCompositor> {
    if (!shared->context) {
      try {
        shared->context = platform::GpuContext::create();
      } catch (const platform::GpuContextError& e) {
        pumpLog().error("cannot create the GL context: {}", e.what());
        return nullptr;
      }
    }
    if (std::shared_ptr<CompositorPipelines> pipelines = shared->pipelines.lock()) {
      return FrameCompositor::create(shared->context, width, height, std::move(pipelines));
    }
    std::unique_ptr<FrameCompositor> made = FrameCompositor::create(shared->context, width, height);
    if (made) {
      shared->pipelines = made->pipelines();
    }
    return made;
  };
}

} // namespace

FramePump::FramePump(Environment environment)
    : log_(pumpLog()),
      clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      main_(*environment.main),
      appearanceDriver_(std::move(environment.appearanceDriver)),
      compositePreview_(std::move(environment.compositePreview)),
      queue_(std::move(environment.queue)),
      cameraBackend_(std::move(environment.cameraBackend)),
      cameraFeed_(std::move(environment.cameraFeed)),
      makeCompositor_(std::move(environment.makeCompositor)),
      ioQueue_(std::move(environment.sessionQueue)),
      wallClock_(std::move(environment.wallClock)),
      makeBridgeServer_(std::move(environment.makeBridgeServer)),
      virtualCamera_(std::move(environment.virtualCamera)),
      handPoseFeed_(std::move(environment.handPoseFeed)),
      faceDetectFeed_(std::move(environment.faceDetectFeed)),
      currentWindowLayer_(defaultWindowLayer()),
      pending_(makePendingFrame()) {
  if (!queue_) {
    LateQueueJoins::shared();
    ownQueue_ = std::make_shared<platform::SerialQueue>(std::string(queueLabel));
    queue_ = std::make_shared<platform::QueueExecutor>(ownQueue_);
  }
  if (!ioQueue_) {
    ownSessionQueue_ = std::make_shared<platform::SerialQueue>(std::string(queueLabel) + ".sessions");
    ioQueue_ = std::make_shared<platform::QueueExecutor>(ownSessionQueue_);
  }
  if (!wallClock_) {
    wallClock_ = [] { return std::chrono::floor<zeph::Date::duration>(std::chrono::system_clock::now()); };
  }
  if (!cameraBackend_) {
    cameraBackend_ = CameraFeed::defaultBackend();
  }
  if (!cameraFeed_) {
    cameraFeed_ = CameraFeed::create(cameraBackend_, main_);
  }
  if (!makeCompositor_) {
    makeCompositor_ = defaultCompositorFactory();
  }
  if (!virtualCamera_) {
    virtualCamera_ = std::make_shared<DaemonVirtualCameraSystem>();
  }
  if (!handPoseFeed_) {
    handPoseFeed_ = std::make_shared<IdleHandPoseFeed>();
  }
  if (!faceDetectFeed_) {
    faceDetectFeed_ = std::make_shared<IdleFaceDetectFeed>();
  }
  platform::Settings& settings = environment.settings ? *environment.settings : platform::Settings::shared();
  if (!makeBridgeServer_) {
    makeBridgeServer_ = [store = &settings](const std::string& session) {
      return std::make_shared<ZEPHBridgeServer>(session, *store);
    };
  }
  gesturesEnabled_ = !settings.boolValue(gesturesDisabledKey).value_or(false);
  model3DLightingConfigAtStart_ = Model3DLightingConfig::savedOrDefaults(settings);
  spatialCompositingConfigAtStart_ = SpatialCompositingConfig::savedOrDefaults(settings);
  // Hand tracking runs on the pump's clock (the poses' arrival times are on it).
  pinchRecognizer_ = std::make_shared<PinchRecognizer>(PinchRecognizer::Parameters::defaults(), clock_);
  twoHandPinchRecognizer_ = std::make_shared<TwoHandPinchRecognizer>(clock_);
  handGestureRecognizer_ = std::make_shared<HandGestureRecognizer>(HandGestureRecognizer::Parameters::defaults(), clock_);
  trackingTelemetry_ = std::make_shared<TrackingTelemetry>(clock_);
  pinchController_ = std::make_shared<PinchTransformController>(
      appearanceDriver_, PinchTransformController::Configuration::defaults(), clock_);
}

std::shared_ptr<FramePump> FramePump::create(Environment environment) {
  std::shared_ptr<FramePump> pump(new FramePump(std::move(environment)));
  pump->initialise();
  return pump;
}

void FramePump::initialise() {
  wirePendingFrame();
  // The controller moves the window layer during a pinch (the frame path
  // does it otherwise).
  std::weak_ptr<FramePump> weak = weak_from_this();
  pinchController_->onTargetChanged = [weak](const OverlayTransform& target) {
    if (auto self = weak.lock()) {
      self->post([target](FramePump& pump) { pump.updateWindowLayerPlacement(target.position, target.scale); });
    }
  };
}

FramePump::~FramePump() {
  // GL objects die on the thread of their context: with our own queue that
  // is its thread; with a given executor (tests) it is the thread that runs it.
  auto teardown = [this] {
    unwireTracking();
    // Waited for, so that no work on the feed's queue holds the last
    // reference when ours goes: the feed is then joined here, not left to
    // a thread that could outlive the process's statics.
    cameraFeed_->stopAndWait();
    if (sinkQueue_) {
      sinkQueue_->stop();
    }
    sinkQueue_.reset();
    layerRenderer_.reset();
    previewCompositor_.reset();
    compositor_.reset();
    makeCompositor_ = nullptr; // with it the GL context, on its own thread
    std::shared_ptr<ZEPHBridgeServer> owned;
    {
      std::lock_guard hold(bridgeLock_);
      owned = std::move(bridgeOwned_);
    }
    if (owned && owned != bridgeServer_) {
      owned->stop();
    }
    if (bridgeServer_) {
      bridgeServer_->stop();
      bridgeServer_.reset();
    }
  };
  discoveryTimer_.cancel();
  stallTimer_.cancel();
  previewTimer_.cancel();
  trackingExpiryTimer_.cancel();
  noCameraTimer_.cancel();
  if (ownQueue_ && ownQueue_->isCurrent()) {
    // The last reference went with work on the queue itself: tear down here,
    // and let another thread join the queue once this work item returns.
    LateQueueJoins::shared().begin();
    teardown();
    LateQueueJoins::shared().join(ownQueue_);
  } else if (ownQueue_) {
    ownQueue_->sync(teardown);
    ownQueue_->shutdown();
  } else {
    teardown();
  }
  if (ownSessionQueue_) {
    ownSessionQueue_->shutdown(); // pending saves are written first
  }
  // The feed stops on its own queue; wait for that, so that its camera
  // thread has ended before the feed is released (maybe the last reference).
  cameraFeed_->sessionQueue().sync([] {});
}

void FramePump::post(std::function<void(FramePump&)> work) {
  std::weak_ptr<FramePump> weak = weak_from_this();
  queue_->post([weak, work = std::move(work)] {
    if (auto self = weak.lock()) {
      work(*self);
    }
  });
}

void FramePump::postMain(std::function<void()> work) { main_.post(std::move(work)); }

void FramePump::onQueue(std::function<void(FramePump&)> work) { post(std::move(work)); }

void FramePump::start() {
  post([](FramePump& pump) { pump.startOnQueue(); });
}

void FramePump::stop() {
  post([](FramePump& pump) { pump.stopOnQueue(); });
}

void FramePump::countStatistic(uint64_t Statistics::*counter) {
  std::lock_guard hold(statisticsLock_);
  ++(statistics_.*counter);
}

FramePump::Statistics FramePump::statistics() const {
  std::lock_guard hold(statisticsLock_);
  return statistics_;
}

void FramePump::startOnQueue() {
  if (discoveryTimer_.isValid()) {
    return; // running
  }
  switch (cameraBackend_->authorizationStatus()) {
  case platform::CameraAuthorization::denied:
  case platform::CameraAuthorization::restricted:
    log_.error("camera access denied; device enumeration and camera capture will both fail");
    break;
  case platform::CameraAuthorization::authorized: log_.info("camera access already authorised"); break;
  case platform::CameraAuthorization::notDetermined: {
    log_.info("requesting camera access");
    std::weak_ptr<FramePump> weak = weak_from_this();
    cameraBackend_->requestAccess([weak](bool granted) {
      if (auto self = weak.lock()) {
        self->log_.info("camera access result: granted={}", granted ? 1 : 0);
      }
    });
    break;
  }
  }
  if (!makeCompositors()) {
    log_.error("FrameCompositor init failed; FramePump will not produce frames");
    return;
  }
  wireTracking();
  if (gesturesEnabled_ || fingerpaintPoseDemand_) {
    handPoseFeed_->start();
  } else {
    log_.info("gestures disabled at boot; skipping handPoseFeed.start() (Fingerpaint will start it on demand)");
  }
  faceDetectFeed_->start();
  installFrameCallback();
  cameraFeed_->start();
  installDeviceListListener();
  startTimers();
  running_.store(true, std::memory_order_release);
  log_.info("FramePump running; searching for Lanternfly sink stream");
}

bool FramePump::makeCompositors() {
  std::unique_ptr<FrameCompositor> output = makeCompositor_(width, height);
  if (!output) {
    return false;
  }
  // The preview has a compositor of its own size; it draws from a copy of
  // the output compositor's inputs. Without it the preview shows the output.
  previewCompositor_ = makeCompositor_(previewWidth, previewHeight);
  if (!previewCompositor_) {
    log_.error("preview compositor init failed; the preview shows the virtual camera's frames");
  }
  compositor_ = std::move(output);
  layerRenderer_ = std::make_unique<LayerRenderer>(*compositor_);
  sendLayers();
  applyForwardedInputs();
  previewDirty_ = true;
  return true;
}

void FramePump::startTimers() {
  std::weak_ptr<FramePump> weak = weak_from_this();
  auto every = [&](Duration interval, Duration first, void (FramePump::*tick)()) {
    return queue_->postRepeating(interval, [weak, tick] {
      if (auto self = weak.lock()) {
        ((*self).*tick)();
      }
    }, first);
  };
  discoveryTimer_ = every(discoveryInterval, Duration(0), &FramePump::discoveryTick);
  stallTimer_ = every(stallTickInterval, stallTickFirstDelay, &FramePump::stallTick);
  startedAt_ = now();
  noCameraTimer_ = every(noCameraFrameInterval, noCameraFrameInterval, &FramePump::noCameraTick);
  previewTimer_ = every(previewTickInterval, previewTickFirstDelay, &FramePump::previewTick);
  // A held pinch ends when poses stop coming; the recognisers check that
  // on the tracking queue, where they run.
  trackingExpiryTimer_ = queue_->postRepeating(trackingExpiryInterval, [weak] {
    if (auto self = weak.lock()) {
      self->handPoseFeed_->onStateQueue([pinch = self->pinchRecognizer_, twoHand = self->twoHandPinchRecognizer_] {
        pinch->expireIfStale();
        twoHand->expireIfStale();
      });
    }
  });
}

void FramePump::stopOnQueue() {
  for (platform::CancelToken* timer :
       {&discoveryTimer_, &stallTimer_, &previewTimer_, &trackingExpiryTimer_, &noCameraTimer_}) {
    timer->cancel();
    *timer = platform::CancelToken();
  }
  previewSeeded_ = false;
  setLastCameraBuffer(nullptr);
  lastCameraAt_.reset();
  inStallHold_ = false;
  withoutCamera_.store(false, std::memory_order_release);
  heldOutput_.reset();
  clearPendingFrame();
  cameraFeed_->setFrameCallback(nullptr);
  cameraFeed_->stop();
  unwireTracking();
  if (sinkQueue_) {
    sinkQueue_->stop();
  }
  sinkQueue_.reset();
  sinkDeviceID_ = 0;
  sinkStreamID_ = 0;
  sinkFullSince_.reset();
  sinkBound_.store(false, std::memory_order_release);
  layerRenderer_.reset();
  previewCompositor_.reset();
  previewSlideSource_.reset();
  previewSlide_.reset();
  previewCaptionSource_.reset();
  previewCaption_.reset();
  previewModel_.reset();
  compositor_.reset();
  running_.store(false, std::memory_order_release);
}

bool FramePump::mirrorPreview() const {
  std::lock_guard hold(mirrorPreviewLock_);
  return mirrorPreview_;
}

void FramePump::setMirrorPreview(bool mirrored) {
  std::lock_guard hold(mirrorPreviewLock_);
  mirrorPreview_ = mirrored;
}

bool FramePump::hasCameraLockedInk() const {
  std::lock_guard hold(mirrorPreviewLock_);
  return hasCameraLockedInk_;
}

void FramePump::setHasCameraLockedInk(bool locked) {
  std::lock_guard hold(mirrorPreviewLock_);
  hasCameraLockedInk_ = locked;
}

bool FramePump::hasSlideTexture() const {
  std::lock_guard hold(sharedContentLock_);
  return hasSlideTexture_;
}

bool FramePump::hasModel3DBound() const {
  std::lock_guard hold(sharedContentLock_);
  return hasModel3DBound_;
}

bool FramePump::isSlideShown() const {
  return hasSlideTexture() && appearanceDriver_->currentTarget().visibility > 0.5f;
}

bool FramePump::isBareCameraBackground() const {
  // A faded-out slide leaves the camera alone on screen: ink drawn then lies
  // over the camera picture, not over a slide nobody sees.
  return !hasModel3DBound() && !isSlideShown();
}

std::optional<CompositeGeometry::InkPlacement> FramePump::shownInkPlacement() const {
  std::lock_guard hold(shownInkLock_);
  return shownInk_;
}

std::optional<FaceRect> FramePump::latestFace() const { return faceDetectFeed_->latestFace(); }

} // namespace lanternfly
