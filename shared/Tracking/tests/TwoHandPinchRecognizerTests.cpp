/*
 * Feeds scripted hand poses and a fake clock to the two-hand pinch recognizer and checks the
 * events it sends. The fixture sets the clock, stamps the poses with the same time and processes
 * them; a callback collects the events, and kinds() turns them into a string such as "BCE" for
 * began, changed, ended. Tests that run several scripts on one recognizer call reset() first and
 * clear the events after it, because resetting a running session sends an ended event of its own.
 */
#include "shared/Tracking/TwoHandPinchRecognizer.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "shared/Tracking/tests/PoseBuilder.h"

using namespace lanternfly;
using lanternfly::test::PoseBuilder;
using Chirality = HandPose::Chirality;
using TwoHandKind = TwoHandPinchEvent::Kind;

namespace {

// Starts at 100 s, so that no frame's time can equal the zero an event carries when it has no
// pose.
constexpr int64_t twoHandStart = 100'000'000'000;
// Hands of size 0.1: a pinch closes at a gap of 0.04 and opens above 0.065.
constexpr float closedGap = 0.02f;
constexpr float ajarGap = 0.05f; // pinching only if it already was
constexpr float openGap = 0.1f;

// The hand's size is set by putting middleMCP `size` above the base point (0.3, 0.3). `y` moves
// only the pinch, so a test can raise the fingers without changing the size.
PoseBuilder leftHand(float gap, float size = 0.1f, float y = 0.5f) {
  return PoseBuilder(Chirality::left, {0.3f, 0.3f})
      .place(HandLandmark::middleMCP, {0.3f, 0.3f + size})
      .pinch(gap, {0.3f, y});
}
// With the default x of 0.7 the two pinches lie 0.4 apart, the separation the tests reckon with.
PoseBuilder rightHand(float gap, float size = 0.1f, float y = 0.5f, float x = 0.7f) {
  return PoseBuilder(Chirality::right, {x, 0.3f}).place(HandLandmark::middleMCP, {x, 0.3f + size}).pinch(gap, {x, y});
}

class TwoHandTest : public testing::Test {
protected:
  TwoHandTest() {
    recognizer.setEventCallback([this](const TwoHandPinchEvent& e) { events.push_back(e); });
  }
  void frame(double t, std::vector<PoseBuilder> hands) {
    // Adding 0.5 before the cast rounds to the nearest nanosecond; a bare cast would cut
    // 32999999.99 down to 32999999.
    now = twoHandStart + static_cast<int64_t>(t * 1e9 + 0.5);
    clock.setNanoseconds(now);
    std::vector<HandPose> poses;
    for (PoseBuilder& hand : hands) poses.push_back(hand.at(now));
    recognizer.process(poses);
  }
  // Frames at 30 per second from `from` for `seconds`, long enough for the
  // filters to settle on steady hands.
  void hold(double from, double seconds, const std::vector<PoseBuilder>& hands) {
    for (double t = from; t < from + seconds; t += 1.0 / 30) frame(t, hands);
  }
  std::string kinds() const {
    std::string s;
    for (const auto& e : events)
      s += e.kind == TwoHandKind::began ? 'B' : e.kind == TwoHandKind::changed ? 'C' : 'E';
    return s;
  }

