/*
 * Drives PinchRecognizer with built hand poses on a fake clock and checks which events come out,
 * in what order and with what times, points and scales. frame() stamps the clock and the poses
 * with one instant and hands them to process(); the fixture's callback appends to events, and
 * kinds() turns that log into a string such as "BCE" for comparison. A typical test makes the
 * filters transparent, calls grab() to get a pinch under way, then scripts further frames. The
 * last two tests need no frames: one checks how settings merge, the other calls the prediction
 * function directly.
 */
#include "shared/Tracking/PinchRecognizer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "shared/Tracking/TrackingTelemetry.h"
#include "shared/Tracking/tests/PoseBuilder.h"
#include "shared/Tunings/TrackingConfig.h"

using namespace lanternfly;
using lanternfly::test::PoseBuilder;
using Chirality = HandPose::Chirality;
using Kind = PinchEvent::Kind;

namespace {

// Hands built by PoseBuilder have a size of 0.1, so with the default ratios
// the fingers close at a thumb-index gap of 0.03 and release above 0.035.
constexpr float closed = 0.02f;
// Against the hand size of 0.1 this is a ratio of 1.0, far above the release ratio of 0.35, while
// `closed` gives 0.2, under the enter ratio of 0.3.
constexpr float open = 0.1f;
// Non-zero, so that a frame at t = 0 still has an arrival time that differs from the 0 an event
// carries when no frame caused it.
constexpr int64_t start = 500'000'000'000; // uptime at t = 0, ns

class PinchTest : public testing::Test {
protected:
  PinchTest() {
    recognizer.setEventCallback([this](const PinchEvent& e) { events.push_back(e); });
  }
  // Filters that follow their input and no prediction, so thresholds are
  // crossed exactly on the frame the hand crosses them.
  void useTransparentFilters() {
    // With a cutoff of 1e6 Hz and 33 ms between frames, a first-order low-pass keeps about five
    // millionths of its previous value, hence the small tolerances on points below.
    TrackingConfig config;
    config.positionFilterMinCutoff = 1e6f;
    config.sizeFilterMinCutoff = 1e6f;
    config.predictionMs = 0;
    recognizer.setTrackingConfig(config);
  }
  void frame(double t, std::vector<PoseBuilder> hands) {
    // The cast truncates, so adding 0.5 rounds to the nearest nanosecond; the tests that compare
    // times for equality depend on it.
    int64_t ns = start + static_cast<int64_t>(t * 1e9 + 0.5);
    // Set before process(): an empty frame has no pose to carry a time, so the timeouts in the
    // scripts can advance through the clock alone.
    clock.setNanoseconds(ns);
    std::vector<HandPose> poses;
    // at() returns the builder, and its conversion to HandPose runs build(), which also fills in
    // the average confidence.
    for (PoseBuilder& hand : hands) poses.push_back(hand.at(ns));
    recognizer.process(poses);
  }
  void frame(double t, float gap) { frame(t, {PoseBuilder().pinch(gap)}); }
  std::string kinds() const {
    std::string s;
    for (const PinchEvent& e : events) s += e.kind == Kind::began ? 'B' : e.kind == Kind::changed ? 'C' : 'E';
    return s;
  }
  // Closes the fingers from t = 0 and returns once `began` was emitted at 0.066.
  void grab(PoseBuilder hand = PoseBuilder()) {
    // Arming starts at 0; 0.033 s is still too short and 0.066 s is enough, so `began` falls on
    // the third frame.
    for (double t : {0.0, 0.033, 0.066}) frame(t, {PoseBuilder(hand).pinch(closed)});
    // Compares the whole log, so events must be empty before the call; a test that grabs twice
    // clears it in between.
    ASSERT_EQ(kinds(), "B");
  }

