// Hand gestures in the frame pump: the pose callback, pinch routing, the
// peace sign and two-hand pinches, the run-time switches of the hand-pose
// feed and the two-hand dots.

#include <algorithm>
#include <cmath>

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/FramePump/FramePumpModel3D.h"
#include "platform/Log.h"
#include "shared/Tracking/FingerpaintRecognizer.h"
#include "shared/Tracking/Model3DPinchAdapter.h"
#include "shared/Tunings/TrackingConfig.h"

namespace lanternfly {

namespace {

// Holds the model weakly, so a target kept by the gesture code never keeps the model alive. Once
// the model is gone, the target answers as if none were installed: false to each question and a
// null adapter. The pump asks most of these questions while it holds pinchRoutingLock.
class PumpModelTarget final : public GestureModelTarget {
public:
  explicit PumpModelTarget(std::weak_ptr<FramePumpModel3D> model) : model_(std::move(model)) {}
  bool isInstalled() const override {
    auto model = model_.lock();
    return model && model->hasModel3DBound();
  }
  // Hidden means installed but not taking pinches. With no model this is false, so callers must
  // test isInstalled as well before they treat the model as visible.
  bool isHidden() const override { return isInstalled() && !pinchEligible(); }
  bool pinchEligible() const override {
    auto model = model_.lock();
    return model && model->pinchEligibleForModel3D();
  }
  Model3DPinchAdapter* pinchAdapter() override {
    auto model = model_.lock();
    return model ? model->model3DPinchAdapter() : nullptr;
  }

private:
  const std::weak_ptr<FramePumpModel3D> model_;
};

} // namespace

std::shared_ptr<GestureModelTarget> gestureTargetFor(std::weak_ptr<FramePumpModel3D> model) {
  return std::make_shared<PumpModelTarget>(std::move(model));
}

// The palm's centre is the mean of those palm joints the pose has; a missing joint is left out
// rather than counted as zero. With only the wrist at (0.4, 0.2) and middleMCP at (0.6, 0.6), the
// centre is (0.5, 0.4). A pose with none of the five gives no palm.
std::optional<TwoHandPalm> palmOf(const HandPose& pose) {
  static constexpr HandLandmark palmJoints[] = {HandLandmark::wrist, HandLandmark::indexMCP, HandLandmark::middleMCP,
                                                HandLandmark::ringMCP, HandLandmark::pinkyMCP};
  float x = 0;
  float y = 0;
  int n = 0;
  for (HandLandmark joint : palmJoints) {
    if (const HandPose::Point* p = pose.landmarks.find(joint)) {
      x += p->x;
      y += p->y;
      ++n;
    }
  }
  if (n == 0) {
    return std::nullopt;
  }
  // The confidence is the whole pose's, not that of the joints averaged here. The arrival time
  // goes along so that TwoHandDots::step can tell a fresh palm from a stale one.
  return TwoHandPalm{{x / static_cast<float>(n), y / static_cast<float>(n)}, pose.averageConfidence,
                     pose.arrivedAtUptimeNanos};
}

// Moves both dots on by one step and returns what to draw, or nothing when there is no model and
// both dots have faded. Opacities and last positions carry over between calls, and the easing
// counts calls, not time.
std::optional<TwoHandDiscoverabilityState> TwoHandDots::step(const TwoHandLatestPoses& palms, uint64_t now,
                                                             const Model& model) {
  // A model that has just been removed does not end the dots at once: steps go on with a target of
  // zero until both are at or below skipThreshold.
  if (!model.installed && leftOpacity <= skipThreshold && rightOpacity <= skipThreshold) {
    return std::nullopt;
  }
  auto present = [now](const std::optional<TwoHandPalm>& palm) {
    // Written as a negated "greater than" so that a NaN confidence counts as absent, as does one
    // exactly at the threshold.
    if (!palm || !(palm->confidence > presenceConfidence)) {
      return false;
    }
    // The times are unsigned: a palm that arrived after `now` was read would otherwise wrap to a
    // huge age. With now 100 and arrivedAt 105 the age is 0, so the palm is still present.
    const uint64_t age = now > palm->arrivedAt ? now - palm->arrivedAt : 0;
    return age < presenceNanos;
  };
  const bool leftPresent = present(palms.left);
  const bool rightPresent = present(palms.right);

  float target = 0;
  float rise = riseRate;
  // Both hands are needed. When one goes, the target stays zero and the dot of the remaining hand
  // fades too.
  if (model.installed && leftPresent && rightPresent) {
    if (!model.hidden && model.twoHandSessionActive) {
      target = sessionOpacity;
      rise = sessionRiseRate;
    } else {
      target = model.hidden ? 0.0f : installedOpacity;
    }
  }
  // Each call covers a fixed share of the remaining distance. At a rate of 0.25, an opacity of 0.8
  // falling to 0 goes to 0.6, then 0.45. That alone would only creep towards the target, so the
  // snap ends it.
  auto ease = [rise](float& opacity, float dotTarget) {
    const float rate = opacity < dotTarget ? rise : fallRate;
    opacity += (dotTarget - opacity) * rate;
    if (std::fabs(opacity - dotTarget) < snapDistance) {
      opacity = dotTarget;
    }
  };
  ease(leftOpacity, leftPresent ? target : 0.0f);
  ease(rightOpacity, rightPresent ? target : 0.0f);
  // Maps 0..1 to -1..1 on both axes without flipping either: 0 becomes -1, 0.5 becomes 0, 1
  // becomes 1.
  auto ndc = [](Float2 p) { return Float2{p.x * 2 - 1, p.y * 2 - 1}; };
  // A position is only replaced while its hand is present, so a dot fades out where the hand was
  // last seen.
  if (leftPresent) {
    lastLeftPosition = ndc(palms.left->position);
  }
  if (rightPresent) {
    lastRightPosition = ndc(palms.right->position);
  }
  return TwoHandDiscoverabilityState{leftOpacity, rightOpacity, lastLeftPosition, lastRightPosition};
}

// The callback is kept behind a shared pointer: the caller copies the pointer under callbackLock
// and calls it after letting go, so a callback replaced during its own call lives until that call
// ends. An empty function is stored as null, meaning no callback.
void FramePump::setOnHandGesture(std::function<void(HandGestureRecognizer::Event)> callback) {
  auto shared = callback ? std::make_shared<const FramePumpGestureState::HandGestureCallback>(std::move(callback))
                         : nullptr;
  std::lock_guard hold(gestures_->callbackLock);
  gestures_->onHandGesture = std::move(shared);
}

// Unlike the hand-gesture callback, this one is called straight from onPoses, not on the main
// thread.
void FramePump::setOnFingerpaintSample(std::function<void(const std::optional<FingerpaintSample>&)> callback) {
  auto shared = callback ? std::make_shared<const FramePumpGestureState::FingerpaintCallback>(std::move(callback))
                         : nullptr;
  std::lock_guard hold(gestures_->callbackLock);
  gestures_->onFingerpaintSample = std::move(shared);
}

// Null takes the model away; pinches that begin after that go to the slide.
void FramePump::setGestureModel(std::shared_ptr<GestureModelTarget> model) {
  std::lock_guard hold(gestures_->pinchRoutingLock);
  gestures_->model = std::move(model);
}

// Returns a copy. A palm stays here after its hand has gone, so the reader must judge it by its
// arrival time.
TwoHandLatestPoses FramePump::latestPalms() const {
  std::lock_guard hold(gestures_->latestPosesLock);
  return gestures_->latestPoses;
}

bool FramePump::pinchSessionRoutedToModel3D() const {
  std::lock_guard hold(gestures_->pinchRoutingLock);
  return gestures_->pinchOwner == FramePumpGestureState::PinchOwner::model;
}

// Needs the pump to be owned by a shared pointer already, since every callback reaches it through
// weak_from_this and does nothing when that cannot be locked.
void FramePump::wireTracking() {
  handPoseFeed_->setTelemetry(trackingTelemetry_);
  std::weak_ptr<FramePump> weak = weak_from_this();
  handPoseFeed_->setPoseCallback([weak](const std::vector<HandPose>& poses) {
    if (auto self = weak.lock()) {
      self->onPoses(poses);
    }
  });
  handPoseFeed_->onStateQueue([weak, pinch = pinchRecognizer_, gesture = handGestureRecognizer_,
                               twoHand = twoHandPinchRecognizer_, telemetry = trackingTelemetry_] {
    pinch->setTelemetry(telemetry);
    pinch->setEventCallback([weak](const PinchEvent& event) {
      if (auto self = weak.lock()) {
        self->onPinchEvent(event);
      }
    });
    gesture->setEventCallback([weak](HandGestureRecognizer::Event event) {
      if (auto self = weak.lock()) {
        // The pump is looked up again on the main thread, because it may go while the task waits.
        // The callback is also read only then, so the one set at that moment gets the event.
        self->postMain([weak, event] {
          auto pump = weak.lock();
          if (!pump) {
            return;
          }
          std::shared_ptr<const FramePumpGestureState::HandGestureCallback> callback;
          {
            std::lock_guard hold(pump->gestures_->callbackLock);
            callback = pump->gestures_->onHandGesture;
          }
          if (callback) {
            (*callback)(event);
          }
        });
      }
    });
    twoHand->setEventCallback([weak](const TwoHandPinchEvent& event) {
      if (auto self = weak.lock()) {
        self->postMain([weak, event] {
          if (auto pump = weak.lock()) {
            pump->handleTwoHandPinch(event);
          }
        });
      }
    });
  });
}

// The feeds stop and the pose callback goes first, so no new batches are asked for while the
// recognisers are being taken down.
void FramePump::unwireTracking() {
  handPoseFeed_->stop();
  handPoseFeed_->setPoseCallback(nullptr);
  handPoseFeed_->setTelemetry(nullptr);
  faceDetectFeed_->stop();
  // The recognisers run on the pose feed's state queue; resetting them from
  // here while a frame is processed there would race, so the resets go there.
  handPoseFeed_->onStateQueue([pinch = pinchRecognizer_, twoHand = twoHandPinchRecognizer_,
                               gesture = handGestureRecognizer_, controller = pinchController_,
                               state = gestures_] {
    // Each recogniser loses its callback before it is reset, so nothing a reset might report
    // reaches the pump.
    pinch->setEventCallback(nullptr);
    pinch->setTelemetry(nullptr);
    pinch->reset();
    twoHand->setEventCallback(nullptr);
    twoHand->reset();
    gesture->setEventCallback(nullptr);
    gesture->reset();
    controller->reset();
    std::lock_guard hold(state->pinchRoutingLock);
    state->pinchOwner = FramePumpGestureState::PinchOwner::none;
  });
  trackingTelemetry_->reset();
}

// Unlike unwireTracking, this leaves the callbacks in place, so the recognisers can go on with the
// next batch once gestures are enabled again.
void FramePump::resetRecognizers() {
  // On the pose feed's thread, between two batches of poses, never during one.
  handPoseFeed_->onStateQueue([pinch = pinchRecognizer_, twoHand = twoHandPinchRecognizer_,
                               gesture = handGestureRecognizer_, controller = pinchController_,
                               state = gestures_] {
    controller->reset();
    pinch->reset();
    twoHand->reset();
    gesture->reset();
    std::lock_guard hold(state->pinchRoutingLock);
    // With no owner, a later changed or ended event of the pinch cut off here is dropped instead
    // of reaching its former target.
    state->pinchOwner = FramePumpGestureState::PinchOwner::none;
  });
}

void FramePump::setTrackingConfig(const TrackingConfig& config) {
  // The recogniser and the controller are driven on the pose feed's thread;
  // they take the new values there, never while a batch is processed.
  handPoseFeed_->onStateQueue([pinch = pinchRecognizer_, controller = pinchController_, config] {
    pinch->setTrackingConfig(config);
    controller->setTrackingConfig(config);
  });
}

void FramePump::onPoses(const std::vector<HandPose>& poses) {
  std::shared_ptr<const FramePumpGestureState::FingerpaintCallback> fingerpaint;
  {
    std::lock_guard hold(gestures_->callbackLock);
    fingerpaint = gestures_->onFingerpaintSample;
  }
  // Comes before the gesturesEnabled_ check, because finger painting can ask for poses while
  // gestures are off. The recognisers below wait until this callback returns.
  if (fingerpaint) {
    (*fingerpaint)(FingerpaintRecognizer::sample(poses));
  }
  if (!gesturesEnabled_.load(std::memory_order_acquire)) {
    return;
  }
  std::optional<TwoHandPalm> left;
  std::optional<TwoHandPalm> right;
  for (const HandPose& pose : poses) {
    if (pose.chirality == HandPose::Chirality::left) {
      left = palmOf(pose);
    } else if (pose.chirality == HandPose::Chirality::right) {
      right = palmOf(pose);
    }
  }
  // Only a hand found in this batch replaces its palm. One missed for a batch keeps its last palm,
  // which TwoHandDots::step drops once it is too old.
  if (left || right) {
    std::lock_guard hold(gestures_->latestPosesLock);
    if (left) {
      gestures_->latestPoses.left = left;
    }
    if (right) {
      gestures_->latestPoses.right = right;
    }
  }
  // No peace sign while a pinch drags the slide.
  handGestureRecognizer_->setSuppressed(pinchController_->isSessionActive());
  // Suppression was set from the session as it stood before this batch.
  pinchRecognizer_->process(poses);
  handGestureRecognizer_->process(poses);
  twoHandPinchRecognizer_->process(poses);
}

// Sorts pinches between slide and model. While the model takes pinches, the event goes to the main
// thread, where routePinchEvent decides; otherwise the slide's controller is driven directly from
// here.
void FramePump::onPinchEvent(const PinchEvent& event) {
  using Owner = FramePumpGestureState::PinchOwner;
  bool eligible = false;
  bool toSlide = false;
  {
    std::lock_guard hold(gestures_->pinchRoutingLock);
    // Asked for every event, not once a pinch. If the model becomes eligible during a slide pinch,
    // the rest goes through routePinchEvent, which finds the slide as owner and sends it back to
    // the controller.
    eligible = gestures_->model && gestures_->model->pinchEligible();
    if (!eligible) {
      Owner& owner = gestures_->pinchOwner;
      switch (event.kind) {
      case PinchEvent::Kind::began:
        owner = Owner::slide;
        toSlide = true;
        break;
      case PinchEvent::Kind::changed: toSlide = owner == Owner::slide; break;
      case PinchEvent::Kind::ended:
        // The end of a session that began on the model (the model stopped
        // taking pinches since) or of none at all goes nowhere.
        toSlide = owner == Owner::slide;
        // Cleared only after toSlide has read it; the other way round, the slide would never get
        // its ended event.
        owner = Owner::none;
        break;
      }
    }
  }
  if (eligible) {
    std::weak_ptr<FramePump> weak = weak_from_this();
    postMain([weak, event] {
      if (auto self = weak.lock()) {
        self->routePinchEvent(event);
      }
    });
  } else if (toSlide) {
    pinchController_->handle(event);
  }
}

// The began event picks the owner, and later events follow that owner even if the model has since
// been hidden or shown.
void FramePump::routePinchEvent(const PinchEvent& event) {
  using Owner = FramePumpGestureState::PinchOwner;
  Owner destination = Owner::none;
  Model3DPinchAdapter* adapter = nullptr;
  {
    std::lock_guard hold(gestures_->pinchRoutingLock);
    const std::shared_ptr<GestureModelTarget>& model = gestures_->model;
    Owner& owner = gestures_->pinchOwner;
    if (event.kind == PinchEvent::Kind::began) {
      // Checked again although onPinchEvent found the model eligible: it may have been hidden or
      // removed while the task waited. The pinch then falls to the slide.
      const bool onModel = model && model->pinchAdapter() && model->isInstalled() && !model->isHidden();
      owner = onModel ? Owner::model : Owner::slide;
      destination = owner;
    } else {
      destination = owner; // none: a changed or ended without its began
      if (event.kind == PinchEvent::Kind::ended) {
        owner = Owner::none;
      }
    }
    if (destination == Owner::model) {
      // Fetched for each event. If the model has gone since the pinch began, the adapter is null
      // and the event is dropped.
      adapter = model ? model->pinchAdapter() : nullptr;
    }
  }
  if (destination == Owner::model && adapter) {
    adapter->handle(event);
  } else if (destination == Owner::slide) {
    // The controller lives on the pose feed's queue, where its resets and
    // tracking settings also run: a slide pinch routed here goes back there.
    handPoseFeed_->onStateQueue([controller = pinchController_, event] { controller->handle(event); });
  }
}

// Two-hand pinches have no slide counterpart and take no part in pinchOwner: without a model
// adapter they are dropped. The model is copied out so that the adapter runs without the routing
// lock.
void FramePump::handleTwoHandPinch(const TwoHandPinchEvent& event) {
  std::shared_ptr<GestureModelTarget> model;
  {
    std::lock_guard hold(gestures_->pinchRoutingLock);
    model = gestures_->model;
  }
  if (Model3DPinchAdapter* adapter = model ? model->pinchAdapter() : nullptr) {
    adapter->handle(event);
  }
}

void FramePump::setGesturesEnabled(bool enabled) {
  post([enabled](FramePump& pump) {
    if (enabled == pump.gesturesEnabled_.load(std::memory_order_acquire)) {
      return;
    }
    // Stored before the recognisers are reset, so that batches which see the new value no longer
    // feed them.
    pump.gesturesEnabled_.store(enabled, std::memory_order_release);
    pump.log_.info("gestures {} at runtime", enabled ? "enabled" : "disabled");
    const bool running = pump.running_.load(std::memory_order_acquire);
    if (enabled) {
      if (running) {
        pump.handPoseFeed_->start();
      }
      return;
    }
    pump.resetRecognizers();
    // Finger painting may still need the poses; the feed then runs on, and onPoses stops after the
    // fingerpaint callback.
    if (running && !pump.fingerpaintPoseDemand_) {
      pump.handPoseFeed_->stop();
    }
  });
}

// The feed is wanted while either gestures or this demand is on. Dropping the demand with gestures
// on therefore only records it.
void FramePump::setFingerpaintPoseDemand(bool demand) {
  post([demand](FramePump& pump) {
    if (demand == pump.fingerpaintPoseDemand_) {
      return;
    }
    pump.fingerpaintPoseDemand_ = demand;
    // While gestures are on the feed runs anyway; a stopped pump starts it
    // itself when it starts.
    if (pump.gesturesEnabled_.load(std::memory_order_acquire) || !pump.running_.load(std::memory_order_acquire)) {
      return;
    }
    if (demand) {
      pump.handPoseFeed_->start();
    } else {
      pump.handPoseFeed_->stop();
    }
  });
}

void FramePump::updateTwoHandDots() {
  if (!compositor_) {
    return;
  }
  TwoHandDots::Model model;
  {
    std::lock_guard hold(gestures_->pinchRoutingLock);
    if (gestures_->model) {
      model.installed = gestures_->model->isInstalled();
      model.hidden = gestures_->model->isHidden();
    }
  }
  model.twoHandSessionActive = twoHandPinchRecognizer_->isSessionActive();
  const TwoHandLatestPoses palms = latestPalms();
  // A negative clock value cast to unsigned would be enormous and make every palm look stale, so
  // it is raised to 0 first.
  const std::optional<TwoHandDiscoverabilityState> state =
      gestures_->dots.step(palms, static_cast<uint64_t>(std::max<int64_t>(now(), 0)), model);
  if (!state) {
    return;
  }
  // Compared before the new state is set, so dots at rest do not ask for a new preview on every
  // frame.
  if (!(*state == compositor_->inputs().twoHandDiscoverability())) {
    previewDirty_ = true;
  }
  compositor_->setTwoHandDiscoverability(*state);
}

} // namespace lanternfly
