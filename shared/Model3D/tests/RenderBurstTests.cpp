#include "shared/Model3D/RenderBurst.h"

#include <gtest/gtest.h>

namespace lanternfly {
namespace {

constexpr int64_t ms = 1'000'000;

// Images at `everyNs`, `count` of them from `fromNs`; whether the last was
// part of a burst.
bool images(RenderBurst& burst, int64_t fromNs, int64_t everyNs, int count) {
  bool inBurst = false;
  for (int i = 0; i < count; ++i) {
    inBurst = burst.note(fromNs + everyNs * i);
  }
  return inBurst;
}

TEST(RenderBurst, IsOverOnceAfterQuickImagesAndNeverAtAStillModelsPace) {
  struct Case {
    const char* what;
    int64_t everyNs;
    int count;
    bool burst;
  } cases[] = {
      {"a model turning at 30 frames a second", 33 * ms, 60, true},
      {"a turn on a busy machine, 70 ms apart", 70 * ms, 20, true},
      {"the room light's refreshes", 100 * ms, 60, false},
      {"quick, but too few to be a burst", 33 * ms, RenderBurst::quickRun, false},
  };
  for (const Case& c : cases) {
    RenderBurst burst;
    EXPECT_EQ(images(burst, 0, c.everyNs, c.count), c.burst) << c.what;
    const int64_t last = c.everyNs * (c.count - 1);
    EXPECT_FALSE(burst.over(last + RenderBurst::settleNs - ms)) << c.what;
    EXPECT_EQ(burst.over(last + RenderBurst::settleNs), c.burst) << c.what;
    EXPECT_FALSE(burst.over(last + 2 * RenderBurst::settleNs)) << c.what << ": over once";
  }
}

TEST(RenderBurst, ImagesAtTheRoomLightsPaceAfterABurstDoNotPutItsEndOff) {
  RenderBurst burst;
  ASSERT_TRUE(images(burst, 0, 33 * ms, 40));
  const int64_t last = 33 * ms * 39;
  // The model stopped; the room light still brings an image now and then.
  EXPECT_FALSE(images(burst, last + 100 * ms, 100 * ms, 25));
  EXPECT_TRUE(burst.over(last + RenderBurst::settleNs + 50 * ms));
}

} // namespace
} // namespace lanternfly