  // The clock is declared before the recognizer because members are built in declaration order and
  // the recognizer's initialiser uses it.
  platform::FakeClock clock{start};
  PinchRecognizer recognizer{PinchRecognizer::Parameters::defaults(), clock};
  std::vector<PinchEvent> events;
};

// Real gaps are never negative, and the value is passed on unchanged, so comparing it with == is
// exact.
constexpr float noHand = -1;

// In the release script the fingers open at 0.1, which still emits C; at 0.133 they have been open
// 0.033 s, under the 0.04 s hold, so nothing comes; at 0.166 it is 0.066 s and E follows. In the
// vanishing script 1.55 is 1.45 s after the last measurement and 1.65 is 1.55 s, so E waits for
// the last frame.
TEST_F(PinchTest, StateMachineScripts) {
  struct Script {
    const char* name;
    std::vector<std::pair<double, float>> frames; // time, thumb-index gap (noHand: empty frame)
    const char* expected;
  } scripts[] = {
      {"closed for 0.05 s and opened: nothing", {{0, closed}, {0.033, closed}, {0.05, open}, {0.1, open}}, ""},
      {"held: began after the arming time, then changed every frame",
       {{0, closed}, {0.033, closed}, {0.066, closed}, {0.1, closed}, {0.133, closed}},
       "BCC"},
      {"opening still emits changed; ended after 0.04 s open",
       {{0, closed}, {0.033, closed}, {0.066, closed}, {0.1, open}, {0.133, open}, {0.166, open}},
       "BCE"},
      {"re-closing within the release time resumes without an event",
       {{0, closed}, {0.033, closed}, {0.066, closed}, {0.1, open}, {0.12, closed}, {0.15, closed}},
       "BCC"},
      {"the hand vanishing ends the pinch 1.5 s after it was last measured",
       {{0, closed}, {0.033, closed}, {0.066, closed}, {0.1, closed}, {0.2, noHand}, {1.55, noHand}, {1.65, noHand}},
       "BCE"},
      {"a gap between the two ratios holds the pinch (hysteresis)",
       {{0, closed}, {0.033, closed}, {0.066, closed}, {0.1, 0.032f}, {0.133, 0.032f}, {0.166, 0.032f}, {0.2, 0.032f}},
       "BCCCC"},
      {"fingers opening during arming fall back silently",
       {{0, closed}, {0.033, open}, {0.066, closed}, {0.1, closed}, {0.14, closed}},
       "B"},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    // Several scripts stop in mid-pinch and the next one starts again at t = 0, so the state has
    // to go first.
    recognizer.reset();
    useTransparentFilters();
    events.clear();
    for (auto [t, gap] : s.frames) {
      // The vector type must be spelled out: a bare {} would pick the float overload and mean a
      // gap of 0, a closed pinch.
      if (gap == noHand) frame(t, std::vector<PoseBuilder>{});
      else frame(t, gap);
    }
    EXPECT_EQ(kinds(), s.expected);
  }
}

TEST_F(PinchTest, EventsCarryTheFrameTimesAndLostHandEndsWithout) {
  useTransparentFilters();
  grab();
  // A reference into the vector; later events may reallocate it, so it is read before the next
  // frame.
  const PinchEvent& began = events[0];
  EXPECT_EQ(began.arrivedAtUptimeNanos, static_cast<uint64_t>(start + 66'000'000));
  EXPECT_EQ(began.sourcePts, platform::MediaTime::fromNanoseconds(start + 66'000'000));
  EXPECT_NEAR(began.at.x, 0.5f, 1e-4);
  EXPECT_NEAR(began.at.y, 0.5f, 1e-4);
  // 0.934 s after the last measurement at 0.066, so still silent; the frame at 1.6 is 1.534 s
  // after it and ends the pinch.
  frame(1.0, std::vector<PoseBuilder>{});
  frame(1.6, std::vector<PoseBuilder>{});
  ASSERT_EQ(kinds(), "BE");
  // A timeout has no frame to take times from, so the event carries an invalid pts and an arrival
  // of 0.
  EXPECT_EQ(events[1].sourcePts, platform::MediaTime::invalid());
  EXPECT_EQ(events[1].arrivedAtUptimeNanos, 0u);
}

// `ended` after a release carries the frame on which the release held long
// enough, not the one on which the fingers opened.
TEST_F(PinchTest, EndedAfterAReleaseCarriesItsFrameTimes) {
  useTransparentFilters();
  grab();
  for (double t : {0.1, 0.133, 0.166}) frame(t, open);
  ASSERT_EQ(kinds(), "BCE");
  const int64_t endedAt = start + 166'000'000;
  EXPECT_EQ(events[2].sourcePts, platform::MediaTime::fromNanoseconds(endedAt));
  EXPECT_EQ(events[2].arrivedAtUptimeNanos, static_cast<uint64_t>(endedAt));
}

TEST_F(PinchTest, ScaleIsRelativeToTheHandSizeAtBeganAcrossAResume) {
  useTransparentFilters();
  grab();
  // The hand comes 20 % closer (size 0.12), opens briefly and closes again.
  auto bigger = [] { return PoseBuilder().place(HandLandmark::middleMCP, {0.5f, 0.42f}); };
  frame(0.1, {bigger().pinch(closed)});
  // The gap is 0.1 / 0.12 = 0.83 of the larger hand, so a release starts; closing 0.017 s later
  // resumes without an event.
  frame(0.133, {bigger().pinch(open)});
  frame(0.15, {bigger().pinch(closed)});
  frame(0.166, {bigger().pinch(closed)});
  ASSERT_EQ(kinds(), "BCCC");
  // 0.12 / 0.1 = 1.2 throughout. Had the resume taken a new reference size, the last event would
  // report 1.0.
  for (size_t i = 1; i < events.size(); ++i) EXPECT_NEAR(events[i].scaleDelta, 1.2f, 1e-3) << i;
}

TEST_F(PinchTest, ClosestPinchOfTwoHandsArmsAndTiesGoToTheFirst) {
  useTransparentFilters();
  auto hand = [](Chirality c, float x, float gap) { return PoseBuilder(c, {x, 0.3f}).pinch(gap, {x, 0.5f}); };
  for (double t : {0.0, 0.033, 0.066}) {
    frame(t, {hand(Chirality::left, 0.3f, 0.02f), hand(Chirality::right, 0.7f, 0.01f)});
  }
  ASSERT_EQ(kinds(), "B");
  EXPECT_NEAR(events[0].at.x, 0.7f, 1e-4);

  // The first pinch is still open and would go on following its hand, so no new choice would be
  // made without the reset.
  recognizer.reset();
  events.clear();
  for (double t : {1.0, 1.033, 1.066}) {
    frame(t, {hand(Chirality::left, 0.3f, 0.02f), hand(Chirality::right, 0.7f, 0.02f)});
  }
  ASSERT_EQ(kinds(), "B");
  EXPECT_NEAR(events[0].at.x, 0.3f, 1e-4);
}

TEST_F(PinchTest, FollowsTheHandWhenHandednessFlips) {
  useTransparentFilters();
  grab(PoseBuilder(Chirality::right));
  // A lone hand keeps the pinch whatever its reported handedness.
  frame(0.1, {PoseBuilder(Chirality::left).pinch(closed)});
  EXPECT_EQ(kinds(), "BC");
  // Two hands of the wrong handedness: the one within 0.2 of the tracked
  // pinch point is followed...
  frame(0.133, {PoseBuilder(Chirality::left, {0.1f, 0.3f}).pinch(closed, {0.1f, 0.5f}),
                PoseBuilder(Chirality::left).pinch(closed, {0.6f, 0.55f})});
  // The second hand is sqrt(0.1² + 0.05²) = 0.11 from the tracked (0.5, 0.5); the first is 0.4
  // away.
  ASSERT_EQ(kinds(), "BCC");
  EXPECT_NEAR(events.back().at.x, 0.6f, 1e-4);
  // ...and one beyond 0.2 counts as lost.
  frame(0.166, {PoseBuilder(Chirality::left, {0.1f, 0.3f}).pinch(closed, {0.1f, 0.5f}),
                PoseBuilder(Chirality::unknown).pinch(closed, {0.85f, 0.55f})});
  // Distances now count from (0.6, 0.55), the point followed last: 0.25 and 0.5, both too far. A
  // lost hand emits nothing until the timeout, so the phase stays pinching.
  EXPECT_EQ(kinds(), "BCC");
  EXPECT_EQ(recognizer.phase(), PinchRecognizer::Phase::pinching);
}

TEST_F(PinchTest, ConfidenceFloorsAreRelaxedWhileEngaged) {
  useTransparentFilters();
  auto thumbAt = [](float c) { return PoseBuilder().pinch(closed).confidence(HandLandmark::thumbTip, c); };
  // 0.35 is under the idle floor of 0.4: nothing arms.
  for (double t : {0.0, 0.033, 0.066}) frame(t, {thumbAt(0.35f)});
  EXPECT_EQ(recognizer.phase(), PinchRecognizer::Phase::idle);
  // The clock steps back to 0 here; nothing was armed, so arming starts afresh.
  grab();
  // While pinching the floor is 0.3: 0.35 still measures, 0.29 does not and
  // keeps the pinch open silently.
  frame(0.1, {thumbAt(0.35f)});
  frame(0.133, {thumbAt(0.29f)});
  // The wrist alone is dimmed here, and that is enough to make the frame unmeasurable.
  frame(0.166, {PoseBuilder().pinch(closed).confidence(HandLandmark::wrist, 0.049f)});
  EXPECT_EQ(kinds(), "BC");
  EXPECT_EQ(recognizer.phase(), PinchRecognizer::Phase::pinching);
}

TEST_F(PinchTest, HandInViewButUnmeasurableTimesOutLikeALostOne) {
  useTransparentFilters();
  grab();
  auto dim = [] { return PoseBuilder().pinch(closed).confidences(0.1f); };
  frame(0.5, {dim()});
  frame(1.5, {dim()});
  EXPECT_EQ(kinds(), "B");
  frame(1.6, {dim()}); // 1.534 s since last measured at 0.066
  ASSERT_EQ(kinds(), "BE");
  // The hand was in view on this frame, yet the event takes no times from it, because the timeout
  // ended the pinch.
  EXPECT_EQ(events[1].arrivedAtUptimeNanos, 0u);
  EXPECT_EQ(recognizer.phase(), PinchRecognizer::Phase::idle);
}

TEST_F(PinchTest, ExpireEndsAPinchWhenFramesStopArriving) {
  useTransparentFilters();
  grab();
  // The clock moves without a frame, so expireIfStale() alone has to notice the elapsed time.
  clock.setNanoseconds(start + 1'500'000'000);
  recognizer.expireIfStale();
  EXPECT_EQ(kinds(), "B"); // 1.434 s since last measured
  clock.setNanoseconds(start + 1'600'000'000);
  recognizer.expireIfStale();
  EXPECT_EQ(kinds(), "BE");

  // A release in progress when frames stop ends the same way.
  events.clear();
  grab();
  frame(0.1, open);
  ASSERT_EQ(recognizer.phase(), PinchRecognizer::Phase::releasing);
  // The open hand at 0.1 was the last one measured, so 1.6 s have passed.
  clock.setNanoseconds(start + 1'700'000'000);
  recognizer.expireIfStale();
  EXPECT_EQ(kinds(), "BCE");
}

TEST_F(PinchTest, ResetDuringAPinchEmitsNothing) {
  useTransparentFilters();
  grab();
  recognizer.reset();
  // If the pinch had survived the reset, this frame would emit C and the empty one at 2.0 would
  // emit E.
  frame(0.1, open);
  frame(2.0, std::vector<PoseBuilder>{});
  EXPECT_EQ(kinds(), "B");
}

TEST_F(PinchTest, TelemetrySeesConfidenceBeforeTheFloorsApply) {
  auto telemetry = std::make_shared<TrackingTelemetry>(clock);
  recognizer.setTelemetry(telemetry);
  frame(0, {PoseBuilder().pinch(closed).confidences(0.2f)});
  EXPECT_EQ(recognizer.phase(), PinchRecognizer::Phase::idle);
  ASSERT_TRUE(telemetry->readout().landmarkConfidence);
  // The first sample is taken unblended, so the readout is the pose's own average.
  EXPECT_NEAR(*telemetry->readout().landmarkConfidence, 0.2, 1e-6);
}

TEST(PinchRecognizerConfig, TrackingConfigReplacesTunablesButNotTimes) {
  PinchRecognizer recognizer;
  TrackingConfig config;
  config.predictionMs = 15;
  config.pinchEnterRatio = 0.25f;
  config.landmarkFloorWrist = 0.2f;
  PinchRecognizer::Parameters custom;
  custom.armingHoldSeconds = 0.5;
  custom.noPoseHardTimeoutSeconds = 3;
  custom.predictionSeconds = 1;
  recognizer.setParameters(custom);
  // Applied after the custom parameters: the prediction of 1 s gives way to 15 ms, while both
  // custom times stay.
  recognizer.setTrackingConfig(config);
  const auto& p = recognizer.parameters();
  EXPECT_DOUBLE_EQ(p.predictionSeconds, 15.0f * 0.001);
  EXPECT_EQ(p.pinchEnterRatio, 0.25f);
  EXPECT_EQ(p.confidenceFloors.wrist, 0.2f);
  EXPECT_EQ(p.armingHoldSeconds, 0.5);
  EXPECT_EQ(p.noPoseHardTimeoutSeconds, 3.0);
  EXPECT_EQ(p.releaseHoldSeconds, 0.04);
}

// The lead is velocity times 0.015 s, scaled by (speed - floor) / floor held to 0..1. At 0.3 that
// is (0.3 - 0.2) / 0.2 = 0.5, so x moves by 0.00225.
TEST(PinchRecognizerPrediction, RampsInBetweenTheFloorAndTwiceIt) {
  PinchRecognizer::Parameters p; // 0.015 s ahead, floor 0.2
  const Float2 point{0.5f, 0.5f};
  struct Case {
    Float2 velocity;
    float expectedX;
  } cases[] = {
      {{0.2f, 0}, 0.5f},                  // at the floor: as measured
      {{0.3f, 0}, 0.5f + 0.3f * 0.015f * 0.5f}, // half way up the ramp
      {{0.4f, 0}, 0.5f + 0.4f * 0.015f},  // twice the floor: the full lead
      {{2.0f, 0}, 0.5f + 2.0f * 0.015f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(PinchRecognizer::predictedPoint(point, c.velocity, p).x, c.expectedX, 1e-6) << c.velocity.x;
  }
  // With no floor there is no ramp, and even a slow 0.1 gets the full lead of 0.0015.
  p.predictionVelocityFloor = 0;
  EXPECT_NEAR(PinchRecognizer::predictedPoint(point, {0.1f, 0}, p).x, 0.5f + 0.1f * 0.015f, 1e-6);
  p.predictionSeconds = 0;
  EXPECT_EQ(PinchRecognizer::predictedPoint(point, {5, 5}, p), point);
}

} // namespace
