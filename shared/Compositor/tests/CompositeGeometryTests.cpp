/*
 * Checks the geometry that places camera, slide, pinch bar and ink on a composited frame, by
 * comparing quads and matrices with values worked out by hand. Quads are compared element by
 * element, while matrices are applied to points and the resulting clip coordinates are compared,
 * divided by w where perspective matters. The later tests tie the pieces together: ink drawn in
 * slide coordinates must land where the slide's own matrix puts the same point, and the pointer
 * lookup must undo that mapping. Most cases use a 1920 x 1080 frame.
 */
#include "shared/Compositor/CompositeGeometry.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace lanternfly;
using namespace lanternfly::CompositeGeometry;

namespace {

// One quad corner, in the order the floats are stored: clip position first, then texture
// coordinate.
struct Vertex {
  float x, y, u, v;
};

// A quad is 16 floats, four to a corner, with the corners running bottom left, bottom right, top
// left, top right. i must be 0 to 3; corner 2, the top left, starts at element 8.
Vertex vertex(const Quad& q, int i) { return {q[4 * i], q[4 * i + 1], q[4 * i + 2], q[4 * i + 3]}; }

// The element number in a failure gives both corner and field: element 9 is corner 9 / 4 = 2,
// field 9 % 4 = 1, so the y of the top left.
void expectQuad(const Quad& actual, const Quad& expected, const char* what) {
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << " element " << i;
  }
}

// Multiplies a column-major matrix by the point (x, y, 0, 1). Elements 8 to 11 are left out
// because z is 0, and 12 to 14 hold the translation. The result is not divided by w, so a caller
// with a tilted placement must divide by out[3] itself or use project.
std::array<float, 4> apply(const Matrix& m, float x, float y) {
  std::array<float, 4> out{};
  for (int row = 0; row < 4; ++row) {
    out[row] = m[row] * x + m[4 + row] * y + m[12 + row];
  }
  return out;
}

constexpr float outA = 1920.0f / 1080.0f;

} // namespace

