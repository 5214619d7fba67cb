/*
 * Drives the peace-sign recognizer with scripted frames on a fake clock and records when its event
 * fires. A sign held for about 0.2 s fires once, then stays latched until it has been gone for
 * about 0.1 s. The clock has to be set before process(), since the recognizer takes the frame's
 * time from it. The check of a single pose, showsPeaceSign(), is tested separately and involves no
 * time.
 */
#include "shared/Tracking/HandGestureRecognizer.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "shared/Tracking/tests/PoseBuilder.h"

using namespace lanternfly;
using lanternfly::test::PoseBuilder;

namespace {

class GestureTest : public testing::Test {
protected:
  GestureTest() {
    recognizer.setEventCallback([this](HandGestureRecognizer::Event e) {
      EXPECT_EQ(e, HandGestureRecognizer::Event::peaceSign);
      fires.push_back(clock.nowSeconds() - 1000.0);
    });
  }
  // Processes one frame at `t` seconds into the test.
  void frame(double t, std::vector<HandPose> poses) {
    // Time 0 of a test is 1000 s on the clock, which the callback subtracts again. Adding 0.5
    // rounds to the nearest nanosecond, where a bare cast would cut a product just under a whole
    // number down by one.
    clock.setNanoseconds(1'000'000'000'000 + static_cast<int64_t>(t * 1e9 + 0.5));
    recognizer.process(poses);
  }
  void frame(double t, bool sign) {
    frame(t, sign ? std::vector<HandPose>{PoseBuilder().peaceSign()} : std::vector<HandPose>{PoseBuilder()});
  }

  platform::FakeClock clock;
  HandGestureRecognizer recognizer{HandGestureRecognizer::Parameters::defaults(), clock};
  std::vector<double> fires;
};

struct Script {
  const char* name;
  std::vector<std::pair<double, bool>> frames; // time, sign shown
  std::vector<double> fireTimes;
};

TEST_F(GestureTest, HoldLatchAndReleaseScripts) {
  const Script scripts[] = {
      {"held 0.19 s then lost", {{0, true}, {0.1, true}, {0.19, true}, {0.22, false}, {0.3, false}}, {}},
      {"one frame without the sign restarts the hold",
       {{0, true}, {0.1, true}, {0.15, false}, {0.2, true}, {0.39, true}, {0.41, true}},
       {0.41}},
      {"fires once however long it is held", {{0, true}, {0.21, true}, {0.5, true}, {1.5, true}, {3.0, true}}, {0.21}},
      {"lowered for 0.1 s and raised again fires again",
       {{0, true}, {0.21, true}, {0.3, true}, {0.35, false}, {0.41, false}, {0.45, true}, {0.6, true}, {0.66, true}},
       {0.21, 0.66}},
      {"lowered for less than 0.1 s stays latched",
       {{0, true}, {0.21, true}, {0.3, true}, {0.35, false}, {0.38, true}, {0.6, true}, {0.9, true}},
       {0.21}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    // Each script begins at 0 again, so the clock jumps back between scripts. The reset drops the
    // old hold and latch but keeps the callback, without which later scripts would record nothing.
    recognizer.reset();
    fires.clear();
    for (auto [t, sign] : s.frames) frame(t, sign);
    ASSERT_EQ(fires.size(), s.fireTimes.size());
    for (size_t i = 0; i < fires.size(); ++i) EXPECT_NEAR(fires[i], s.fireTimes[i], 1e-6);
  }
}

TEST_F(GestureTest, TwoHandsShowingTheSignCountAsOneDetection) {
  std::vector<HandPose> both{PoseBuilder(HandPose::Chirality::left).peaceSign(), PoseBuilder().peaceSign()};
  frame(0, both);
  frame(0.21, both);
  frame(0.25, both);
  EXPECT_EQ(fires.size(), 1u);
}

TEST(HandGesturePeaceSign, RejectsUntrustedOrDegenerateFingers) {
  const auto params = HandGestureRecognizer::Parameters::defaults();
  // The plain sign has to pass first, or the rejections built from it would say nothing about the
  // landmarks they change.
  EXPECT_TRUE(HandGestureRecognizer::showsPeaceSign(PoseBuilder().peaceSign(), params));
  struct Case {
    const char* name;
    HandPose pose;
  } cases[] = {
      {"open hand", PoseBuilder()},
      {"pointing", PoseBuilder().pointing()},
      {"ring tip missing", PoseBuilder().peaceSign().without(HandLandmark::ringTip)},
      {"ring PIP under 0.4", PoseBuilder().peaceSign().confidence(HandLandmark::ringPIP, 0.39f)},
      {"wrist on the index PIP",
       PoseBuilder().peaceSign().place(HandLandmark::indexPIP, {0.50005f, 0.30005f}).place(HandLandmark::wrist,
                                                                                        {0.5f, 0.3f})},
      {"no landmarks", HandPose{}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(HandGestureRecognizer::showsPeaceSign(c.pose, params)) << c.name;
  }
  // Exactly 0.4 is trusted.
  EXPECT_TRUE(HandGestureRecognizer::showsPeaceSign(PoseBuilder().peaceSign().confidences(0.4f), params));
}

TEST_F(GestureTest, SuppressionFreezesRecognitionAndRestartsTheHold) {
  frame(0, true);
  recognizer.setSuppressed(true);
  frame(0.1, true);
  frame(0.3, true);
  EXPECT_TRUE(fires.empty());
  recognizer.setSuppressed(false);
  frame(0.35, true); // the hold starts afresh here
  frame(0.5, true);
  EXPECT_TRUE(fires.empty());
  frame(0.56, true);
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_NEAR(fires[0], 0.56, 1e-6);

  // A latched sign is not released by frames processed while suppressed.
  recognizer.setSuppressed(true);
  // The sign was last seen at 0.56, so this gap of 0.44 s would normally release the latch, and
  // the hold from 1.01 to 1.3 would then fire a second time.
  frame(1.0, false);
  recognizer.setSuppressed(false);
  frame(1.01, true);
  frame(1.3, true);
  EXPECT_EQ(fires.size(), 1u);
}

TEST_F(GestureTest, LatchesAndReleasesWithoutACallback) {
  recognizer.setEventCallback(nullptr);
  frame(0, true);
  frame(0.21, true); // latches silently
  recognizer.setEventCallback([this](HandGestureRecognizer::Event) { fires.push_back(0); });
  frame(0.5, true);
  EXPECT_TRUE(fires.empty());
  // One frame is enough here: the sign was last seen 0.2 s earlier, past the 0.1 s limit.
  frame(0.7, false); // released
  frame(0.75, true);
  frame(0.96, true);
  EXPECT_EQ(fires.size(), 1u);
}

} // namespace
