#include "shared/Model3D/Model3DPrepassChoice.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lanternfly;

namespace {

// Feeds renders timed by `withMs` / `withoutMs` (the n-th render of each
// way takes element n) until the choice is made or the times run out.
// Returns the ways the renders were drawn.
std::vector<bool> run(Model3DPrepassChoice& choice, const std::vector<double>& withMs,
                      const std::vector<double>& withoutMs) {
  std::vector<bool> ways;
  size_t w = 0, wo = 0;
  while (!choice.decided()) {
    const bool with = choice.withPrepass();
    ways.push_back(with);
    if (with ? w >= withMs.size() : wo >= withoutMs.size())
      break;
    choice.recordRender((with ? withMs[w++] : withoutMs[wo++]) / 1000);
  }
  return ways;
}

} // namespace

TEST(Model3DPrepassChoice, TheFasterWayIsKeptAfterAlternatingAndTheFirstOfEachIsLeftOut) {
  struct Case {
    const char* name;
    std::vector<double> withMs, withoutMs;
    bool expected;
  } cases[] = {
      {"overlapping surfaces: the depth pass pays", {50, 14, 15, 13}, {60, 29, 30, 28}, true},
      {"dense and flat: the second pass does not", {90, 24, 23, 25}, {95, 17, 18, 16}, false},
      // The warm-up renders alone would choose the other way.
      {"warm-ups are not counted", {500, 20, 20, 20}, {10, 25, 25, 25}, true},
      {"one slow sample does not decide", {12, 40, 12, 12}, {14, 14, 14, 14}, true},
      {"a tie keeps the depth pass", {20, 20, 20, 20}, {20, 20, 20, 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model3DPrepassChoice choice;
    const std::vector<bool> ways = run(choice, c.withMs, c.withoutMs);
    ASSERT_TRUE(choice.decided());
    EXPECT_EQ(ways, (std::vector<bool>{true, false, true, false, true, false, true, false}));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(choice.withPrepass(), c.expected);
      choice.recordRender(1.0); // kept: later times change nothing
    }
  }
}

TEST(Model3DPrepassChoice, AResetMeasuresAgain) {
  Model3DPrepassChoice choice;
  run(choice, {9, 30, 30, 30}, {9, 10, 10, 10});
  ASSERT_TRUE(choice.decided());
  ASSERT_FALSE(choice.withPrepass());
  choice.reset();
  EXPECT_FALSE(choice.decided());
  run(choice, {9, 10, 10, 10}, {9, 30, 30, 30});
  ASSERT_TRUE(choice.decided());
  EXPECT_TRUE(choice.withPrepass());
}
