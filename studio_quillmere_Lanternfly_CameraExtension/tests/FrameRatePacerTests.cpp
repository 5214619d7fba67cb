// Fitting the daemon's frames to the rate a PipeWire reader asked for.

#include <gtest/gtest.h>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FrameRatePacer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly {
namespace {

constexpr int64_t ms = 1'000'000;
constexpr int64_t source = FrameChannel::frameDurationNanoseconds;

// Frames at 30 fps for 3 s, each a few ms early or late as the loop jitters
// (+4, -3, +1, -5, +2 ms in turn): how many reach a reader at each rate.
TEST(FrameRatePacer, KeepsTheAskedRateOverJitteryFrames) {
  struct Case {
    int64_t periodNs;
    int taken;
  };
  const int64_t jitter[] = {4 * ms, -3 * ms, 1 * ms, -5 * ms, 2 * ms};
  for (const Case c : {Case{0, 90}, Case{source, 90}, Case{1'000'000'000 / 15, 45}, Case{1'000'000'000 / 20, 60},
                       Case{1'000'000'000 / 10, 30}, Case{1'000'000'000, 3}}) {
    FrameRatePacer pacer(c.periodNs, source);
    int taken = 0;
    for (int i = 0; i < 90; ++i) {
      taken += pacer.takeNew(i * source + jitter[i % 5]);
    }
    EXPECT_NEAR(taken, c.taken, 1) << "period " << c.periodNs;
  }
}

// A reader at 30/1 whose frames stop gets the last one again once 1.5
// periods went by, then every period; a reader taking frames as they come
// never does.
TEST(FrameRatePacer, RepeatsTheLastFrameOnlyWhenNoNewOneCame) {
  FrameRatePacer thirty(source, source);
  ASSERT_TRUE(thirty.takeNew(0));
  EXPECT_FALSE(thirty.repeatDue(source + source / 4)) << "a frame merely late by jitter";
  ASSERT_TRUE(thirty.repeatDue(source + source / 2));
  thirty.repeated(source + source / 2);
  EXPECT_FALSE(thirty.repeatDue(2 * source + source / 2));
  EXPECT_TRUE(thirty.repeatDue(3 * source));
  EXPECT_TRUE(thirty.takeNew(3 * source)) << "a new frame goes out as it comes";

  FrameRatePacer variable(0, source);
  ASSERT_TRUE(variable.takeNew(0));
  EXPECT_FALSE(variable.repeatDue(10 * source));
}

} // namespace
} // namespace lanternfly
