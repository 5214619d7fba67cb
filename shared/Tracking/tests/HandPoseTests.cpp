/*
 * Checks the joint order, the conversion of an observation into a pose, and the time stamps a pose
 * carries. An observation keeps its joints in slots addressed through indexOf, and fromObservation
 * turns the filled slots into landmarks plus an average confidence. The joint order thus underlies
 * the pose test, which fills its slots through the same indices.
 */
#include "shared/Tracking/HandPose.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

using namespace lanternfly;
using platform::MediaTime;

TEST(HandLandmark, TwentyOneJointsInDetectorOrder) {
  using L = HandLandmark;
  const L expected[] = {L::wrist,     L::thumbCMC,  L::thumbMP,   L::thumbIP,   L::thumbTip,  L::indexMCP,
                        L::indexPIP,  L::indexDIP,  L::indexTip,  L::middleMCP, L::middlePIP, L::middleDIP,
                        L::middleTip, L::ringMCP,   L::ringPIP,   L::ringDIP,   L::ringTip,   L::pinkyMCP,
                        L::pinkyPIP,  L::pinkyDIP,  L::pinkyTip};
  // Fatal on a mismatch, so the loop below cannot index past the end of a shorter table.
  ASSERT_EQ(allHandLandmarks.size(), 21u);
  for (size_t i = 0; i < 21; ++i) {
    EXPECT_EQ(allHandLandmarks[i], expected[i]) << i;
    EXPECT_EQ(indexOf(expected[i]), i);
  }
}

TEST(HandPose, BuildsFromObservationKeepingZeroConfidenceJointsAndHandedness) {
  HandPose::Observation observation;
  observation.chirality = HandPose::Chirality::left;
  observation.joints[indexOf(HandLandmark::wrist)] = HandPose::Point{0.1f, 0.2f, 0.9f};
  observation.joints[indexOf(HandLandmark::thumbTip)] = HandPose::Point{0.3f, 0.4f, 0.0f};
  observation.joints[indexOf(HandLandmark::pinkyTip)] = HandPose::Point{0.5f, 0.6f, 0.6f};

  auto pose = HandPose::fromObservation(observation, MediaTime::make(7, 30), 123, 456);
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->chirality, HandPose::Chirality::left); // never swapped for mirroring
  EXPECT_EQ(pose->landmarks.size(), 3);
  ASSERT_TRUE(pose->landmarks.find(HandLandmark::thumbTip));
  EXPECT_EQ(*pose->landmarks.find(HandLandmark::thumbTip), (HandPose::Point{0.3f, 0.4f, 0.0f}));
  EXPECT_FALSE(pose->landmarks.contains(HandLandmark::indexTip)); // absent, not a zero point
  // (0.9 + 0.0 + 0.6) / 3 = 0.5; leaving out the thumb tip would give 0.75.
  EXPECT_FLOAT_EQ(pose->averageConfidence, 0.5f);                // the zero counts
  EXPECT_EQ(pose->pts, MediaTime::make(7, 30));
  EXPECT_EQ(pose->arrivedAtUptimeNanos, 123u);
  EXPECT_EQ(pose->detectionDurationNanos, 456u);
}

TEST(HandPose, ObservationWithoutAnyJointYieldsNoPose) {
  EXPECT_FALSE(HandPose::fromObservation({}, MediaTime::zero(), 1, 1));
}

TEST(MediaTime, ComparesExactlyAcrossTimescalesAndEpochs) {
  // Expected is the sign of a against b. 33'333'333 ns falls just short of 1/30 s, so 1/30 is the
  // later time. The epoch outranks the value: 5 in epoch 1 comes after 9 in epoch 0. An invalid
  // time sorts before zero.
  struct Case {
    MediaTime a, b;
    int expected;
  } cases[] = {
      {MediaTime::make(1, 30), MediaTime::make(2, 60), 0},
      {MediaTime::make(1, 30), MediaTime::make(33'333'333, 1'000'000'000), 1},
      {MediaTime::invalid(), MediaTime::invalid(), 0},
      {MediaTime::invalid(), MediaTime::zero(), -1},
      {MediaTime{5, 1, MediaTime::Valid, 1}, MediaTime{9, 1, MediaTime::Valid, 0}, 1},
      {MediaTime{0, 1, MediaTime::Valid | MediaTime::PositiveInfinity, 0}, MediaTime::make(INT64_MAX, 1), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaTime::compare(c.a, c.b), c.expected) << c.a.value << "/" << c.a.timescale;
    // Swapping the operands must flip the sign, and equal times must stay equal.
    EXPECT_EQ(MediaTime::compare(c.b, c.a), -c.expected);
  }
  EXPECT_DOUBLE_EQ(MediaTime::make(3, 2).seconds(), 1.5);
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
}
