// Layers drawn as quads of their own bounds give the same pixels as the
// whole-frame quads they stand for.
#include <gtest/gtest.h>

#include "platform/gl/RenderTarget.h"
#include "shared/Compositor/LayerPainter.h"
#include "shared/Compositor/tests/ShaderHarness.h"

using namespace lanternfly;
using namespace lanternfly::CompositeGeometry;

namespace {

// A 16:9 frame; the two-hand dots reference below writes that ratio out as a constant, so the two
// must change together.
constexpr int frameW = 320, frameH = 180;

// Holds one render target and the source textures for the tests below. Each test draws the same
// content twice through render(), once the painter's economical way and once as a reference, and
// bounds the gap with maxDifference().
class LayerBounds : public lanternfly::testing::GlPipelinesTest {
protected:
  void SetUp() override {
    GlPipelinesTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before any GL call is made.
    if (IsSkipped() || HasFatalFailure()) return;
    target_ = platform::RenderTarget::create(frameW, frameH);
    // A picture with a soft blob: premultiplied, transparent around it.
    model_ = platform::makeImage(frameW, frameH);
    model_->premultiplied = true;
    for (int y = 40; y < 100; ++y) {
      for (int x = 30; x < 90; ++x) {
        // Alpha climbs by 8 for each pixel inward from the nearest edge, starting at 8. At (60,
        // 70) the nearest edge is 29 pixels away, giving 8 * 29 + 8 = 240, so the cap of 255 is
        // not reached.
        uint8_t a = uint8_t(std::min(255, 8 * std::min({x - 30, 89 - x, y - 40, 99 - y}) + 8));
        // Rows are stepped by stride, which may be larger than 4 * frameW.
        uint8_t* p = model_->bgra.data() + model_->stride * size_t(y) + 4 * size_t(x);
        // In BGRA order. No colour exceeds alpha, as premultiplied pixels require.
        p[0] = uint8_t(a / 2);
        p[1] = a;
        p[2] = uint8_t(a / 3);
        p[3] = a;
      }
    }
    texture_ = platform::BgraTexture::create(frameW, frameH, model_->bgra.data(), model_->stride);
    background_ = platform::RenderTarget::create(frameW, frameH);
    background_.bindForDrawing();
    glClearColor(0.2f, 0.4f, 0.8f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  LayerTexture layer() {
    // The last field carries the bounds of the visible pixels, which is what lets the painter draw
    // less than the whole frame.
    return {texture_.name(), frameW, frameH, true, platform::coverageOf(*model_).visible};
  }

  // Clears the target to a mid grey, runs `draw`, returns the pixels.
  template <class Draw> std::unique_ptr<platform::PixelBuffer> render(Draw&& draw) {
    target_.bindForDrawing();
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw();
    // Each call returns its own buffer, so an earlier result survives the next render into the
    // shared target.
    auto out = std::make_unique<platform::PixelBuffer>(frameW, frameH);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(target_.readInto(*out));
    return out;
  }

  // Largest gap in any single channel byte over the frame. Going through row() keeps padding out
  // of the comparison, and the casts to int let the difference go negative before abs.
  static int maxDifference(const platform::PixelBuffer& a, const platform::PixelBuffer& b) {
    int worst = 0;
    for (int y = 0; y < frameH; ++y) {
      for (int x = 0; x < 4 * frameW; ++x)
        worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    }
    return worst;
  }

  platform::RenderTarget target_;
  platform::RenderTarget background_;
  std::shared_ptr<platform::Image> model_;
  platform::BgraTexture texture_;
};

} // namespace

TEST_F(LayerBounds, OverlayOfItsVisiblePartMatchesTheWholeFrame) {
  for (bool mirror : {false, true}) {
    const Quad whole = fullFrameQuadFlippingU(mirror);
    LayerPainter painter(*pipelines_, frameW, frameH);
    auto small = render([&] { painter.overlay(layer(), whole, 0.8f); });
    // The reference goes round the painter: it sets the annotation pipeline up by hand with the
    // same opacity and draws the full quad.
    auto reference = render([&] {
      auto& p = pipelines_->annotation;
      p.use();
      p.bindTexture("tex", texture_.name());
      p.set("alpha", 0.8f);
      p.set("sourcePremultiplied", true);
      pipelines_->drawQuad(p, whole);
    });
    EXPECT_LE(maxDifference(*small, *reference), 1) << "mirror " << mirror;
    // Guards against two blank pictures agreeing. The blob spans columns 30 to 89, or 230 to 289
    // when mirrored, so 60 and 320 - 60 = 260 both lie inside it; 128 is the green of the cleared
    // grey.
    EXPECT_NE(lanternfly::testing::pixelAt(*small, mirror ? frameW - 60 : 60, 70).g, 128)
        << "something was drawn";
  }
}

TEST_F(LayerBounds, SpatialFinishingOverItsReachMatchesTheWholeFrame) {
  // Level match, light wrap and edge softness are all turned on, since effects that read
  // neighbouring pixels can reach past the layer's own bounds.
  CompositorInputs::Spatial s;
  s.opacity = 0.9f;
  s.levelMatch = {0.1f, 0.8f, 0.7f};
  s.lightWrap = {0.02f, 0.6f};
  s.edgeSoftnessAmount = 0.5f;
  LayerPainter painter(*pipelines_, frameW, frameH);
  LayerTexture background{background_.texture().name(), frameW, frameH, false, {0, 0, frameW, frameH}};
  for (bool mirror : {false, true}) {
    // The area depends on both mirroring and the effect settings, so it is worked out again for
    // each direction and handed to spatial().
    ClipRect area = painter.spatialArea(layer(), mirror, s);
    auto small = render([&] { painter.spatial(layer(), background, s, mirror, area); });
    // A default ClipRect makes the same call cover the whole frame, which serves as the reference.
    auto reference = render([&] { painter.spatial(layer(), background, s, mirror, ClipRect{}); });
    EXPECT_LE(maxDifference(*small, *reference), 1) << "mirror " << mirror;
  }
}

TEST_F(LayerBounds, TwoHandDotsAsTwoSquaresMatchTheWholeFrame) {
  LayerPainter painter(*pipelines_, frameW, frameH);
  struct Case {
    const char* what;
    // The overlapping row sets the dots 0.01 apart across and 0.005 up, so their squares share
    // pixels; blending those twice would show. The last row has one opacity at 0.
    TwoHandDiscoverabilityState dots;
  } cases[] = {
      {"apart", {1, 0.6f, {0.4f, 0.2f}, {-0.5f, -0.3f}}},
      {"overlapping", {1, 1, {0.01f, 0}, {0.0f, 0.005f}}},
      {"one hidden", {0, 1, {0.3f, 0.3f}, {-0.3f, 0.3f}}},
  };
  for (const Case& c : cases) {
    auto small = render([&] { painter.twoHandDots(c.dots); });
    auto reference = render([&] {
      auto& p = pipelines_->twoHandDots;
      p.use();
      // x is negated and y is not: a dot at x 0.3 is passed as -0.3. These hand-set uniforms have
      // to agree with those twoHandDots() sets.
      p.set("params", std::array<float, 4>{-c.dots.leftDotPosition.x, c.dots.leftDotPosition.y,
                                           -c.dots.rightDotPosition.x, c.dots.rightDotPosition.y});
      p.set("params2", std::array<float, 4>{c.dots.leftDotOpacity, c.dots.rightDotOpacity, 0.011f, 16.0f / 9.0f});
      p.set("tint", std::array<float, 4>{0.722f, 0.831f, 1.0f, 0.0015f});
      pipelines_->drawQuad(p, twoHandDotsQuad());
    });
    // An exact match is demanded here, while the layer tests above allow one level of rounding.
    EXPECT_EQ(maxDifference(*small, *reference), 0) << c.what;
  }
}

TEST_F(LayerBounds, CopyingAnOpaqueTextureMatchesDrawingIt) {
  // The 240 by 180 source is narrower than the frame. Filling 320 columns scales it by 4/3, so 180
  // output rows use only 135 of its 180 rows.
  struct Case {
    const char* what;
    int w, h;
    bool mirror;
  } cases[] = {{"same size, mirrored", frameW, frameH, true},
               {"4:3 cropped", 240, 180, false},
               {"same size", frameW, frameH, false}};
  for (const Case& c : cases) {
    // A smooth opaque gradient: sub-pixel differences in sampling stay small.
    std::vector<uint8_t> px;
    for (int y = 0; y < c.h; ++y) {
      // Blue rises with x and green with y, so a shift or a flip in either direction changes the
      // pixels. In a 240 wide source, x = 120 gives blue 127.
      for (int x = 0; x < c.w; ++x) px.insert(px.end(), {uint8_t(x * 255 / c.w), uint8_t(y * 255 / c.h), 90, 255});
    }
    auto texture = platform::BgraTexture::create(c.w, c.h, px.data(), size_t(c.w) * 4);
    LayerTexture layer{texture.name(), c.w, c.h, false, {0, 0, c.w, c.h}};
    const Quad quad = cameraFillQuad(c.w, c.h, frameW, frameH, c.mirror);
    LayerPainter painter(*pipelines_, frameW, frameH);
    // Same layer and quad by two routes. The limit of 2 below leaves room for slightly different
    // sampling positions, which the smooth gradient keeps small.
    auto copied = render([&] { painter.copyOpaque(layer, quad); });
    auto drawn = render([&] { painter.opaque(layer, quad); });
    EXPECT_LE(maxDifference(*copied, *drawn), 2) << c.what;
  }
}

TEST_F(LayerBounds, GlassPaneInPartsMatchesTheWholeQuad) {
  // A slide with detail and some translucency, drawn by pane() (inside,
  // edge ring, shadow ring) and as the one padded quad of the full shader.
  auto makeSlide = [](int w, int h, bool premultiplied, bool opaque) {
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Unless the slide is opaque, each pixel whose x + y divides by 7 is half transparent,
        // which makes diagonal lines across it.
        uint8_t a = uint8_t((x + y) % 7 == 0 && !opaque ? 128 : 255);
        // Blue and red are smooth ramps, but green wraps at 256 and so jumps between neighbouring
        // texels, where a small error in texture coordinates shows most.
        uint8_t b = uint8_t(x * 255 / w), g = uint8_t((x * 5 + y * 11) % 256), r = uint8_t(y * 255 / h);
        // Scales colour by alpha, rounding down: 200 at alpha 128 becomes 100.
        if (premultiplied) {
          b = uint8_t(b * a / 255);
          g = uint8_t(g * a / 255);
          r = uint8_t(r * a / 255);
        }
        px.insert(px.end(), {b, g, r, a});
      }
    }
    return platform::BgraTexture::create(w, h, px.data(), size_t(w) * 4);
  };
  // A copy of the defaults with three values changed, so the other settings stay the same as in
  // the remaining rows.
  VisionOSTuning rounder = VisionOSTuning::defaults;
  rounder.cornerRadius = 0.4f;
  rounder.rimWidth = 0.1f;
  rounder.shadowStrength = 0.5f;
  struct Case {
    const char* what;
    PanePlacement placement;
    // mirror, flipV and flipU are set separately because pane() takes them apart: the first goes
    // into the placement matrix, the other two into the quad's texture coordinates.
    bool mirror, flipV, flipU, premultiplied, opaque;
    int w, h;
    // An opaque slide with opacity below 1 must still blend with what is behind it, so the opaque
    // flag alone cannot decide that.
    float opacity;
    VisionOSTuning tuning;
  } cases[] = {
      {"tilted", {0.1f, 0.05f, 0.6f, 4, -6}, false, false, false, false, false, 160, 90, 1, VisionOSTuning::defaults},
      {"opaque, tilted", {0.1f, 0.05f, 0.6f, 4, -6}, false, false, false, false, true, 160, 90, 1,
       VisionOSTuning::defaults},
      {"opaque, premultiplied, mirrored", {-0.2f, 0.1f, 0.4f, -5, 3}, true, true, false, true, true, 160, 90, 1,
       VisionOSTuning::defaults},
      {"opaque but faded", {0, 0, 0.5f, 2, 2}, false, false, false, false, true, 160, 90, 0.5f,
       VisionOSTuning::defaults},
      {"mirrored, flipped, faded, premultiplied", {-0.1f, 0, 0.5f, -3, 8}, true, true, false, true, false, 160, 90,
       0.6f, VisionOSTuning::defaults},
      {"portrait, flipped across", {0, 0, 0.3f, 0, 0}, false, false, true, false, false, 60, 100, 0.8f,
       VisionOSTuning::defaults},
      {"steep tilt, round corners, wide rim", {0, 0, 0.7f, 30, 25}, false, false, false, false, false, 160, 90, 1,
       rounder},
      {"small", {0.3f, 0.3f, 0.08f, 0, 0}, false, false, false, false, false, 160, 90, 1, VisionOSTuning::defaults},
  };
  for (const Case& c : cases) {
    auto slide = makeSlide(c.w, c.h, c.premultiplied, c.opaque);
    // The final flag declares the texture free of translucent pixels, so it has to match what
    // makeSlide was told.
    LayerTexture layer{slide.name(), c.w, c.h, c.premultiplied, {0, 0, c.w, c.h}, c.opaque};
    LayerPainter painter(*pipelines_, frameW, frameH);
    auto parts = render([&] { painter.pane(layer, c.placement, c.mirror, c.flipV, c.flipU, c.tuning, c.opacity); });
    auto whole = render([&] {
      // The casts matter: as integers 160 / 90 would be 1, and 60 / 100 would be 0.
      const float aspect = float(c.w) / float(c.h);
      auto& p = pipelines_->overlay;
      p.use();
      p.bindTexture("tex", slide.name());
      p.set("sourcePremultiplied", c.premultiplied);
      // Takes both the slide's aspect and the frame's.
      p.setMatrix("mvp", slidePlacementMatrix(c.placement, c.mirror, aspect, float(frameW) / float(frameH)));
      p.set("params", std::array<float, 4>{c.opacity, aspect, c.tuning.cornerRadius, 0});
      p.set("glass", std::array<float, 4>{c.tuning.shadowRadius, c.tuning.shadowStrength, c.tuning.rimWidth,
                                          c.tuning.specularHeight});
      p.set("glass2", std::array<float, 4>{c.tuning.rimMin, c.tuning.rimMax, c.tuning.specularIntensity, 0});
      // The padding extends the quad past the pane's edge, giving the shadow pixels to land on.
      pipelines_->drawQuad(p, paddedQuad(c.flipV, c.flipU, c.tuning.quadPad));
    });
    // The parts' triangles interpolate the texture coordinates to within the
    // last bits of the whole quad's: a 256th of a bilinear weight at most,
    // two levels between texels of opposite colours.
    EXPECT_LE(maxDifference(*parts, *whole), 2) << c.what;
  }
}

