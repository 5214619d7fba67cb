#pragma once
// Lets the presenter handle a shown 3D model with pinches: a one-hand pinch
// drags the model in its view plane (high gain) and scales it by the hand's
// approach; a two-hand pinch yaws it when the hands turn in depth and
// pitches it when both move up or down together, with guards that keep the
// two turns from leaking into each other. A two-hand session has priority:
// it ends a one-hand session and blocks one-hand events while it runs.
//
// Not locked: created, used and destroyed on the main thread, where the
// model's own pose changes happen too. Holds the model weakly and ignores
// events once it is gone.

#include <memory>
#include <optional>

#include "document-format/Placement.h"
#include "shared/Motion/Float2.h"
#include "shared/Tracking/ClosedRange.h"

namespace lanternfly {

class Model3DPinchTarget;
struct PinchEvent;
struct TwoHandPinchEvent;

class Model3DPinchAdapter final {
public:
  struct Parameters {
    float positionGainX = 4.0f;           // model x movement per unit of hand x movement
    float positionGainY = 4.0f;           // model y movement per unit of hand y movement
    float scaleGain = 1.0f;               // linear gain of the one-hand scale change
    float scaleGainCurve = 0.0f;          // extra gain while enlarging, growing with the enlargement
    ClosedRange scaleClamp{0.1f, 10.0f};  // model scale limits reached by a one-hand pinch
    float yawGain = 3.0f;                 // model yaw per radian of depth-yaw change
    float pitchGain = 0.9f;               // model pitch (radians) per unit of common vertical hand travel
    float pitchYawGuardRadians = 0.2618f; // no pitch while the gained yaw change is this large
    float pitchSpreadGuardRatio = 0.15f;  // no pitch while the separation changed by this fraction
    float yawMinIntentRadians = 0.15f;    // no yaw until the gained yaw change exceeds this
    float yawCoMotionGuard = 0.08f;       // no yaw while the common vertical travel is this large
    float pitchMinCoMotion = 0.015f;      // no pitch until the common vertical travel exceeds this
  };

  explicit Model3DPinchAdapter(std::weak_ptr<Model3DPinchTarget> source);
  Model3DPinchAdapter(const Model3DPinchAdapter&) = delete;
  Model3DPinchAdapter& operator=(const Model3DPinchAdapter&) = delete;

  void setSource(std::weak_ptr<Model3DPinchTarget> source) { source_ = std::move(source); }
  const Parameters& parameters() const { return parameters_; }
  void setParameters(const Parameters& parameters) { parameters_ = parameters; }
  // While locked, `began` events start no session; running ones continue.
  bool isLocked() const { return isLocked_; }
  void setLocked(bool locked) { isLocked_ = locked; }
  bool isSessionActive() const { return session_.has_value(); }
  bool isTwoHandSessionActive() const { return twoHandSession_.has_value(); }

  // Drops both sessions.
  void reset();
  void handle(const PinchEvent& event);
  void handle(const TwoHandPinchEvent& event);

private:
  struct Session {
    zeph::Position startModelPosition;
    double startModelScale = 1;
    Float2 startHandPosition;
  };
  struct TwoHandSession {
    double startModelYaw = 0;
    double startModelPitch = 0;
    std::optional<float> startRecognizerYaw; // set by the first `changed`
  };

  void applyOneHand(Model3DPinchTarget& source, const Session& session, Float2 hand, float scaleDelta) const;
  void applyTwoHand(Model3DPinchTarget& source, TwoHandSession& session, const TwoHandPinchEvent& event) const;

  std::weak_ptr<Model3DPinchTarget> source_;
  Parameters parameters_;
  bool isLocked_ = false;
  std::optional<Session> session_;
  std::optional<TwoHandSession> twoHandSession_;
};

} // namespace lanternfly
