/*
 * Pins the arithmetic that places an overlay on a canvas: named places, the mapping between depth
 * and width, the pull toward the centre and the fill width, and the conversion to and from zeph
 * placements. Overlay positions count from the centre with the edges at 0.5 either way, while zeph
 * positions run to 1, so the conversions halve or double x and y. The tests share no state and can
 * run in any order.
 */
#include "shared/Motion/OverlayAppearance.h"
#include "shared/Motion/OverlayTransform.h"
#include "shared/Motion/TransformBias.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "document-format/Layer.h"

using namespace lanternfly;

namespace {
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
} // namespace

TEST(OverlayTransform, NamedPlaces) {
  // With equal aspects the overlay's height fraction equals its width fraction. So x is -(0.5 -
  // 0.18 - 0.0125) = -0.3075, and y is 0.5 - 0.18 - 0.0125 * 16/9 = 0.2977778.
  const auto wide = OverlayTransform::upperRight(16.0f / 9, 16.0f / 9, 0.36f, 0.0125f);
  EXPECT_FLOAT_EQ(wide.position.x, -0.3075f);
  EXPECT_FLOAT_EQ(wide.position.y, 0.2977778f);
  EXPECT_EQ(wide.scale, 0.36f);
  EXPECT_EQ(wide.visibility, 1.0f);
  // The built-in start place is that place rounded to four decimals.
  EXPECT_NEAR(OverlayTransform::day4Default.position.y, wide.position.y, 5e-5);
  EXPECT_EQ(OverlayTransform::day4Default, (OverlayTransform{{-0.3075f, 0.2978f}, 0.36f, 1.0f}));

  // Only the first aspect changes: the height becomes 0.36 * (16/9) / (4/3) = 0.48, so y is 0.5 -
  // 0.24 - 0.0222222 = 0.2377778 and x stays.
  const auto classic = OverlayTransform::upperRight(4.0f / 3, 16.0f / 9, 0.36f, 0.0125f);
  EXPECT_FLOAT_EQ(classic.position.y, 0.2377778f);
  EXPECT_EQ(classic.position.x, wide.position.x);
  // A slide aspect of 0 counts as 0.01.
  EXPECT_EQ(OverlayTransform::upperRight(0, 16.0f / 9, 0.36f, 0.0125f),
            OverlayTransform::upperRight(0.01f, 16.0f / 9, 0.36f, 0.0125f));

  EXPECT_EQ(OverlayTransform::centered(4.0f / 3, 16.0f / 9, 0.5f), (OverlayTransform{{0, 0}, 0.5f, 1.0f}));
  EXPECT_NE((OverlayTransform{{0, 0}, 0.5f, 1.0f}), (OverlayTransform{{0, 0}, 0.5f, 0.99f}));

  EXPECT_EQ(OverlayAppearance::visible, (OverlayAppearance{1, 0, 0, 0}));
  EXPECT_EQ(OverlayAppearance::hidden, (OverlayAppearance{0, 0, 0, 0}));
}

TEST(OverlayTransform, DepthAndWidthMapBothWays) {
  struct Case {
    float depth, scale;
  };
  // Two straight pieces meet at depth 0.5, with a slope of 0.36 below and 0.58 above. Depth 0.75
  // gives 0.36 + 0.25 * 0.58 = 0.505. Depths outside 0 to 1 continue the pieces unclamped, so 1.5
  // gives 0.94.
  const Case forward[] = {{0, 0.18f}, {0.25f, 0.27f}, {0.5f, 0.36f}, {0.75f, 0.505f}, {1, 0.65f}, {1.5f, 0.94f}, {-0.5f, 0}};
  for (const auto& c : forward) {
    EXPECT_NEAR(OverlayTransform::scaleForDepth(c.depth), c.scale, 1e-6) << c.depth;
  }
  // The inverse picks its piece by width: 0.5 lies above 0.36, so the depth is 0.5 + 0.14 / 0.58 =
  // 0.7413793.
  const Case backward[] = {{0, 0.18f}, {0.5f, 0.36f}, {1.0f, 0.65f}, {0.7413793f, 0.5f}, {-0.2222222f, 0.1f}, {1.6034484f, 1.0f}};
  for (const auto& c : backward) {
    EXPECT_FLOAT_EQ(OverlayTransform::depthForScale(c.scale), c.depth) << c.scale;
  }
  // The near piece's span is the float difference 0.65f - 0.36f, not 0.29f.
  EXPECT_EQ(bits(OverlayTransform::scaleForDepth(1.0f) - 0.36f), 0x3E947AE0u);
}