TEST_F(LayerBounds, StrokesAlikeDrawnAsOneGiveThePixelsOfOneDrawEach) {
  // A fade redraws every stroke each frame; strokes that share their
  // uniforms go to the driver joined into one strip. Translucent strips
  // that overlap (one blended twice, or a triangle wound or joined wrongly,
  // shows there), of odd and even lengths, a colour change and a stroke
  // too short to draw in between.
  auto zigzag = [](float x0, float y0, int vertices, std::array<float, 4> color) {
    StrokeBatch b;
    for (int i = 0; i < vertices; ++i) {
      const bool top = i % 2 == 0;
      const float x = x0 + 9.0f * static_cast<float>(i / 2) + (top ? 0.0f : 3.5f);
      const float y = y0 + (top ? 0.0f : 14.0f) + 2.0f * static_cast<float>(i % 3);
      // Six floats a vertex, in the order fromMesh writes them. The first vertex has half the
      // alpha of the others, so joining must keep alpha per vertex.
      b.vertexBuffer.insert(b.vertexBuffer.end(), {x, y, top ? 7.0f : -7.0f, 4.5f, 7.0f, i == 0 ? 0.5f : 1.0f});
    }
    // Must equal the buffer's length divided by six.
    b.triangleStripVertexCount = vertices;
    b.color = color;
    // The same viewport for each stroke, so colour is what separates the runs.
    b.viewportWidthPX = frameW;
    b.viewportHeightPX = frameH;
    return b;
  };
  const std::array<float, 4> white{1, 1, 1, 0.6f}, red{1, 0.2f, 0.1f, 0.7f};
  StrokeBatch tooShort = zigzag(40, 40, 3, white);
  // Three runs: white strokes of 9, 8 and 11 vertices, red ones of 6 and 7, then white with 10.
  // The short stroke is passed over without splitting the first run, and the last white one cannot
  // join the first run because red is drawn between them.
  std::vector<StrokeBatch> strokes = {zigzag(20, 30, 9, white),  zigzag(30, 36, 8, white), tooShort,
                                      zigzag(25, 40, 11, white), zigzag(28, 33, 6, red),   zigzag(60, 38, 7, red),
                                      zigzag(50, 30, 10, white)};
  LayerPainter painter(*pipelines_, frameW, frameH);
  for (float widthScale : {1.0f, 0.4f}) {
    // The counter keeps running across draws, so only the difference around the joined render is
    // checked.
    const uint64_t before = pipelines_->strokeDrawCount();
    auto joined = render([&] { painter.strokes(strokes, 0.8f, widthScale, {}); });
    EXPECT_EQ(pipelines_->strokeDrawCount() - before, 3u) << "a draw for each run of alike strokes";
    auto apart = render([&] {
      // A span of one stroke leaves nothing to join it with, which gives the separate draws used
      // as the reference.
      for (const StrokeBatch& stroke : strokes) painter.strokes(std::span(&stroke, 1), 0.8f, widthScale, {});
    });
    // No tolerance: joining may change the number of draws but not a single pixel.
    EXPECT_EQ(maxDifference(*joined, *apart), 0) << "width scale " << widthScale;
    EXPECT_NE(lanternfly::testing::pixelAt(*joined, 40, 40).g, 128) << "something was drawn";
  }
}
