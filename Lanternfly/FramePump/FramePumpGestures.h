#pragma once
// Hand gestures in the frame pump: the latest palm of each hand, the eased
// two-hand guide dots, where a pinch session goes (the slide's pinch
// controller or the 3D model's pinch adapter) and the callbacks that carry
// gestures and fingertip samples out of the pump.
//
// Threads: poses arrive on the hand-pose feed's state queue; the routing of
// model pinches and the callbacks to the main window run on the main
// executor; the dots are stepped on the pump queue. Everything shared
// between them is an atomic or is copied under a lock held for the copy.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shared/Motion/Float2.h"
#include "shared/Tracking/FingerpaintSample.h"
#include "shared/Tracking/HandGestureRecognizer.h"
#include "shared/Tracking/HandPose.h"
#include "shared/Tracking/TwoHandDiscoverabilityState.h"

namespace lanternfly {

class FramePumpModel3D;
class Model3DPinchAdapter;

// What gesture routing needs of the 3D-model slide. The flags are read on
// any thread; the adapter only on the main thread.
class GestureModelTarget {
public:
  virtual ~GestureModelTarget() = default;
  // A model is installed.
  virtual bool isInstalled() const = 0;
  // The installed model is hidden.
  virtual bool isHidden() const = 0;
  // Pinches may go to the model.
  virtual bool pinchEligible() const = 0;
  // Main thread: the installed model's pinch adapter, or null.
  virtual Model3DPinchAdapter* pinchAdapter() = 0;
};

// The pump's 3D-model slide as a gesture target: installed while a model is
// bound, hidden while installed but not taking pinches (hidden or fading out).
std::shared_ptr<GestureModelTarget> gestureTargetFor(std::weak_ptr<FramePumpModel3D> model);

// One hand's palm: its centre in normalised image coordinates (0...1, y up),
// the pose's mean confidence and its arrival on the uptime clock.
struct TwoHandPalm {
  Float2 position;
  float confidence = 0;
  uint64_t arrivedAt = 0;
};

struct TwoHandLatestPoses {
  std::optional<TwoHandPalm> left;
  std::optional<TwoHandPalm> right;
};

// The palm centre of a pose: the mean of the wrist and the four finger
// knuckles that were read; nothing when none of them was.
std::optional<TwoHandPalm> palmOf(const HandPose& pose);

// The two guide dots, eased one step per composited frame.
struct TwoHandDots {
  static constexpr float installedOpacity = 0.3f;
  static constexpr float sessionOpacity = 0.65f;
  static constexpr float riseRate = 0.28f;
  static constexpr float sessionRiseRate = 0.5f;
  static constexpr float fallRate = 0.17f;
  static constexpr float snapDistance = 0.003f;
  static constexpr float skipThreshold = 0.001f;
  static constexpr float presenceConfidence = 0.5f;
  static constexpr uint64_t presenceNanos = 200'000'000;

  struct Model {
    bool installed = false;
    bool hidden = false;
    bool twoHandSessionActive = false;
  };

  float leftOpacity = 0;
  float rightOpacity = 0;
  Float2 lastLeftPosition;
  Float2 lastRightPosition;

  // One frame: the state to hand the compositor, or nothing when there is no
  // model and both dots are out (the compositor is then left alone).
  std::optional<TwoHandDiscoverabilityState> step(const TwoHandLatestPoses& palms, uint64_t nowUptimeNanos,
                                                  const Model& model);
};

// The pump's gesture state. Shared with the callbacks it hands out, which
// hold it weakly.
struct FramePumpGestureState {
  using FingerpaintCallback = std::function<void(const std::optional<FingerpaintSample>&)>;
  using HandGestureCallback = std::function<void(HandGestureRecognizer::Event)>;
  // Who took the current pinch session.
  enum class PinchOwner { none, slide, model };

  // Callbacks, set on the main thread and read on the feed's thread: a copy
  // of the pointer is taken under the lock, the call made outside it.
  std::mutex callbackLock;
  std::shared_ptr<const FingerpaintCallback> onFingerpaintSample;
  std::shared_ptr<const HandGestureCallback> onHandGesture;

  // The model and the current session's owner.
  std::mutex pinchRoutingLock;
  std::shared_ptr<GestureModelTarget> model;
  PinchOwner pinchOwner = PinchOwner::none;

  std::mutex latestPosesLock;
  TwoHandLatestPoses latestPoses;

  // Pump queue only.
  TwoHandDots dots;
};

} // namespace lanternfly
