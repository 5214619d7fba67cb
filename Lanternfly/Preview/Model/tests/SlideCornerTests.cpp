// The preview's fit and the slide's corner geometry: corner points mirrored
// and not, the 36-point reach and its ties, the rubber band and the anchor
// that keeps the opposite corner in place.

#include <gtest/gtest.h>

#include <cmath>

#include "Lanternfly/Preview/Model/PreviewFit.h"
#include "Lanternfly/Preview/Model/SlideCorner.h"
#include "Lanternfly/Preview/Model/SlideCornerGlyph.h"

namespace lanternfly::preview {
namespace {

// The fit is two factors, the share of the area's width and height that the picture covers. The
// longer-shaped side decides: a 1600 x 600 area (aspect 2.667) around a 960 x 540 frame (1.778)
// gives sx = 1.778 / 2.667 = 0.667 and sy = 1.
TEST(PreviewFitTest, FitsTheFrameCentredWithItsAspect) {
  struct Case {
    const char* name;
    double areaW, areaH, frameW, frameH;
    float sx, sy;
  } cases[] = {
      {"16:9 in 16:9", 1280, 720, 1920, 1080, 1, 1},
      {"wider area: bands left and right", 1600, 600, 960, 540, static_cast<float>((960.0 / 540) / (1600.0 / 600)), 1},
      {"taller area: bands above and below", 800, 800, 960, 540, 1, static_cast<float>(1.0 / (960.0 / 540))},
      {"area height 0 divides by 1", 300, 0, 960, 540, static_cast<float>((960.0 / 540) / 300), 1},
      {"area height 1 divides by 1", 300, 1, 960, 540, static_cast<float>((960.0 / 540) / 300), 1},
      {"frame height 0 divides by 1", 1280, 720, 4, 0, 1, static_cast<float>((1280.0 / 720) / 4)},
      {"frame height 1", 1280, 720, 4, 1, 1, static_cast<float>((1280.0 / 720) / 4)},
  };
  // A height of 0 must give the same result as a height of 1, which keeps both aspect divisions
  // finite: area 300 x 0 counts as aspect 300, frame 4 x 0 as aspect 4.
  for (const auto& c : cases) {
    const PreviewFit fit = PreviewFit::of(c.areaW, c.areaH, c.frameW, c.frameH);
    EXPECT_FLOAT_EQ(fit.sx, c.sx) << c.name;
    EXPECT_FLOAT_EQ(fit.sy, c.sy) << c.name;
  }
  // The same factors turned into a rectangle: 1066.67 wide and 600 high, so x must be 266.67 for
  // the middle to land on 800.
  const FitRect r = fitRect(1600, 600, PreviewFit::of(1600, 600, 960, 540));
  EXPECT_NEAR(r.x + r.width / 2, 800, 1e-3);
  EXPECT_NEAR(r.height, 600, 1e-3);
  EXPECT_NEAR(r.width, 600 * 960.0 / 540, 1e-3);
}

// Mirroring flips only the horizontal offset. With x = 0.25 the centre is at 400 when mirrored and
// 1200 when not, while y stays at 540 in both cases.
TEST(SlideCornerPointsTest, TheCentreFollowsTheMirrorSetting) {
  const OverlayTransform t{{0.25f, 0.1f}, 0.4f, 1};
  const PreviewSize size{1600, 900};
  // 16:9 slide: half-width 0.2 W, half-height 0.2 H.
  struct Case {
    bool mirrored;
    double cx;
  } cases[] = {{true, (0.5 - 0.25) * 1600}, {false, (0.5 + 0.25) * 1600}};
  for (const auto& c : cases) {
    const auto points = slideCornerPoints(t, size, canvasAspect, c.mirrored);
    const double cy = (0.5 + 0.1f) * 900;
    ASSERT_EQ(points[0].corner, SlideCorner::topLeft);
    EXPECT_NEAR(points[0].point.x, c.cx - 320, 1e-3);
    // Preview y points up, so the top corners have the larger y: 540 + 180 = 720 here, against 360
    // for the bottom ones.
    EXPECT_NEAR(points[0].point.y, cy + 180, 1e-3);
    EXPECT_EQ(points[3].corner, SlideCorner::bottomRight);
    EXPECT_NEAR(points[3].point.x, c.cx + 320, 1e-3);
    EXPECT_NEAR(points[3].point.y, cy - 180, 1e-3);
  }
}

TEST(SlideCornerPointsTest, AnAspectOfZeroOrLessCountsAsOneHundredth) {
  const OverlayTransform t{{0, 0}, 0.001f, 1};
  // The reference uses the smallest aspect itself, so the points can be compared exactly: after
  // the clamp both calls compute with the same value.
  const auto floor = slideCornerPoints(t, {1000, 1000}, 0.01f, true);
  for (float aspect : {0.0f, -2.0f}) {
    const auto points = slideCornerPoints(t, {1000, 1000}, aspect, true);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(points[i].point, floor[i].point) << aspect;
    }
  }
}

TEST(SlideCornerReachTest, ReachIs36PointsAndTiesPickTheEarlierCorner) {
  // A slide 50 points wide: the top corners at (475, y) and (525, y).
  const OverlayTransform t{{0, 0}, 0.05f, 1};
  const PreviewSize size{1000, 562.5};
  // The order of these points decides ties: top-left comes before top-right, and bottom-left
  // (index 2) before bottom-right (index 3).
  const auto points = slideCornerPoints(t, size, canvasAspect, true);
  // Pointers are offset from the computed corners rather than from 475 and 525, so rounding of the
  // float scale doesn't move the 36-point boundary, which is itself within reach.
  const PreviewPoint tl = points[0].point;
  const PreviewPoint bl = points[2].point;
  struct Case {
    const char* name;
    PreviewPoint pointer;
    std::optional<SlideCorner> expected;
  } cases[] = {
      {"36.00 to the left of top-left", {tl.x - 36.0, tl.y}, SlideCorner::topLeft},
      {"36.01 to the left of top-left", {tl.x - 36.01, tl.y}, std::nullopt},
      {"mid top edge: a tie of the top corners", {tl.x + 25, tl.y}, SlideCorner::topLeft},
      {"mid bottom edge: a tie of the bottom corners", {bl.x + 25, bl.y}, SlideCorner::bottomLeft},
      {"nearer to top-right", {tl.x + 26, tl.y}, SlideCorner::topRight},
      {"far away", {10, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestCornerInReach(points, c.pointer), c.expected) << c.name;
  }
}

TEST(RubberBandTest, SoftLimitsBeyondTheRange) {
  // Inside the range, both ends included, the value must come back unchanged, hence the exact
  // comparison.
  EXPECT_EQ(rubberBand(0.8f, 0.25f, 1.4f, 0.05f), 0.8f);
  EXPECT_EQ(rubberBand(1.4f, 0.25f, 1.4f, 0.05f), 1.4f);
  // However far the input goes, the result stays strictly between the limit 1.4 and the limit plus
  // the 0.05 of give.
  for (float v : {1.5f, 3.0f, 100.0f, 1e9f}) {
    const float s = rubberBand(v, 0.25f, 1.4f, 0.05f);
    EXPECT_GT(s, 1.4f) << v;
    EXPECT_LT(s, 1.45f) << v;
  }
  // The lower end gives way likewise: an input about 0.25 below the minimum moves the result only
  // 0.0367 below it, to 0.2133.
  EXPECT_NEAR(rubberBand(0.25f * 0.0001f, 0.25f, 1.4f, 0.05f), 0.2133f, 1e-4);
  // Zero or negative give turns the band into a plain clamp.
  EXPECT_EQ(rubberBand(3, 0.25f, 1.4f, 0), 1.4f);
  EXPECT_EQ(rubberBand(-3, 0.25f, 1.4f, -1), 0.25f);
}

TEST(ResizeAnchorTest, ThePositionForAScaleKeepsTheOppositeCorner) {
  // Growing from the bottom-left moves the centre right on screen, so position x must fall when
  // mirrored and rise when not; both signs need checking.
  for (bool mirrored : {true, false}) {
    const OverlayTransform t{{-0.2f, 0.1f}, 0.4f, 1};
    const ResizeAnchor anchor(SlideCorner::topRight, t, 1.5f, mirrored);
    EXPECT_NEAR(anchor.diagonalUnit.x * anchor.diagonalUnit.x + anchor.diagonalUnit.y * anchor.diagonalUnit.y, 1,
                1e-12);
    const float scale = 0.9f;
    const OverlayTransform resized{anchor.position(scale), scale, 1};
    const auto before = slideCornerPoints(t, {1, 1}, 1.5f, mirrored);
    const auto after = slideCornerPoints(resized, {1, 1}, 1.5f, mirrored);
    EXPECT_NEAR(after[2].point.x, before[2].point.x, 1e-6) << mirrored; // bottom-left stays
    EXPECT_NEAR(after[2].point.y, before[2].point.y, 1e-6) << mirrored;
  }
  // A slide of no size: the diagonal is (1, 0) with length 0.
  const ResizeAnchor flat(SlideCorner::bottomLeft, {{0, 0}, 0, 1}, 1, true);
  EXPECT_EQ(flat.diagonalLength, 0);
  EXPECT_EQ(flat.diagonalUnit, (PreviewPoint{1, 0}));
}

TEST(SlideCornerGlyphTest, BracketFollowsTheSlideWidthWithinItsLimits) {
  // A fortieth of 200 would be 5, so the lower limit of 6 applies; 400 gives 10, and 560 just
  // reaches the upper limit of 14.
  EXPECT_EQ(SlideCornerGlyph::bracketRadius(200), 6);
  EXPECT_EQ(SlideCornerGlyph::bracketRadius(400), 10);
  EXPECT_EQ(SlideCornerGlyph::bracketRadius(560), 14);
  EXPECT_EQ(SlideCornerGlyph::bracketRadius(2000), 14);

  // Top-left at radius 10: frame 2c = 2 (9 + 2.75); the arc's centre is
  // pulled one point inward (right and down) and the arc runs from the
  // left (180 degrees) to the top (270 degrees, clockwise on screen).
  const auto shape = SlideCornerGlyph::shape(SlideCorner::topLeft, 400);
  const double c = 11.75;
  EXPECT_DOUBLE_EQ(shape.frameSide, 2 * c);
  // Glyph coordinates have y pointing down, unlike preview points. The arc's centre is at 12.75,
  // so it starts at (2.75, 12.75) and ends at (12.75, 2.75).
  EXPECT_NEAR(shape.arc.front().x, c + 1 - 10, 1e-9);
  EXPECT_NEAR(shape.arc.front().y, c + 1, 1e-9);
  EXPECT_NEAR(shape.arc.back().x, c + 1, 1e-9);
  EXPECT_NEAR(shape.arc.back().y, c + 1 - 10, 1e-9);
  // The opposite corner pulls its centre the other way, to 10.75, so the arc reaches 20.75, which
  // is 2.75 from the far edge of the 23.5 frame.
  const auto br = SlideCornerGlyph::shape(SlideCorner::bottomRight, 400);
  EXPECT_NEAR(br.arc.front().x, c - 1 + 10, 1e-9); // from the right (0 degrees) ...
  EXPECT_NEAR(br.arc.back().y, c - 1 + 10, 1e-9);  // ... to the bottom (90 degrees)
}

} // namespace
} // namespace lanternfly::preview
