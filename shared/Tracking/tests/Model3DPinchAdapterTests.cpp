/*
 * Drives the pinch adapter with hand-made one-hand and two-hand events and reads the result from a
 * fake model. A session runs from began through changed to ended; one hand drags and scales, two
 * hands yaw and pitch. The model's setters for scale and rotation are relative, while the gestures
 * are measured from the session start, so many tests send several frames to tell the two apart.
 * The fixture owns the model and hands it to the adapter, and each test gets a fresh pair.
 */
#include "shared/Tracking/Model3DPinchAdapter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "shared/Tracking/Model3DPinchTarget.h"
#include "shared/Tracking/PinchEvent.h"
#include "shared/Tracking/TwoHandPinchEvent.h"

using namespace lanternfly;
using platform::MediaTime;

namespace {

// A model pose with the 3D source's own limits, counting the calls.
class FakeModel final : public Model3DPinchTarget {
public:
  zeph::Position position() const override { return position_; }
  double scale() const override { return scale_; }
  double rotationYRadians() const override { return yaw_; }
  double rotationXRadians() const override { return pitch_; }
  void setPosition(const zeph::Position& p) override {
    position_ = p;
    ++calls;
  }
  void scaleBy(double factor) override {
    // Clamps on every call, so a scale of 0 would jump to 0.1 on any call with a finite factor.
    scale_ = std::max(std::min(scale_ * factor, 10.0), 0.1);
    ++calls;
  }
  void rotateYBy(double radians) override {
    yaw_ = std::fmod(yaw_ + radians, 2 * std::numbers::pi);
    // fmod keeps the sign of its dividend, so a negative remainder is shifted to keep yaw between
    // 0 and 2 pi.
    if (yaw_ < 0) yaw_ += 2 * std::numbers::pi;
    ++calls;
  }
  void rotateXBy(double radians) override {
    pitch_ = std::clamp(pitch_ + radians, -std::numbers::pi / 2, std::numbers::pi / 2);
    ++calls;
  }

