/*
 * Checks how a polyline's length is summed and how its leading part is cut off at a fraction of
 * that length.
 */
#include "shared/Ink/StrokePath.h"

#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly;
using Points = StrokePath::Points;

TEST(StrokePath, LengthSumsSegmentsOfPointsWithXAndY) {
  EXPECT_DOUBLE_EQ(StrokePath::length({}), 0);
  EXPECT_DOUBLE_EQ(StrokePath::length({{3, 4}}), 0);
  EXPECT_DOUBLE_EQ(StrokePath::length({{0, 0}, {3, 4}, {3, 10}}), 11);
  // The gap is not bridged: joining (0, 0) to (3, 4) directly would give 5.
  EXPECT_DOUBLE_EQ(StrokePath::length({{0, 0}, {7}, {3, 4}}), 0) << "a short point breaks both its segments";
  EXPECT_DOUBLE_EQ(StrokePath::length({{0, 0, 99}, {3, 4, -99}}), 5) << "extra numbers are ignored";
}

TEST(StrokePath, PrefixEndsWhereTheFractionOfTheLengthEnds) {
  const Points line{{0, 0}, {100, 0}};
  const Points bend{{0, 0}, {100, 0}, {100, 100}};
  struct Case {
    Points points;
    double fraction;
    Points expected;
  };
  // The bend is 200 long, so 0.75 ends 150 along it, 50 into the second segment. The interpolated
  // end carries only x and y, while copied points keep their extra numbers, as the 7 in the last
  // row shows.
  for (const Case& c : std::vector<Case>{
           {line, 0.5, {{0, 0}, {50, 0}}},
           {bend, 0.75, {{0, 0}, {100, 0}, {100, 50}}},
           {bend, 0.5, {{0, 0}, {100, 0}, {100, 0}}}, // ends at a point: it is added again at t = 0
           {bend, 0, {}},
           {bend, -1, {}},
           {bend, 1, bend},
           {{{5, 5}}, 0.5, {{5, 5}}},
           {{{5, 5}, {5, 5}}, 0.5, {{5, 5}, {5, 5}}}, // no length
           {{{0, 0, 7}, {10, 0, 8}}, 0.3, {{0, 0, 7}, {3, 0}}},
       }) {
    EXPECT_EQ(StrokePath::prefix(c.points, c.fraction), c.expected) << c.fraction;
  }
}