TEST(TransformBias, PullsTowardTheCentreOnlyInsideTheRadius) {
  const auto& d = BiasConfig::defaults;
  struct Case {
    Float2 in;
    float expectedLength;
  };
  // The two inside lengths fit a factor of 1 - 0.85 * (1 - d / 0.08)^3: a distance of 0.04 gives 1
  // - 0.85 * 0.125 = 0.89375.
  const Case cases[] = {
      {{0.04f, 0}, 0.03575f},          // k = 0.89375
      {{0, -0.02f}, 0.012828125f},
      {{0.08f, 0}, 0.08f},             // at the radius: unchanged
      {{0.3f, 0.4f}, 0.5f},            // beyond
      {{0, 0}, 0},                     // the centre itself
  };
  for (const auto& c : cases) {
    const Float2 out = TransformBias::biasedPosition(c.in, d);
    EXPECT_NEAR(length(out), c.expectedLength, 1e-6) << c.in.x << "," << c.in.y;
    // Same direction: the cross product is zero and the dot product not negative.
    EXPECT_NEAR(out.x * c.in.y - out.y * c.in.x, 0, 1e-9);
    EXPECT_GE(out.x * c.in.x + out.y * c.in.y, 0);
  }
  // The finite y must survive: multiplying by a factor derived from the NaN distance would turn it
  // into NaN as well.
  const Float2 nan{NAN, 0.01f};
  EXPECT_TRUE(std::isnan(TransformBias::biasedPosition(nan, d).x));
  EXPECT_EQ(TransformBias::biasedPosition(nan, d).y, 0.01f);
}

TEST(TransformBias, PullsTowardTheFillWidthOnlyInsideTheRadius) {
  const auto& d = BiasConfig::defaults;
  // What shrinks is the distance from the fill width: 0.97 is 0.03 away and ends 0.03 * 0.89375 =
  // 0.0268125 away.
  const std::pair<float, float> cases[] = {{0.97f, 0.9731875f}, {1.03f, 1.0268125f}, {0.93f, 0.93f},
                                           {1.07f, 1.07f},      {1.0f, 1.0f}};
  for (const auto& [in, out] : cases) {
    EXPECT_FLOAT_EQ(TransformBias::biasedScale(in, 1.0f, d), out) << in;
  }
}

TEST(TransformBias, ApplyKeepsVisibilityAndDisabledChangesNothing) {
  // Both parts start inside their radius, or the inequality checks below would fail: the position
  // is about 0.022 from the centre and the width 0.02 from the fill width.
  const OverlayTransform near{{0.01f, 0.02f}, 0.98f, 0.4f};
  const auto biased = TransformBias::apply(near, BiasConfig::defaults, 1.0f);
  EXPECT_EQ(biased.visibility, 0.4f);
  EXPECT_NE(biased.position, near.position);
  EXPECT_NE(biased.scale, near.scale);
  EXPECT_EQ(TransformBias::apply(near, BiasConfig::disabled, 1.0f), near);
}

TEST(OverlayTransform, FromZephLayerPlacement) {
  struct Case {
    zeph::Placement placement;
    bool hidden;
    OverlayTransform expected;
  };
  // An explicit position overrides anchor and depth: the first row takes z = 0 as its depth and
  // gets 0.18 in spite of near. A missing depth counts as mid.
  const Case cases[] = {
      {{zeph::Anchor::bottomLeft, zeph::Depth::near, zeph::Position{1, -1, 0}}, false, {{0.5f, -0.5f}, 0.18f, 1}},
      {{}, false, {{0, 0}, 0.36f, 1}},
      {{}, true, {{0, 0}, 0.36f, 0}},
      {zeph::Placement::anchored(zeph::Anchor::topRight, zeph::Depth::near), false, {{0.5f, 0.5f}, 0.65f, 1}},
      {zeph::Placement::anchored(zeph::Anchor::centerLeft, zeph::Depth::far), false, {{-0.5f, 0}, 0.18f, 1}},
      {zeph::Placement::anchored(zeph::Anchor::bottomCenter), false, {{0, -0.5f}, 0.36f, 1}},
      {{std::nullopt, zeph::Depth::mid, std::nullopt}, false, {{0, 0}, 0.36f, 1}},
  };
  for (const auto& c : cases) {
    zeph::Layer layer;
    layer.placement = c.placement;
    layer.hidden = c.hidden;
    EXPECT_EQ(OverlayTransform(layer, 16.0f / 9), c.expected);
    EXPECT_EQ(OverlayTransform(layer, 1.0f), c.expected); // the canvas aspect does not enter
  }
}

TEST(OverlayTransform, ZephPositionRoundTrips) {
  const zeph::Position start = OverlayTransform::day4Default.zephPosition();
  EXPECT_NEAR(start.x, -0.615, 1e-6);
  EXPECT_NEAR(start.y, 0.5956, 1e-6);
  EXPECT_NEAR(start.z, 0.5, 1e-6);

  zeph::Layer layer;
  layer.placement.position = zeph::Position{0.25, -0.75, 0.8};
  // The z of 0.8 becomes the width 0.36 + 0.3 * 0.58 = 0.534 and must come back as 0.8, give or
  // take float rounding.
  const zeph::Position back = OverlayTransform(layer, 16.0f / 9).zephPosition();
  EXPECT_NEAR(back.x, 0.25, 1e-6);
  EXPECT_NEAR(back.y, -0.75, 1e-6);
  EXPECT_NEAR(back.z, 0.8, 1e-6);
}