  // Public so that tests can preset a pose without raising the call count.
  zeph::Position position_{0.1, -0.2, 0.5};
  double scale_ = 1;
  double yaw_ = 0;
  double pitch_ = 0;
  int calls = 0;
};

PinchEvent began(Float2 at) { return PinchEvent::began(at, MediaTime::zero(), 1); }
PinchEvent changed(Float2 at, float scale) { return PinchEvent::changed(at, scale, MediaTime::zero(), 1); }
PinchEvent ended() { return PinchEvent::ended(MediaTime::invalid(), 0); }

TwoHandPinchEvent twoBegan() { return TwoHandPinchEvent::began({0.5f, 0.5f}, MediaTime::zero(), 1); }
// The default scaleRatio of 1 means the hands' spread has not changed.
TwoHandPinchEvent twoChanged(float yaw, float yawStart, float leftDY, float rightDY, float scaleRatio = 1) {
  TwoHandPinchEvent e{TwoHandPinchEvent::Kind::changed};
  e.yawRadians = yaw;
  e.yawStartRadians = yawStart;
  e.leftDeltaY = leftDY;
  e.rightDeltaY = rightDY;
  e.scaleRatio = scaleRatio;
  return e;
}
TwoHandPinchEvent twoEnded() { return TwoHandPinchEvent::ended(MediaTime::zero(), 0); }

class AdapterTest : public testing::Test {
protected:
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
  Model3DPinchAdapter adapter{model};
};

TEST_F(AdapterTest, OneHandDragsWithGainAndNeverChangesDepth) {
  adapter.handle(began({0.5f, 0.5f}));
  EXPECT_TRUE(adapter.isSessionActive());
  adapter.handle(changed({0.55f, 0.48f}, 1.0f));
  // The drag gain is 4: 0.05 across gives 0.2, and -0.02 vertically gives -0.08.
  EXPECT_NEAR(model->position_.x, 0.1 + 0.2, 1e-6);
  EXPECT_NEAR(model->position_.y, -0.2 - 0.08, 1e-6);
  EXPECT_EQ(model->position_.z, 0.5);
  adapter.handle(ended());
  EXPECT_FALSE(adapter.isSessionActive());
}

TEST_F(AdapterTest, OneHandScalesFromTheStartScaleWithinTheLimits) {
  struct Case {
    double startScale;
    float scaleDelta;
    double expected;
  } cases[] = {
      {1.0, 1.5f, 1.5},  // linear with the default gains
      {2.0, 0.75f, 1.5},
      {8.0, 1.5f, 10.0}, // stops at the upper limit
      {0.2, 0.4f, 0.1},  // and at the lower one
  };
  for (const Case& c : cases) {
    // Set before began, so the session takes this as its start scale.
    model->scale_ = c.startScale;
    adapter.handle(began({0.5f, 0.5f}));
    adapter.handle(changed({0.5f, 0.5f}, 1.2f)); // an intermediate frame
    // The delta applies to the start scale, not to the previous frame: 1.0 ends at 1.5, where
    // compounding would give 1.2 * 1.5 = 1.8.
    adapter.handle(changed({0.5f, 0.5f}, c.scaleDelta));
    EXPECT_NEAR(model->scale_, c.expected, 1e-6) << c.startScale << " x " << c.scaleDelta;
    adapter.handle(ended());
  }
  // A model of scale 0 is left alone.
  model->scale_ = 0;
  // Even one scaleBy call would show here, because the fake would lift the scale to 0.1.
  adapter.handle(began({0.5f, 0.5f}));
  adapter.handle(changed({0.5f, 0.5f}, 2.0f));
  EXPECT_EQ(model->scale_, 0);
}

TEST_F(AdapterTest, TwoHandSessionTakesPriorityOverOneHand) {
  adapter.handle(began({0.5f, 0.5f}));
  adapter.handle(twoBegan());
  EXPECT_FALSE(adapter.isSessionActive()); // ended by the two-hand session
  EXPECT_TRUE(adapter.isTwoHandSessionActive());
  // Taken after the two-hand session has begun, so only calls caused by the one-hand events below
  // could change the count.
  int calls = model->calls;
  adapter.handle(began({0.5f, 0.5f}));
  adapter.handle(changed({0.9f, 0.9f}, 2.0f));
  EXPECT_EQ(model->calls, calls);
  EXPECT_FALSE(adapter.isSessionActive());
  adapter.handle(twoEnded());
  EXPECT_FALSE(adapter.isTwoHandSessionActive());
}

TEST_F(AdapterTest, YawAndPitchGuards) {
  // Yaw is 3 times the turn, so 0.06 gives 0.18. Pitch is -0.9 times the mean vertical travel, so
  // 0.08 on both hands gives -0.072. The rows sit on either side of the guards that let one
  // rotation suppress the other.
  struct Case {
    const char* name;
    float yawChange, leftDY, rightDY, scaleRatio;
    double expectedYaw, expectedPitch;
  } cases[] = {
      {"small turn: no yaw, pitch free", 0.04f, 0.1f, 0.1f, 1.0f, 0.0, -0.09},
      {"turn past the intent threshold yaws", 0.06f, 0.0f, 0.0f, 1.0f, 0.18, 0.0},
      {"turn with common travel: no yaw", 0.06f, 0.08f, 0.08f, 1.0f, 0.0, -0.072},
      {"large turn blocks pitch", 0.1f, 0.05f, 0.05f, 1.0f, 0.3, 0.0},
      {"spread change of 16 % blocks pitch", 0.0f, 0.1f, 0.1f, 1.16f, 0.0, 0.0},
      {"spread shrinking by 16 % blocks pitch too", 0.0f, 0.1f, 0.1f, 0.84f, 0.0, 0.0},
      {"tiny common travel: no pitch", 0.0f, 0.01f, 0.02f, 1.0f, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    model->yaw_ = 0;
    model->pitch_ = 0;
    adapter.handle(twoBegan());
    adapter.handle(twoChanged(0.2f, 0.2f, 0, 0)); // fixes the recogniser's start yaw
    // The start yaw of 0.7 differs from the first frame's 0.2 on purpose. The expected values hold
    // only if the adapter keeps the first one; measured from 0.7, even the small turn would count
    // as -0.46.
    adapter.handle(twoChanged(0.2f + c.yawChange, 0.7f, c.leftDY, c.rightDY, c.scaleRatio));
    EXPECT_NEAR(model->yaw_, c.expectedYaw, 1e-5) << c.name;
    EXPECT_NEAR(model->pitch_, c.expectedPitch, 1e-5) << c.name;
    adapter.handle(twoEnded());
  }
}

TEST_F(AdapterTest, RotationsAreAbsoluteFromTheStartAndKeepTheModelLimits) {
  model->yaw_ = 6.2;
  adapter.handle(twoBegan());
  adapter.handle(twoChanged(0.1f, 0.0f, 0, 0));
  // 6.2 + 0.3 = 6.5 passes 2 pi and wraps to about 0.217.
  EXPECT_NEAR(model->yaw_, 6.2 + 0.3 - 2 * std::numbers::pi, 1e-5);
  adapter.handle(twoChanged(0.1f, 0.0f, 0, 0)); // the same event again changes nothing
  EXPECT_NEAR(model->yaw_, 6.2 + 0.3 - 2 * std::numbers::pi, 1e-5);
  // The turn goes back to 0 because a turn of 0.1 would block pitch. A travel of -3 asks for 2.7
  // radians, beyond the limit of pi / 2.
  adapter.handle(twoChanged(0.0f, 0.0f, -3.0f, -3.0f));
  EXPECT_NEAR(model->pitch_, std::numbers::pi / 2, 1e-9); // saturates
}

TEST_F(AdapterTest, LockBlocksOnlyNewSessions) {
  adapter.handle(began({0.5f, 0.5f}));
  adapter.setLocked(true);
  adapter.handle(changed({0.6f, 0.5f}, 1.0f));
  // The running session still drags under the lock: 0.1 across times the gain of 4 gives 0.4.
  EXPECT_NEAR(model->position_.x, 0.1 + 0.4, 1e-6);
  adapter.handle(ended());
  // With the earlier session ended, both kinds of began now meet the lock and must be refused.
  adapter.handle(began({0.5f, 0.5f}));
  adapter.handle(twoBegan());
  EXPECT_FALSE(adapter.isSessionActive());
  EXPECT_FALSE(adapter.isTwoHandSessionActive());
}

TEST_F(AdapterTest, EventsAreIgnoredOnceTheModelIsGone) {
  adapter.handle(began({0.5f, 0.5f}));
  std::weak_ptr<FakeModel> watch = model;
  model.reset();
  // Expiry shows that the adapter holds no owning reference, since the fixture's pointer was the
  // only other one.
  ASSERT_TRUE(watch.expired());
  adapter.handle(changed({0.6f, 0.5f}, 1.0f)); // must not touch freed memory
  adapter.handle(twoBegan());
  EXPECT_FALSE(adapter.isTwoHandSessionActive());
}

} // namespace
