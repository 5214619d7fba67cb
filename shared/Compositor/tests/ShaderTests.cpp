// Each compositor shader drawn through a small harness and probed at chosen
// pixels, with tolerances of an 8-bit step or two.
#include <cmath>

#include "shared/Compositor/tests/ShaderHarness.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using CompositeGeometry::paddedQuad;
using CompositeGeometry::Quad;

namespace {

// Applied to a quad with no padding, this puts the pane's edges on the target's edges, so the
// outermost rows and columns are just inside the pane.
const CompositeGeometry::Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Shrinks the padded quad so its unit quad spans clip -1/1.5 .. 1/1.5.
const CompositeGeometry::Matrix shrink = {1 / 1.5f, 0, 0, 0, 0, 1 / 1.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A 2x2 texture: top row red, bottom row blue (top-down memory order).
platform::BgraTexture topRedBottomBlue() {
  // Bytes run B, G, R, A, so {0, 0, 255, 255} is opaque red and {255, 0, 0, 255} opaque blue. The
  // stride of 8 below is two texels of four bytes.
  const uint8_t px[] = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  return platform::BgraTexture::create(2, 2, px, 8);
}

// Slide-pane uniforms: alpha, aspect, radius; shadow and rim as given.
void setSlide(platform::GlPipeline& p, float alpha, float radius, std::array<float, 4> glass,
              std::array<float, 4> glass2, const CompositeGeometry::Matrix& mvp = shrink) {
  // The aspect stays 1 because the pane is square on the square target. Each uniform is set on
  // every call, since a GL program keeps its values from one draw to the next.
  p.set("params", std::array<float, 4>{alpha, 1, radius, 0});
  p.set("glass", glass);
  p.set("glass2", glass2);
  p.setMatrix("mvp", mvp);
}

// Truncates to the pixel that holds the clip coordinate: px(1 / 1.5f) is 53, from 53.3, and px(-1
// / 1.5f) is 10, from 10.7. Callers step a pixel or two further to get clear of the edge itself.
int px(float clip) { return static_cast<int>((clip + 1) / 2 * ShaderHarness::size); }

} // namespace

using Shaders = ShaderHarness;

TEST_F(Shaders, TexturedQuadKeepsTheTopRowOnTopAndPremultipliesStraightAlpha) {
  auto texture = topRedBottomBlue();
  auto& p = begin(pipelines_->camera);
  p.bindTexture("tex", texture.name());
  p.set("alpha", 1.0f);
  pipelines_->drawQuad(p, CompositeGeometry::fullFrameQuadFlippingV(true));
  auto out = read();
  // Rows 2 and 61 are far from the seam at row 32, where filtering could mix red with blue. A
  // flipped image would swap the two results.
  EXPECT_TRUE(near(pixelAt(*out, 10, 2), {0, 0, 255, 255}));
  EXPECT_TRUE(near(pixelAt(*out, 10, 61), {255, 0, 0, 255}));

  // Each expected value separates one multiplication from two. Straight blue 200 at texel alpha
  // 128 gives 200 * 128 / 255 = 100, while a premultiplied 100 has to stay 100 and not drop to 50.
  // At uniform alpha 0.5 an opaque 200 gives 100, and a second scaling would give 50.
  struct Case {
    const char* what;
    bool premultiplied;
    Bgra texel;
    float alpha;
    Bgra expected;
  } cases[] = {
      {"straight alpha is premultiplied", false, {200, 100, 50, 128}, 1, {100, 50, 25, 128}},
      {"alpha scales straight texels once", false, {200, 100, 50, 255}, 0.5f, {100, 50, 25, 128}},
      {"premultiplied texels are only scaled", true, {100, 50, 25, 128}, 1, {100, 50, 25, 128}},
      {"premultiplied texels scaled by alpha", true, {100, 50, 26, 128}, 0.5f, {50, 25, 13, 64}},
  };
  for (const Case& c : cases) {
    clear(0, 0, 0, 0);
    auto t = solid(c.texel);
    auto& q = begin(pipelines_->camera); // unblended: the shader's output as it is
    q.bindTexture("tex", t.name());
    q.set("alpha", c.alpha);
    // Set for each case because the value would otherwise carry over from the case before. The
    // first draw of this test can do without it: its texels are opaque, so both settings give the
    // same colours.
    q.set("sourcePremultiplied", c.premultiplied);
    pipelines_->drawQuad(q, CompositeGeometry::fullFrameQuadFlippingV(true));
    EXPECT_TRUE(near(pixelAt(*read(), 32, 32), c.expected)) << c.what;
  }
}

TEST_F(Shaders, SlidePaneShowsTheTextureInsideAndAShadowOutside) {
  // White, because a shadow can only show by darkening what lies under it.
  clear(1, 1, 1, 1);
  auto texture = solid({0, 200, 0, 255});
  auto& p = begin(pipelines_->overlay);
  p.bindTexture("tex", texture.name());
  // No rim or glint, a strong shadow that is easy to see.
  setSlide(p, 1, 0.05f, {0.3f, 0.5f, 0.01f, 0.67f}, {0, 0, 0, 0});
  pipelines_->drawQuad(p, paddedQuad(false, false, 0.5f));
  auto out = read();
  // The pane's unit quad spans pixels 10.7 to 53.3.
  EXPECT_TRUE(near(pixelAt(*out, 32, 32), {0, 200, 0, 255}));
  // Row 53 contains the pane's edge at 53.3, so row 54 is the first one wholly outside.
  Bgra shadow = pixelAt(*out, 32, px(1 / 1.5f) + 1);
  // The strict bound also rules out the pane itself, whose green is exactly 200. The lower bound
  // of 100 keeps the shadow translucent.
  EXPECT_LT(shadow.g, 200) << "just outside the bottom edge the shadow darkens the white";
  EXPECT_GT(shadow.g, 100);
  EXPECT_TRUE(near(pixelAt(*out, 32, 63), {255, 255, 255, 255}, 1)) << "beyond the shadow nothing is drawn";
}

TEST_F(Shaders, SlideCornersRoundWithTheRadius) {
  auto texture = solid({0, 200, 0, 255});
  for (float radius : {0.0f, 0.6f}) {
    // Without a clear on each pass, the green corner left by the sharp pane would still be there
    // under the rounded one.
    clear(0, 0, 0, 1);
    auto& p = begin(pipelines_->overlay);
    p.bindTexture("tex", texture.name());
    setSlide(p, 1, radius, {0.0f, 0.0f, 0.0f, 0.67f}, {0, 0, 0, 0});
    pipelines_->drawQuad(p, paddedQuad(false, false, 0.5f));
    // This is pixel (12, 12), about two pixels inside the pane's corner at 10.7 in both
    // directions: covered when the corner is square, cut off by the larger radius. The colour is
    // copied out before the buffer from read() is destroyed at the end of the statement.
    Bgra corner = pixelAt(*read(), px(-1 / 1.5f) + 2, px(-1 / 1.5f) + 2);
    if (radius == 0) {
      EXPECT_TRUE(near(corner, {0, 200, 0, 255})) << "sharp corner";
    } else {
      EXPECT_TRUE(near(corner, {0, 0, 0, 255})) << "rounded away";
    }
  }
}

// A black pane on black leaves the rim as the only source of brightness. The second half keeps a
// strong shadow and a rim switched on, so an alpha of 0 has to hide those along with the texture.
TEST_F(Shaders, SlideRimBrightensTheEdgeAndAlphaZeroHidesThePane) {
  clear(0, 0, 0, 1);
  auto texture = solid({0, 0, 0, 255});
  auto& p = begin(pipelines_->overlay);
  p.bindTexture("tex", texture.name());
  setSlide(p, 1, 0, {0, 0, 0.3f, 0.0f}, {0.4f, 0.4f, 0, 0}, identity);
  pipelines_->drawQuad(p, paddedQuad(false, false, 0.0f));
  auto out = read();
  EXPECT_GT(pixelAt(*out, 32, 1).r, 80) << "rim band inside the edge";
  EXPECT_LT(pixelAt(*out, 32, 32).r, 3) << "no rim deep inside";

  clear(1, 1, 1, 1);
  auto& q = begin(pipelines_->overlay);
  auto green = solid({0, 200, 0, 255});
  q.bindTexture("tex", green.name());
  setSlide(q, 0, 0.05f, {0.3f, 0.5f, 0.01f, 0.67f}, {0.05f, 0.2f, 0.03f, 0});
  pipelines_->drawQuad(q, paddedQuad(false, false, 0.5f));
  out = read();
  // Row 0 lies in the padding outside the pane and the other three rows cross its inside, which
  // spans 10.7 to 53.3.
  for (int y : {0, 20, 32, 50}) {
    EXPECT_TRUE(near(pixelAt(*out, 32, y), {255, 255, 255, 255}, 1)) << "row " << y;
  }
}

TEST_F(Shaders, BackdropSamplesTheBlurredCameraAtTheScreenPosition) {
  // 64 columns, each its own blue level: the probe can tell which column was read.
  std::vector<uint8_t> ramp;
  // The blue levels run from 0 to 63 * 4 = 252, so they fit a byte without wrapping as long as the
  // target is 64 wide.
  for (int x = 0; x < size; ++x) ramp.insert(ramp.end(), {uint8_t(x * 4), 0, 0, 255});
  auto camera = platform::BgraTexture::create(size, 1, ramp.data(), ramp.size());
  for (bool mirror : {false, true}) {
    clear(0, 0, 0, 0);
    auto& p = begin(pipelines_->backdrop);
    p.bindTexture("blurredCam", camera.name());
    // The second value is the corner radius and the third the mirror switch, an order unlike that
    // of the slide pane's params.
    p.set("params", std::array<float, 4>{1, 0.05f, mirror ? 1.0f : 0.0f, 1});
    // With the canvas the same size as the target, target column 20 reads ramp column 20.
    p.set("canvasSize", std::array<float, 2>{float(size), float(size)});
    p.setMatrix("mvp", identity);
    pipelines_->drawQuad(p, paddedQuad(false, false, 0));
    auto out = read();
    int column = 20;
    // Column 20 gives 80 plain, and (64 - 1 - 20) * 4 = 172 mirrored. The tolerance of 3 is below
    // the ramp's step of 4, so reading a neighbouring column fails.
    int expected = (mirror ? size - 1 - column : column) * 4;
    EXPECT_NEAR(pixelAt(*out, column, 32).b, expected, 3) << (mirror ? "mirrored" : "plain");
    EXPECT_EQ(pixelAt(*out, column, 32).a, 255);
  }
  // Outside the rounded rectangle nothing is drawn.
  clear(0, 0, 0, 0);
  // The radius goes up from 0.05 to 0.5, which rounds the corner pixel away. It must keep the
  // cleared zeros exactly.
  auto& p = begin(pipelines_->backdrop);
  p.bindTexture("blurredCam", camera.name());
  p.set("params", std::array<float, 4>{1, 0.5f, 0, 1});
  p.set("canvasSize", std::array<float, 2>{float(size), float(size)});
  p.setMatrix("mvp", identity);
  pipelines_->drawQuad(p, paddedQuad(false, false, 0));
  EXPECT_TRUE(near(pixelAt(*read(), 0, 0), {0, 0, 0, 0}, 0));
}

TEST_F(Shaders, PinchBarFillsWithCoolWhiteAndVanishesAtOpacityZero) {
  // Alpha 0.39 * 255 is 99, and the premultiplied colours sit just below it with blue highest.
  // Opacity 2.5 must match opacity 1, and the narrower aspect must not change the centre.
  struct Case {
    float opacity;
    float aspect;
    Bgra centre;
  } cases[] = {
      // Centre uv.y = 0.5: fillA = mix(0.32, 0.46, 0.5) = 0.39 (opacity clamps to 1).
      {1, 1, {97, 96, 95, 99}},
      {2.5f, 0.3f, {97, 96, 95, 99}},
      {0, 1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    clear(0, 0, 0, 0);
    auto& p = begin(pipelines_->pinchIndicator);
    p.set("params", std::array<float, 4>{c.aspect, c.opacity, 0, 0});
    p.setMatrix("mvp", identity);
    pipelines_->drawQuad(p, paddedQuad(false, false, 0.55f));
    auto out = read();
    EXPECT_TRUE(near(pixelAt(*out, 32, 32), c.centre)) << "opacity " << c.opacity;
    // A pixel near the edge is probed as well, so that nothing drawn away from the centre survives
    // at zero opacity.
    if (c.opacity == 0) {
      EXPECT_TRUE(near(pixelAt(*out, 32, 2), {0, 0, 0, 0}, 0));
    }
  }
}

TEST_F(Shaders, StrokeHasASolidCoreAndAFeatheredEdge) {
  // A horizontal band across the target: ribs at y = 16 and y = 48 viewport
  // pixels (viewport = target), coreOffset +16 on the upper rib, -16 on the lower.
  auto strip = [](float core, float feather) {
    std::vector<float> v;
    for (float x : {0.0f, 64.0f}) {
      // The first five floats are x, y, coreOffset, core and feather. The offset runs from +16 to
      // -16 over 32 pixels, so between the ribs it equals the signed distance from the centre line
      // at 32.
      v.insert(v.end(), {x, 16, 16, core, feather, 1});
      v.insert(v.end(), {x, 48, -16, core, feather, 1});
    }
    // Strip order: (0,16) (0,48) (64,16) (64,48).
    return v;
  };
  // Rows are sampled at their centres, so row 41 is 9.5 pixels from the centre line. From core 8
  // to feather 12 that is t = 1.5 / 4 = 0.375, and a smoothstep fall leaves 1 - 0.316 = 0.684 of
  // 255, or 174. At half width the same row is past the feather. With core and feather both 8, row
  // 40 at 8.5 must already be clear.
  struct Case {
    const char* what;
    float core, feather, widthScale;
    int row;
    int expectedAlpha;
  } cases[] = {
      {"centre line, full coverage", 8, 12, 1, 32, 255},
      {"inside the core", 8, 12, 1, 37, 255},
      {"beyond the feather", 8, 12, 1, 45, 0},
      {"the feather begins at the core", 8, 12, 1, 41, 174},
      {"half-width core", 8, 12, 0.5f, 41, 0},
      {"half-width core keeps its centre", 8, 12, 0.5f, 33, 255},
      {"equal widths keep a hairline feather", 8, 8, 1, 40, 0},
  };
  for (const Case& c : cases) {
    clear(0, 0, 0, 0);
    auto& p = begin(pipelines_->stroke);
    p.setMatrix("mvp", CompositeGeometry::strokeProjection(64, 64, false, false));
    p.set("color", std::array<float, 4>{1, 0, 0, 1});
    p.set("widthScale", c.widthScale);
    auto v = strip(c.core, c.feather);
    // The 4 counts vertices, not floats: the strip holds 24 floats, six to a vertex.
    pipelines_->drawStrokeStrip(v, 4);
    EXPECT_NEAR(pixelAt(*read(), 32, c.row).a, c.expectedAlpha, 3) << c.what;
  }
}

TEST_F(Shaders, TwoHandDotsAreRoundSoftAndHiddenAtZeroOpacity) {
  // The centres are passed as left x, left y, right x, right y in clip space with y upwards. The
  // left dot's row is (1 - 0.484375) * 32 = 16.5 from the top, and the right dot's is (1 +
  // 0.515625) * 32 = 48.5.
  auto draw = [&](float leftOpacity, float rightOpacity, float radius, float aa) {
    clear(0, 0, 0, 0);
    auto& p = begin(pipelines_->twoHandDots);
    // Centres on pixel centres (16.5, 16.5) and (48.5, 48.5).
    p.set("params", std::array<float, 4>{-0.484375f, 0.484375f, 0.515625f, -0.515625f});
    p.set("params2", std::array<float, 4>{leftOpacity, rightOpacity, radius, 1});
    p.set("tint", std::array<float, 4>{0.722f, 0.831f, 1.0f, aa});
    pipelines_->drawQuad(p, CompositeGeometry::twoHandDotsQuad());
    return read();
  };
  auto out = draw(1, 0.5f, 0.1f, 0.01f);
  // The tint is given as RGB and read back as BGRA, so 1.0, 0.831, 0.722 appear as 255, 212, 184.
  // At half opacity the colours halve together with alpha, as premultiplied output requires.
  EXPECT_TRUE(near(pixelAt(*out, 16, 16), {255, 212, 184, 255})) << "left dot, upper left";
  EXPECT_TRUE(near(pixelAt(*out, 48, 48), {128, 106, 92, 128})) << "right dot at half opacity";
  EXPECT_TRUE(near(pixelAt(*out, 32, 32), {0, 0, 0, 0}, 0));
  out = draw(0, 0, 0.1f, 0.01f);
  EXPECT_TRUE(near(pixelAt(*out, 16, 16), {0, 0, 0, 0}, 0));
  // A pixel centre exactly one radius (7 pixels) from the dot's centre: half the opacity.
  out = draw(1, 0, 7.0f / 32, 0.02f);
  // A radius of 7 / 32 is seven pixels because clip space has 32 pixels to the unit. The soft edge
  // is centred on the radius, hence half of 255.
  EXPECT_NEAR(pixelAt(*out, 16 + 7, 16).a, 128, 3);
}

TEST_F(Shaders, SpatialPassScalesThePlainModelAndMatchesLevels) {
  auto model = solid({51, 102, 153, 255}); // opaque (0.6, 0.4, 0.2) in RGB
  auto background = solid({0, 0, 0, 255});
  auto draw = [&](std::array<float, 4> level, std::array<float, 4> wrap) {
    clear(0, 0, 0, 0);
    auto& s = begin(pipelines_->spatial);
    glDisable(GL_BLEND); // the shader's output itself
    s.bindTexture("modelTex", model.name());
    s.bindTexture("bgTex", background.name());
    // The order is opacity, floor, ceiling, level match strength. A strength of 0 leaves the
    // model's colours scaled by opacity alone.
    s.set("levelParams", level);
    s.set("wrapParams", wrap);
    s.set("canvasSize", std::array<float, 2>{float(size), float(size)});
    pipelines_->drawQuad(s, CompositeGeometry::fullFrameQuadFlippingU(false));
    return pixelAt(*read(), 32, 32);
  };
  EXPECT_TRUE(near(draw({0.5f, 0, 1, 0}, {0, 0, 0, 0}), {26, 51, 77, 128})) << "plain: model x alpha";

  // Level match at full strength, floor 0.4, ceiling 0.42 (envelope raised to 0.05).
  const float r = 0.6f, g = 0.4f, b = 0.2f;
  // The mapping works on luminance, about 0.428 here, and one factor then scales all three
  // channels, which keeps their ratios.
  const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float envelope = 0.05f;
  float mapped = 0.4f + y * envelope;
  // The knee starts 0.15 of the envelope below the ceiling, at 0.4125. The mapped value of about
  // 0.4214 is past the ceiling, so t clamps to 1 and the next line pulls it 30% of the way back,
  // to about 0.421.
  float lo = 0.42f - 0.15f * envelope, t = std::clamp((mapped - lo) / (0.42f - lo), 0.0f, 1.0f);
  mapped += (0.42f - mapped) * 0.3f * t * t * (3 - 2 * t);
  // k comes to about 0.983, which turns the texel's 51, 102, 153 into about 50, 100, 150.
  const float k = mapped / y;
  Bgra expected{int(std::lround(b * k * 255)), int(std::lround(g * k * 255)), int(std::lround(r * k * 255)), 255};
  EXPECT_TRUE(near(draw({1, 0.4f, 0.42f, 1}, {0, 0, 0, 0}), expected)) << "level match";
  // Deep inside an opaque model the soft matte is 1, so the wrap adds nothing.
  EXPECT_TRUE(near(draw({1, 0, 1, 0}, {0.05f, 1, 0, 0}), {51, 102, 153, 255}));
}