// The crop keeps the ratio of the two aspects. 1440 x 1080 is 4:3, and (4/3) / (16/9) = 0.75 of
// its rows stay visible, centred, which gives v 0.125 to 0.875. v is 1 at the bottom corners
// because texture rows count down from the top.
TEST(CompositeGeometry, CameraFillQuadCropsTheCameraToTheFrame) {
  struct Case {
    const char* what;
    int camW, camH;
    bool mirror;
    Quad expected;
  } cases[] = {
      {"same aspect", 1280, 720, false, {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}},
      {"4:3 crops top and bottom", 1440, 1080, false,
       {-1, -1, 0, 0.875f, 1, -1, 1, 0.875f, -1, 1, 0, 0.125f, 1, 1, 1, 0.125f}},
      {"ultra-wide crops the sides", 2560, 1080, false,
       {-1, -1, 0.125f, 1, 1, -1, 0.875f, 1, -1, 1, 0.125f, 0, 1, 1, 0.875f, 0}},
      {"mirror swaps u", 1920, 1080, true, {-1, -1, 1, 1, 1, -1, 0, 1, -1, 1, 1, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    expectQuad(cameraFillQuad(c.camW, c.camH, 1920, 1080, c.mirror), c.expected, c.what);
  }
}

TEST(CompositeGeometry, CameraRectUnderAFrameBoxFollowsTheCameraLayersCropAndMirror) {
  // The frame box u 0.6..0.9, v 0.1..0.3 (off centre, so crop and mirror both show).
  const UVRect box{0.6f, 0.1f, 0.9f, 0.3f};
  // The 4:3 case maps v through the visible rows: 0.125 + 0.1 * 0.75 = 0.2 and 0.125 + 0.3 * 0.75
  // = 0.35. The mirrored case first reflects u, so 0.6..0.9 becomes 0.1..0.4, then crops it to
  // 0.2..0.425. The edges are swapped in the reflection, so u0 stays below u1.
  struct Case {
    const char* what;
    int camW, camH;
    bool mirror;
    UVRect expected;
  } cases[] = {
      {"same aspect: unchanged", 1280, 720, false, box},
      {"4:3: rows 0.125..0.875", 1440, 1080, false, {0.6f, 0.2f, 0.9f, 0.35f}},
      {"ultra-wide mirrored: columns 0.875..0.125", 2560, 1080, true, {0.2f, 0.1f, 0.425f, 0.3f}},
  };
  for (const Case& c : cases) {
    UVRect r = cameraRectUnder(box, cameraFillCrop(c.camW, c.camH, 1920, 1080), c.mirror);
    EXPECT_NEAR(r.u0, c.expected.u0, 1e-6) << c.what;
    EXPECT_NEAR(r.v0, c.expected.v0, 1e-6) << c.what;
    EXPECT_NEAR(r.u1, c.expected.u1, 1e-6) << c.what;
    EXPECT_NEAR(r.v1, c.expected.v1, 1e-6) << c.what;
  }
}

// Fit shrinks the quad and keeps the whole texture; fill keeps the quad and trims the texture.
// 3840 x 1080 is twice as wide in aspect as the frame, so fit gives a half height of 0.5 and fill
// shows u 0.25 to 0.75. A 2 x 0 source is taken as 2 x 1, so its aspect is 2 and its half height
// outA / 2, about 0.889.
TEST(CompositeGeometry, SwapContentQuadFitsOrFills) {
  struct Case {
    const char* what;
    int w, h;
    SwapFillMode mode;
    bool topLeft;
    Quad expected;
  } cases[] = {
      {"4:3 fit pillarboxes", 1440, 1080, SwapFillMode::fit, true,
       {-0.75f, -1, 0, 1, 0.75f, -1, 1, 1, -0.75f, 1, 0, 0, 0.75f, 1, 1, 0}},
      {"4:3 fill crops v", 1440, 1080, SwapFillMode::fill, true,
       {-1, -1, 0, 0.875f, 1, -1, 1, 0.875f, -1, 1, 0, 0.125f, 1, 1, 1, 0.125f}},
      {"wide fit letterboxes", 3840, 1080, SwapFillMode::fit, true,
       {-1, -0.5f, 0, 1, 1, -0.5f, 1, 1, -1, 0.5f, 0, 0, 1, 0.5f, 1, 0}},
      {"wide fill crops u", 3840, 1080, SwapFillMode::fill, true,
       {-1, -1, 0.25f, 1, 1, -1, 0.75f, 1, -1, 1, 0.25f, 0, 1, 1, 0.75f, 0}},
      {"bottom-left origin flips v", 1920, 1080, SwapFillMode::fill, false,
       {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1}},
      {"zero height counts as one", 2, 0, SwapFillMode::fit, true,
       {-1, -1.0f / (2.0f / outA), 0, 1, 1, -1.0f / (2.0f / outA), 1, 1, -1, 1.0f / (2.0f / outA), 0, 0, 1,
        1.0f / (2.0f / outA), 1, 0}},
  };
  for (const Case& c : cases) {
    expectQuad(swapContentQuad(c.w, c.h, 1920, 1080, c.mode, c.topLeft), c.expected, c.what);
  }
}

// The two V variants read opposite to their name: true gives v 1 at the bottom, the usual top-down
// texture, and false gives v 0 there. The dots quad matches the first layout and the veil quad the
// second.
TEST(CompositeGeometry, FixedAndFlippedFullFrameQuads) {
  expectQuad(fullFrameQuadFlippingU(false), {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}, "3D");
  expectQuad(fullFrameQuadFlippingU(true), {-1, -1, 1, 1, 1, -1, 0, 1, -1, 1, 1, 0, 1, 1, 0, 0}, "3D mirrored");
  expectQuad(fullFrameQuadFlippingV(true), {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}, "caption");
  expectQuad(fullFrameQuadFlippingV(false), {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1}, "caption up");
  expectQuad(twoHandDotsQuad(), {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}, "dots");
  expectQuad(veilQuad(), {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1}, "veil");
}

// Padding widens the quad past the frame and lets u and v run outside 0..1 at the same rate, so
// the picture inside the frame does not shift or scale. With pad 0.2 the right edge is at x 1.2,
// where u = (1.2 + 1) / 2 = 1.1.
TEST(CompositeGeometry, PaddedQuadContinuesTextureCoordinatesIntoTheMargin) {
  expectQuad(paddedQuad(false, false, 0.2f),
             {-1.2f, -1.2f, -0.1f, 1.1f, 1.2f, -1.2f, 1.1f, 1.1f, -1.2f, 1.2f, -0.1f, -0.1f, 1.2f, 1.2f, 1.1f, -0.1f},
             "pad 0.2");
  expectQuad(paddedQuad(true, true, 0), {-1, -1, 1, 0, 1, -1, 0, 0, -1, 1, 1, 1, 1, 1, 0, 1}, "both flips");
  // Without flips u = (x + 1) / 2 and v = (1 - y) / 2 everywhere.
  Quad q = paddedQuad(false, false, 0.55f);
  for (int i = 0; i < 4; ++i) {
    Vertex v = vertex(q, i);
    EXPECT_NEAR(v.u, (v.x + 1) / 2, 1e-6);
    EXPECT_NEAR(v.v, (1 - v.y) / 2, 1e-6);
  }
}

// Scale is the pane's half width in clip units, and the half height is scale * outA / aspect, here
// 0.5 for a 16:9 slide. The centre is given in fractions of the frame, so clip units are twice as
// large.
TEST(CompositeGeometry, SlidePlacementPositionsScalesAndMirrors) {
  PanePlacement centred{0, 0, 0.5f, 0, 0};
  Matrix m = slidePlacementMatrix(centred, false, 16.0f / 9.0f, outA);
  auto bl = apply(m, -1, -1);
  auto tr = apply(m, 1, 1);
  EXPECT_NEAR(bl[0], -0.5f, 1e-6);
  EXPECT_NEAR(bl[1], -0.5f, 1e-6);
  EXPECT_NEAR(tr[0], 0.5f, 1e-6);
  EXPECT_NEAR(tr[1], 0.5f, 1e-6);
  EXPECT_NEAR(bl[3], 1, 1e-6);

  // Mirroring negates the centre's x only: 0.2 becomes 0.4 in clip units and then -0.4, while y
  // goes from 0.1 to 0.2.
  Matrix mirrored = slidePlacementMatrix({0.2f, 0.1f, 0.3f, 0, 0}, true, 1, outA);
  auto centre = apply(mirrored, 0, 0);
  EXPECT_NEAR(centre[0], -0.4f, 1e-6);
  EXPECT_NEAR(centre[1], 0.2f, 1e-6);

  // A portrait aspect below 0.01 is raised to 0.01 in the matrix.
  EXPECT_EQ(slidePlacementMatrix(centred, false, 0.001f, outA), slidePlacementMatrix(centred, false, 0.01f, outA));
  // The expected half height is about 88.9, so the tolerance is wider than elsewhere to leave room
  // for float rounding.
  EXPECT_NEAR(apply(slidePlacementMatrix(centred, false, 0.01f, outA), 0, 1)[1], 0.5f * outA / 0.01f, 1e-3);
}

TEST(CompositeGeometry, TiltRecedesTheTopAndBringsTheRightEdgeForward) {
  // Returns clip w, the perspective divisor, not a width. Above 1 the point is farther than the
  // pane's centre and is drawn smaller; below 1 it is nearer.
  auto widthAt = [](const Matrix& m, float x, float y) { return apply(m, x, y)[3]; };
  Matrix pitched = slidePlacementMatrix({0, 0, 0.4f, 10, 0}, false, 16.0f / 9.0f, outA);
  EXPECT_GT(widthAt(pitched, 0, 1), 1) << "top edge farther away";
  EXPECT_LT(widthAt(pitched, 0, -1), 1);

  Matrix yawed = slidePlacementMatrix({0, 0, 0.4f, 0, 10}, false, 16.0f / 9.0f, outA);
  EXPECT_LT(widthAt(yawed, 1, 0), 1) << "right edge nearer";
  Matrix yawedMirrored = slidePlacementMatrix({0, 0, 0.4f, 0, 10}, true, 16.0f / 9.0f, outA);
  EXPECT_GT(widthAt(yawedMirrored, 1, 0), 1) << "mirror reverses the yaw";

  // Hand-computed: tiltX 30 deg, scale 0.5, aspect 1 on 16:9, vertex (0, 1):
  // y'' = sy cos a, z'' = sy sin a, w = 1 + 0.8 z''.
  const float a = 30 * 3.1415925f / 180;
  // In numbers: sy is about 0.889, so z'' is about 0.444 and w about 1.356. Rows 1 to 3 are
  // checked before the divide.
  const float sy = 0.5f * outA;
  auto top = apply(slidePlacementMatrix({0, 0, 0.5f, 30, 0}, false, 1, outA), 0, 1);
  EXPECT_NEAR(top[1], sy * std::cos(a), 1e-5);
  EXPECT_NEAR(top[2], sy * std::sin(a), 1e-5);
  EXPECT_NEAR(top[3], 1 + 0.8f * sy * std::sin(a), 1e-5);
}

TEST(CompositeGeometry, PinchBarHangsUnderThePane) {
  PinchBarGeometry bar = pinchBarGeometry({0.1f, 0.2f, 0.5f, 0, 0}, false, 1920, 1080, outA);
  auto left = apply(bar.matrix, -1, 0);
  auto right = apply(bar.matrix, 1, 0);
  // Clip x spans 2 across the frame, so half the difference times 1920 is the full width in
  // pixels: 0.09 * 1920 = 172.8.
  EXPECT_NEAR((right[0] - left[0]) / 2 * 1920, 172.8f, 1e-3) << "bar width in pixels";
  // The bar's centre is the pane's centre (0.4), less the pane's half height (0.5), the gap (about
  // 0.022) and the bar's own half height (about 0.010), so about -0.133. Gap and thickness scale
  // with the pane.
  const float paneHalfHeight = 0.5f * outA / (16.0f / 9.0f);
  const float hh = 0.0117f * 0.5f * outA;
  EXPECT_NEAR(apply(bar.matrix, 0, 0)[1], 0.4f - paneHalfHeight - 0.025f * 0.5f * outA - hh, 1e-6);
  EXPECT_NEAR(apply(bar.matrix, 0, 0)[0], 0.2f, 1e-6);
  // Multiplying by outA turns a ratio of clip units into one of pixels, about 15.4 here.
  EXPECT_NEAR(bar.barAspect, 0.09f / hh * outA, 1e-3);
  EXPECT_NEAR(apply(pinchBarGeometry({0.1f, 0.2f, 0.5f, 0, 0}, true, 1920, 1080, outA).matrix, 0, 0)[0], -0.2f,
              1e-6);
}

// Pixels count down from the top left while clip y points up, so (320, 180) in 1280 x 720 maps to
// (-0.5, 0.5). The frame's mirror reaches only camera-locked ink; free ink keeps its side. Raising
// an empty viewport to 1 x 1 avoids a division by zero.
TEST(CompositeGeometry, StrokeProjectionMapsViewportPixelsToClipSpace) {
  struct Case {
    const char* what;
    float w, h;
    bool cameraLocked, mirror;
    float px, py, clipX, clipY;
  } cases[] = {
      {"top-left corner", 1280, 720, false, false, 0, 0, -1, 1},
      {"bottom-right corner", 1280, 720, false, false, 1280, 720, 1, -1},
      {"mirrored frame, free ink", 1280, 720, false, true, 320, 180, -0.5f, 0.5f},
      {"mirrored frame, camera-locked ink", 1280, 720, true, true, 320, 180, 0.5f, 0.5f},
      {"camera-locked, unmirrored", 1280, 720, true, false, 320, 180, -0.5f, 0.5f},
      {"0 x 0 viewport counts as 1 x 1", 0, 0, false, false, 1, 1, 1, -1},
  };
  for (const Case& c : cases) {
    auto clip = apply(strokeProjection(c.w, c.h, c.cameraLocked, c.mirror), c.px, c.py);
    EXPECT_NEAR(clip[0], c.clipX, 1e-6) << c.what;
    EXPECT_NEAR(clip[1], c.clipY, 1e-6) << c.what;
    EXPECT_NEAR(clip[3], 1, 1e-6) << c.what;
  }
}

namespace {
// Where an authoring point lands in clip space (after the perspective divide).
std::array<float, 2> project(const Matrix& m, double x, double y) {
  const auto clip = apply(m, static_cast<float>(x), static_cast<float>(y));
  // w must be positive here; a point behind the eye would come out reflected through the centre.
  return {clip[0] / clip[3], clip[1] / clip[3]};
}
} // namespace

TEST(CompositeGeometry, InkOnTheSlideGoesWhereTheSlideGoesAndBack) {
  // A slide point (its fractions from the top-left) lands where the slide's
  // own quad puts that point, on every placement; and a pointer there maps
  // back to the same authoring point.
  struct Case {
    const char* what;
    SlideOnFrame slide;
  } cases[] = {
      {"16:9 pane, unmirrored", {false, SwapFillMode::fit, {0.2f, -0.1f, 0.4f}, false}},
      {"16:9 pane, mirrored: moved, not flipped", {false, SwapFillMode::fit, {0.2f, -0.1f, 0.4f}, true}},
      {"4:3 pane, tilted", {false, SwapFillMode::fit, {-0.25f, 0.2f, 0.36f, 8, -12}, true, 4.0f / 3.0f}},
      {"swapped, 4:3 fitted", {true, SwapFillMode::fit, {0.3f, 0.3f, 0.36f}, true, 4.0f / 3.0f}},
      {"swapped, 4:3 filled", {true, SwapFillMode::fill, {}, false, 4.0f / 3.0f}},
      {"swapped, 21:9 filled", {true, SwapFillMode::fill, {}, false, 21.0f / 9.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two matrices take different inputs: ink takes authoring pixels in 1920 x 1080, quad
    // takes the slide's unit square from -1 to 1.
    const Matrix ink = slideInkProjection(1920, 1080, c.slide);
    const Matrix quad = slideMatrix(c.slide);
    for (const auto& [u, v] : {std::pair{0.25, 0.25}, std::pair{0.9, 0.6}, std::pair{0.02, 0.98}}) {
      // The authoring point of the slide's (u, v): the slide fitted into 1920 x 1080.
      const double a = c.slide.slideAspect;
      // A 4:3 slide becomes 1440 x 1080 with 240 pixels free on each side, so (0.25, 0.25) is the
      // authoring point (600, 270).
      const double w = a >= 16.0 / 9.0 ? 1920 : 1080 * a, h = w / a;
      const double x = (1920 - w) / 2 + u * w, y = (1080 - h) / 2 + v * h;
      const auto on = project(ink, x, y);
      // v counts down and the unit quad's y counts up, hence 1 - 2 * v.
      const auto expected = project(quad, 2 * u - 1, 1 - 2 * v);
      EXPECT_NEAR(on[0], expected[0], 1e-4) << u << "," << v;
      EXPECT_NEAR(on[1], expected[1], 1e-4) << u << "," << v;
      EXPECT_EQ(apply(ink, static_cast<float>(x), static_cast<float>(y))[2], 0) << "never clipped by depth";
      const auto back = slideInkPointAt(on[0], on[1], 1920, 1080, c.slide);
      ASSERT_TRUE(back.has_value());
      EXPECT_NEAR(back->x, x, 0.05);
      EXPECT_NEAR(back->y, y, 0.05);
      EXPECT_TRUE(back->onSlide);
    }
  }
  // The pane's picture is never flipped: the slide's left edge stays left
  // of its right edge on a mirrored composite.
  const SlideOnFrame mirrored{false, SwapFillMode::fit, {0.2f, 0, 0.4f}, true};
  const Matrix ink = slideInkProjection(1920, 1080, mirrored);
  EXPECT_LT(project(ink, 0, 540)[0], project(ink, 1920, 540)[0]);
  EXPECT_NEAR(project(ink, 960, 540)[0], -0.4f, 1e-5) << "the centre at the mirrored place";
}

TEST(CompositeGeometry, APointerOffTheSlideOrBehindItsPlaneIsToldApart) {
  const SlideOnFrame pane{false, SwapFillMode::fit, {0.25f, 0, 0.5f}, false};
  const auto off = slideInkPointAt(-0.9, 0, 1920, 1080, pane);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->onSlide);
  const auto on = slideInkPointAt(0.5, 0, 1920, 1080, pane);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->onSlide);
  EXPECT_NEAR(on->widthFactor, 2, 1e-6) << "a pane half the frame wide: two slide pixels a frame pixel";
  // Steeply tilted (top receding), the plane's horizon lies inside the
  // frame, at clip y 0.22: above it the plane would lie behind the eye.
  const SlideOnFrame steep{false, SwapFillMode::fit, {0, 0, 1.2f, 80, 0}, false};
  // The horizon follows from the tilt: a height t on the slide lands at 1.2 * cos 80 * t / (1 +
  // 0.8 * 1.2 * sin 80 * t), which tends to 0.208 / 0.945, or 0.22, as t grows.
  EXPECT_FALSE(slideInkPointAt(0, 0.99, 1920, 1080, steep).has_value());
  ASSERT_TRUE(slideInkPointAt(0, 0, 1920, 1080, steep).has_value());
  EXPECT_TRUE(slideInkPointAt(0, 0, 1920, 1080, steep)->onSlide);

  // A hair inside and a hair outside each edge (in the slide's own unit
  // quad) of a flat and of a tilted pane: only the inside is on the slide.
  for (const SlideOnFrame& slide : {pane, SlideOnFrame{false, SwapFillMode::fit, {0.1f, 0.05f, 0.6f, 20, 0}, false}}) {
    const Matrix quad = slideMatrix(slide);
    // One point for each edge: right, left, top, bottom. The other coordinate stays well inside,
    // so only the named edge decides the result.
    for (const auto& [ux, uy] : {std::pair{1.0, 0.3}, std::pair{-1.0, -0.2}, std::pair{0.4, 1.0}, std::pair{-0.6, -1.0}}) {
      for (const double by : {0.9995, 1.0005}) {
        const auto clip = project(quad, ux * by, uy * by);
        const auto point = slideInkPointAt(clip[0], clip[1], 1920, 1080, slide);
        ASSERT_TRUE(point.has_value());
        EXPECT_EQ(point->onSlide, by < 1) << "unit point (" << ux * by << ", " << uy * by << ")";
      }
    }
  }
}

TEST(CompositeGeometry, InkIsPlacedByWhatItLiesOn) {
  // Mirrored, so the pane's centre moves from clip x 0.5 to -0.5, which is where the slide ink's
  // centre is expected below.
  const SlideOnFrame pane{false, SwapFillMode::fit, {0.25f, 0, 0.5f}, true};
  const InkPlacement full{true, false, pane, 0.5f};
  const InkPlacement swapped{true, true, SlideOnFrame{true}, 1};
  // Off the slide: flipped with a mirrored composite, as the camera is.
  EXPECT_NEAR(project(*inkProjection(1920, 1080, false, false, full), 480, 540)[0], 0.5f, 1e-6);
  EXPECT_NEAR(project(*inkProjection(1920, 1080, true, false, swapped), 480, 540)[0], 0.5f, 1e-6);
  EXPECT_NEAR(project(*inkProjection(1920, 1080, false, false, InkPlacement{}), 480, 540)[0], -0.5f, 1e-6);
  // Pixel 480 is clip x -0.5, mirrored to 0.5. Had the slide been followed, it would have landed
  // at -0.5 - 0.25 = -0.75.
  EXPECT_NEAR(project(*inkProjection(1920, 1080, true, true, full), 480, 540)[0], 0.5f, 1e-6)
      << "camera-locked wins over the slide";
  // On the slide: with the slide, and not at all without it.
  EXPECT_NEAR(project(*inkProjection(1920, 1080, false, true, full), 960, 540)[0], -0.5f, 1e-6);
  // Slide ink without a slide gets no projection, rather than falling back to the frame's, so a
  // caller must test the result before using it.
  EXPECT_FALSE(inkProjection(1920, 1080, false, true, InkPlacement{true, false, std::nullopt, 1}).has_value());
}