  // Must be declared before `recognizer`, which is built with it: members are constructed in
  // declaration order.
  platform::FakeClock clock{twoHandStart};
  int64_t now = twoHandStart;
  TwoHandPinchRecognizer recognizer{clock};
  std::vector<TwoHandPinchEvent> events;
};

TEST_F(TwoHandTest, BeginsWhenBothHandsPinchAndReportsThePairEachFrame) {
  frame(0, {leftHand(closedGap), rightHand(openGap)});
  EXPECT_TRUE(events.empty());
  // The hands are listed right first here, so they have to be told apart by chirality and not by
  // position.
  frame(0.033, {rightHand(closedGap), leftHand(closedGap)});
  ASSERT_EQ(kinds(), "B");
  EXPECT_TRUE(recognizer.isSessionActive());
  EXPECT_NEAR(events[0].midpoint.x, 0.5f, 1e-6);
  EXPECT_NEAR(events[0].midpoint.y, 0.5f, 1e-6);
  EXPECT_EQ(events[0].arrivedAtUptimeNanos, static_cast<uint64_t>(now)); // the left pose's

  frame(0.066, {leftHand(closedGap), rightHand(closedGap)});
  ASSERT_EQ(kinds(), "BC");
  const TwoHandPinchEvent& c = events[1];
  EXPECT_NEAR(c.yawRadians, 0, 1e-6);
  EXPECT_NEAR(c.yawStartRadians, 0, 1e-6);
  EXPECT_NEAR(c.scaleRatio, 1, 1e-6);
  EXPECT_NEAR(c.separation, 0.4f, 1e-6);
  EXPECT_NEAR(c.leftDeltaY, 0, 1e-6);
}

TEST_F(TwoHandTest, DepthYawSeparationRatioAndVerticalTravel) {
  // The right hand twice the size of the left: it is nearer the camera.
  frame(0, {leftHand(closedGap), rightHand(closedGap, 0.2f)});
  frame(0.033, {leftHand(closedGap), rightHand(closedGap, 0.2f)});
  ASSERT_EQ(kinds(), "BC");
  // The yaw comes from the ratio of the hand sizes: 0.2 / 0.1 = 2, so ln 2, about 0.693.
  EXPECT_NEAR(events[1].yawStartRadians, std::log(2.0f), 1e-5);

  // The hands draw apart to twice their separation and the left one rises.
  hold(0.066, 8, {leftHand(closedGap, 0.1f, 0.6f), rightHand(closedGap, 0.2f, 0.5f, 1.1f)});
  const TwoHandPinchEvent& last = events.back();
  EXPECT_EQ(last.kind, TwoHandKind::changed);
  // The pinches now lie at (0.3, 0.6) and (1.1, 0.5), so they are hypot(0.8, 0.1) = 0.806 apart;
  // over the 0.4 at the start that gives about 2.016. The rise of the left hand adds the part
  // above 2.
  EXPECT_NEAR(last.scaleRatio, std::hypot(0.8f, 0.1f) / 0.4f, 1e-4);
  EXPECT_NEAR(last.leftDeltaY, 0.1f, 1e-4);
  EXPECT_NEAR(last.rightDeltaY, 0, 1e-4);
  EXPECT_NEAR(last.yawStartRadians, std::log(2.0f), 1e-5); // fixed at began
}

TEST_F(TwoHandTest, ShortBreaksAreBridgedAndLongOnesEndAfterTheGrace) {
  struct Script {
    const char* name;
    double openFor;
    const char* expected;
  } scripts[] = {
      {"open for 0.15 s: bridged, silent", 0.15, "BCC"},
      {"open for 0.25 s: ended", 0.25, "BCEB"},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    // Also lets the script times start at 0 again, although the clock had already moved past them.
    recognizer.reset();
    events.clear();
    frame(0, {leftHand(closedGap), rightHand(closedGap)});
    frame(0.03, {leftHand(closedGap), rightHand(closedGap)});
    // The right hand opens; frames every 0.05 s until it closes again.
    double t = 0.05;
    // The first script has open frames at 0.05, 0.10 and 0.15 and closes at 0.20, 0.17 s after
    // both hands last pinched at 0.03: the session goes on with one more C. The second closes at
    // 0.30, 0.27 s after, so the old session has ended and the closing frame begins a new one.
    // Open frames send no C in either script.
    for (; t < 0.05 + s.openFor; t += 0.05)
      frame(t, {leftHand(closedGap), rightHand(openGap)});
    frame(t, {leftHand(closedGap), rightHand(closedGap)});
    EXPECT_EQ(kinds(), s.expected);
  }
}

TEST_F(TwoHandTest, EndedCarriesTheLeftPoseTimesElseTheRightsElseZero) {
  struct Case {
    const char* name;
    bool left, right;
  } cases[] = {{"both present", true, true}, {"right only", false, true}, {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recognizer.reset();
    events.clear();
    frame(0, {leftHand(closedGap), rightHand(closedGap)});
    // Opening the left hand starts the break but sends nothing yet; the frame at 0.3 is past the
    // grace, so its hands decide which times the ended event carries.
    frame(0.1, {leftHand(openGap), rightHand(closedGap)});
    std::vector<PoseBuilder> hands;
    if (c.left)
      hands.push_back(leftHand(openGap));
    if (c.right)
      hands.push_back(rightHand(openGap));
    frame(0.3, hands);
    ASSERT_EQ(kinds(), "BE");
    const TwoHandPinchEvent& e = events.back();
    if (c.left || c.right) {
      EXPECT_EQ(e.arrivedAtUptimeNanos, static_cast<uint64_t>(now));
      EXPECT_EQ(e.sourcePts, platform::MediaTime::fromNanoseconds(now));
    } else {
      EXPECT_EQ(e.arrivedAtUptimeNanos, 0u);
      EXPECT_EQ(e.sourcePts, platform::MediaTime::zero());
    }
  }
}

TEST_F(TwoHandTest, AHandLostWhilePinchingEndsTheSessionButKeepsItsPinch) {
  frame(0, {leftHand(closedGap), rightHand(closedGap)});
  // Leaving out the right hand stands for losing it from view, which is not the same as seeing it
  // open: only an open hand gives up its pinch.
  frame(0.1, {leftHand(closedGap)});
  frame(0.15, {leftHand(closedGap)});
  EXPECT_EQ(kinds(), "B");
  frame(0.25, {leftHand(closedGap)}); // 0.25 s since both were last measured
  EXPECT_EQ(kinds(), "BE");
  EXPECT_FALSE(recognizer.isSessionActive());
  // The right hand kept its pinch, so back in view half-open it is still
  // pinching and a new session begins.
  frame(0.4, {leftHand(closedGap), rightHand(ajarGap)});
  EXPECT_EQ(kinds(), "BEB");
}

TEST_F(TwoHandTest, UnmeasurableHandCountsAsLost) {
  frame(0, {leftHand(closedGap), rightHand(closedGap)});
  // The right hand is closed in both frames, so counting it in either would add a C or a B. One
  // landmark with too low a confidence, the thumb tip here and the wrist in the next frame, is
  // enough to make the whole hand count as missing.
  frame(0.1, {leftHand(closedGap), rightHand(closedGap).confidence(HandLandmark::thumbTip, 0.29f)});
  frame(0.3, {leftHand(closedGap), rightHand(closedGap).confidence(HandLandmark::wrist, 0.09f)});
  EXPECT_EQ(kinds(), "BE");
}

TEST_F(TwoHandTest, FramesStoppingEndTheSessionAfterTheGrace) {
  frame(0, {leftHand(closedGap), rightHand(closedGap)});
  clock.setNanoseconds(twoHandStart + 150'000'000);
  // No frame arrives here, so process() cannot notice the time passing; this call compares the
  // clock with the last frame instead. At 150 ms the session is still within the grace, at 250 ms
  // it is over, and with no pose at hand the ended event carries zero time.
  recognizer.expireIfStale();
  EXPECT_EQ(kinds(), "B");
  clock.setNanoseconds(twoHandStart + 250'000'000);
  recognizer.expireIfStale();
  ASSERT_EQ(kinds(), "BE");
  EXPECT_EQ(events[1].sourcePts, platform::MediaTime::zero());
}

TEST_F(TwoHandTest, HysteresisAndWhichHandsCount) {
  // Half-open hands do not start pinching...
  frame(0, {leftHand(ajarGap), rightHand(ajarGap)});
  EXPECT_TRUE(events.empty());
  // ...but keep a pinch that closed first.
  frame(0.03, {leftHand(closedGap), rightHand(closedGap)});
  // A gap of 0.05 lies between the closing 0.04 and the opening 0.065, so each hand keeps the
  // state it had.
  frame(0.06, {leftHand(ajarGap), rightHand(ajarGap)});
  EXPECT_EQ(kinds(), "BC");

  recognizer.reset();
  events.clear();
  // An unknown hand never pinches, and only the first left hand counts.
  HandPose unknown = rightHand(closedGap).at(now);
  unknown.chirality = Chirality::unknown;
  std::vector<HandPose> poses{leftHand(closedGap).at(now), unknown};
  recognizer.process(poses);
  EXPECT_TRUE(events.empty());
  // The open left hand comes first and hides the closed one behind it; if the second counted, a
  // session would begin with the right hand.
  frame(1, {leftHand(openGap), leftHand(closedGap), rightHand(closedGap)});
  EXPECT_TRUE(events.empty());
}

TEST_F(TwoHandTest, ResetEndsARunningSessionWithZeroTime) {
  // With no session running there is nothing to end, so no event is sent.
  recognizer.reset();
  EXPECT_TRUE(events.empty());
  frame(0, {leftHand(closedGap), rightHand(closedGap)});
  recognizer.reset();
  ASSERT_EQ(kinds(), "BE");
  EXPECT_EQ(events[1].sourcePts, platform::MediaTime::zero());
  EXPECT_FALSE(recognizer.isSessionActive());
  // Both pinch flags were cleared: half-open hands start nothing.
  frame(0.1, {leftHand(ajarGap), rightHand(ajarGap)});
  EXPECT_EQ(kinds(), "BE");
}

} // namespace
