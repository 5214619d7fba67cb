// Whole frames from synthetic camera buffers, probed at chosen pixels: where
// the pane lands and how it looks in each layout, mirrored and not.
#include <array>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Compositor/LayerPainter.h"
#include "shared/Compositor/MovingPane.h"
#include "shared/Compositor/tests/ShaderHarness.h"

using namespace lanternfly;
using lanternfly::testing::Bgra;
using lanternfly::testing::near;
using lanternfly::testing::pixelAt;
using platform::PixelBuffer;
using platform::PixelBufferRef;

namespace {

constexpr int W = 320, H = 180;
constexpr Bgra cameraBlue{200, 40, 20, 255};
constexpr Bgra slideRed{30, 30, 220, 255};
constexpr Bgra black{0, 0, 0, 255};

// A glass look without rim or glint, so the pane shows the slide's colour.
VisionOSTuning plainGlass() {
  VisionOSTuning t = VisionOSTuning::defaults;
  t.rimMin = t.rimMax = t.specularIntensity = 0;
  return t;
}

platform::ImageRef solidImage(int w, int h, Bgra c) {
  auto image = platform::makeImage(w, h);
  for (size_t i = 0; i < image->bgra.size(); i += 4) {
    image->bgra[i] = uint8_t(c.b);
    image->bgra[i + 1] = uint8_t(c.g);
    image->bgra[i + 2] = uint8_t(c.r);
    image->bgra[i + 3] = uint8_t(c.a);
  }
  return image;
}

// A slide of reds and blues only, far from the test cameras' greens, that
// differs from texel to texel (so that a misplaced sample shows).
std::shared_ptr<platform::Image> redBlueSlide(int w, int h) {
  auto image = platform::makeImage(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image->bgra.data() + image->stride * size_t(y) + 4 * size_t(x);
      p[0] = uint8_t(40 + (x * 7 + y * 3) % 160), p[1] = uint8_t((x + y) % 24), p[2] = uint8_t(120 + (x * 13 + y * 5) % 136);
      p[3] = 255;
    }
  }
  return image;
}

class CompositePass : public lanternfly::testing::GlContextTest {
protected:
  void SetUp() override {
    GlContextTest::SetUp();
    if (IsSkipped()) return;
    compositor_ = FrameCompositor::create(context_, W, H);
    ASSERT_NE(compositor_, nullptr);
    compositor_->setTuning(plainGlass());
    compositor_->setTransform({{0, 0}, 0.5f, 1}); // centred, half the frame wide: x 80..240, y 45..135
    camera_ = solid(W, H, cameraBlue);
  }

  static std::shared_ptr<PixelBuffer> solid(int w, int h, Bgra c) {
    auto buffer = std::make_shared<PixelBuffer>(w, h);
    buffer->fill(uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), uint8_t(c.a));
    return buffer;
  }

  // Left half black, right half white.
  static std::shared_ptr<PixelBuffer> split(int w, int h) {
    auto buffer = solid(w, h, {0, 0, 0, 255});
    for (int y = 0; y < h; ++y) {
      std::fill(buffer->row(y) + 4 * (w / 2), buffer->row(y) + 4 * w, uint8_t(255));
    }
    return buffer;
  }

  PixelBufferRef frame(bool mirror = false, CompositionMode mode = CompositionMode::full(), float darken = 0) {
    PixelBufferRef out = compositor_->composite(*camera_, mirror, mode, darken);
    EXPECT_NE(out, nullptr);
    return out;
  }

  std::unique_ptr<FrameCompositor> compositor_;
  std::shared_ptr<PixelBuffer> camera_;
};

// A straight 12-pixel-high stroke from x 20 to x 20 + length at height y.
StrokeBatch barStroke(float y, float length, std::array<float, 4> color) {
  StrokeBatch b;
  b.vertexBuffer = {20, y, 6, 4, 6, 1, 20, y + 12, -6, 4, 6, 1, 20 + length, y, 6, 4, 6, 1, 20 + length, y + 12, -6, 4, 6, 1};
  b.triangleStripVertexCount = 4;
  b.color = color;
  b.viewportWidthPX = W;
  b.viewportHeightPX = H;
  return b;
}

// barStroke's bar as a strip of `pairs` pairs of vertices (at least two).
StrokeBatch barStrip(float y, float length, std::array<float, 4> color, size_t pairs) {
  StrokeBatch b = barStroke(y, length, color);
  b.vertexBuffer.clear();
  for (size_t i = 0; i < pairs; ++i) {
    const float x = 20 + length * float(i) / float(pairs - 1);
    b.vertexBuffer.insert(b.vertexBuffer.end(), {x, y, 6, 4, 6, 1, x, y + 12, -6, 4, 6, 1});
  }
  b.triangleStripVertexCount = int(2 * pairs);
  return b;
}

} // namespace

TEST_F(CompositePass, CameraAloneFillsTheFrameWithoutASlide) {
  for (auto camera : {solid(W, H, cameraBlue), solid(1280, 720, cameraBlue), solid(160, 120, cameraBlue)}) {
    camera_ = camera;
    auto out = frame();
    EXPECT_TRUE(near(pixelAt(*out, 0, 0), cameraBlue));
    EXPECT_TRUE(near(pixelAt(*out, 160, 90), cameraBlue)) << "no pane without a slide";
    EXPECT_TRUE(near(pixelAt(*out, W - 1, H - 1), cameraBlue));
  }
}

TEST_F(CompositePass, PanePlacementFollowsPositionScaleAndMirror) {
  compositor_->setSlideTexture(solidImage(160, 90, slideRed), true);
  struct Case {
    const char* what;
    OverlayTransform transform;
    bool mirror;
    int slideX, slideY; // a pixel inside the pane
    int cameraX, cameraY;
  } cases[] = {
      {"centred", {{0, 0}, 0.5f, 1}, false, 160, 90, 60, 90},
      {"moved right and up", {{0.25f, 0.2f}, 0.3f, 1}, false, 240, 54, 160, 150},
      {"mirror moves it left", {{0.25f, 0.2f}, 0.3f, 1}, true, 80, 54, 240, 54},
      {"start placement, upper right of the mirrored picture", OverlayTransform::day4Default, true, 258, 36, 30, 36},
  };
  for (const Case& c : cases) {
    compositor_->setTransform(c.transform);
    auto out = frame(c.mirror);
    EXPECT_TRUE(near(pixelAt(*out, c.slideX, c.slideY), slideRed)) << c.what;
    EXPECT_TRUE(near(pixelAt(*out, c.cameraX, c.cameraY), cameraBlue)) << c.what;
  }
}

TEST_F(CompositePass, PaneHasRoundedCornersAndAShadow) {
  compositor_->setSlideTexture(solidImage(160, 90, slideRed), true);
  VisionOSTuning glass = plainGlass();
  glass.shadowStrength = 0.5f;
  glass.cornerRadius = 0.4f;
  compositor_->setTuning(glass);
  auto out = frame();
  Bgra corner = pixelAt(*out, 82, 47);
  EXPECT_LT(corner.r, 60) << "the corner is cut away: camera (in the shadow), not slide";
  EXPECT_GT(corner.b, 100);
  EXPECT_TRUE(near(pixelAt(*out, 90, 90), slideRed)) << "the straight edge is not";
  Bgra shadow = pixelAt(*out, 160, 137);
  EXPECT_LT(shadow.b, cameraBlue.b - 20) << "darker just below the pane";
  EXPECT_TRUE(near(pixelAt(*out, 160, 175), cameraBlue)) << "beyond the shadow";
}

TEST_F(CompositePass, AStillPaneLaidOverFromItsCacheLooksAsDrawnAndAMovedOneIsDrawnAnew) {
  // A slide with detail everywhere, the full glass look (rim, glint, dithered
  // shadow), tilted and half faded: every way the cached pane could differ.
  // An opaque slide's pane is shaded on the CPU, for the cache as while it
  // moves; one with see-through pixels by GL.
  for (const int seeThrough : {40, 0}) {
  const std::string slideKind = seeThrough ? "see-through slide, " : "opaque slide, ";
  auto slide = platform::makeImage(160, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      uint8_t* p = slide->bgra.data() + slide->stride * size_t(y) + 4 * size_t(x);
      p[0] = uint8_t(x * 255 / 159);
      p[1] = uint8_t((x * 7 + y * 13) % 256);
      p[2] = uint8_t(y * 255 / 89);
      p[3] = uint8_t(255 - (x % 2) * seeThrough);
    }
  }
  compositor_->setSlideTexture(slide, true);
  VisionOSTuning glass = VisionOSTuning::defaults;
  glass.shadowStrength = 0.4f;
  compositor_->setTuning(glass);
  compositor_->setAppearance({0.7f, 0, 4, -6});
  camera_ = split(W, H);
  auto worstDifference = [](const PixelBuffer& a, const PixelBuffer& b) {
    int worst = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < 4 * W; ++x) worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    }
    return worst;
  };
  // Frames made on the CPU (the pane from its cache laid over), and drawn whole.
  for (bool whole : {false, true}) {
    compositor_->setDrawsWholeFrames(whole);
    const float darken = whole ? 0.3f : 0.0f;
    for (bool mirror : {false, true}) {
      const std::string what = slideKind + (mirror ? "mirrored" : "unmirrored") + (whole ? ", drawn whole" : "");
      auto take = [&] { return frame(mirror, CompositionMode::full(), darken); };
      compositor_->setTransform({{0.05f, 0.02f}, 0.5f, 1});
      auto drawn = take();
      auto cached = take();    // drawn into the cache, then laid over
      auto fromCache = take(); // laid over only
      ASSERT_TRUE(drawn && cached && fromCache);
      EXPECT_EQ(worstDifference(*drawn, *cached), 0) << what;
      EXPECT_EQ(worstDifference(*drawn, *fromCache), 0) << what;
      cached.reset();
      fromCache.reset();
      {
        // Swapped and back, twice: the resting pane and the swap's
        // background take turns in one buffer, and each comes back whole.
        auto swap = [&] { return frame(mirror, CompositionMode::swap(SwapFillMode::fill), darken); };
        auto swapped = swap();
        auto back = take();
        auto swappedAgain = swap();
        auto backAgain = take();
        ASSERT_TRUE(swapped && back && swappedAgain && backAgain);
        EXPECT_EQ(worstDifference(*drawn, *back), 0) << what << ", back from a swap";
        EXPECT_EQ(worstDifference(*drawn, *backAgain), 0) << what << ", back from the second swap";
        EXPECT_EQ(worstDifference(*swapped, *swappedAgain), 0) << what << ", swapped again";
      }

      // Moved: the new place, not the cached picture, on the first frame and after.
      compositor_->setTransform({{-0.1f, -0.05f}, 0.4f, 1});
      auto moved = take();
      auto movedStill = take();
      auto reference = FrameCompositor::create(context_, W, H);
      ASSERT_NE(reference, nullptr);
      reference->setDrawsWholeFrames(whole);
      reference->setSlideTexture(slide, true);
      reference->setTuning(glass);
      reference->setAppearance({0.7f, 0, 4, -6});
      reference->setTransform({{-0.1f, -0.05f}, 0.4f, 1});
      auto expected = reference->composite(*camera_, mirror, CompositionMode::full(), darken);
      ASSERT_TRUE(moved && movedStill && expected);
      EXPECT_EQ(worstDifference(*moved, *expected), 0) << what;
      EXPECT_EQ(worstDifference(*movedStill, *expected), 0) << what;
    }
  }
  }
}

TEST_F(CompositePass, APaneFillingTheFrameAtRestShowsTheBlurredCameraAroundItAsWhenMoving) {
  // Full bleed: an opaque pane over the whole frame but its edge, the
  // camera blurred behind it. At rest only the edge's ring of the camera is
  // blurred, and the pane's opaque middle copied rather than blended: the
  // frame must keep every byte of the moving pane's frame, which blurs the
  // whole camera and shades the pane over it. A noisy camera shows any
  // pixel of the ring blurred from the wrong place.
  auto noise = std::make_shared<PixelBuffer>(W, H);
  uint32_t seed = 99;
  for (int y = 0; y < H; ++y) {
    for (int i = 0; i < 4 * W; ++i) {
      seed = seed * 1664525u + 1013904223u;
      noise->row(y)[i] = i % 4 == 3 ? 255 : uint8_t(seed >> 24);
    }
  }
  camera_ = noise;
  VisionOSTuning edge = plainGlass();
  edge.cornerRadius = 0;
  compositor_->setTuning(edge);
  compositor_->setSlideTexture(redBlueSlide(W, H), true);
  compositor_->setAppearance({1, 2, 0, 0});
  for (bool mirror : {false, true}) {
    compositor_->setTransform({{0, 0}, 0.99f, 1});
    frame(mirror); // another place first: the next frame's pane is a moving one
    compositor_->setTransform({{0, 0}, 0.98f, 1});
    auto moving = frame(mirror);
    auto resting = frame(mirror); // laid over from the pane's cache
    auto again = frame(mirror);
    ASSERT_TRUE(moving && resting && again);
    int differing = 0, ring = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const uint8_t* m = moving->row(y) + 4 * x;
        differing += !std::equal(m, m + 4, resting->row(y) + 4 * x) || !std::equal(m, m + 4, again->row(y) + 4 * x);
        ring += m[1] > 40; // the slide's greens stay under 24: the camera shows here
      }
    }
    EXPECT_EQ(differing, 0) << (mirror ? "mirrored" : "unmirrored");
    EXPECT_GT(ring, 2 * (W + H)) << "the camera shows around the pane";
    EXPECT_LT(ring, W * H / 4) << "the pane fills the frame";
  }
}

TEST_F(CompositePass, PanesDrawnOverTheirOwnBoxLookAsInAFrameDrawnWhole) {
  // A moving pane, and the swapped camera's pane, are drawn over the pixels
  // of their own box while the rest of the frame is made on the CPU.
  auto slide = platform::makeImage(160, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      uint8_t* p = slide->bgra.data() + slide->stride * size_t(y) + 4 * size_t(x);
      p[0] = uint8_t(x * 255 / 159), p[1] = uint8_t((x * 7 + y * 13) % 256), p[2] = uint8_t(y * 255 / 89), p[3] = 255;
    }
  }
  auto ramp = [](int w, int h) {
    auto buffer = solid(w, h, black);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* px = buffer->row(y) + 4 * x;
        px[0] = uint8_t(x * 255 / (w - 1)), px[1] = uint8_t(y * 255 / (h - 1)), px[2] = uint8_t((x + y) % 256);
      }
    }
    return buffer;
  };
  VisionOSTuning glass = VisionOSTuning::defaults;
  glass.shadowStrength = 0.4f;
  struct Case {
    const char* what;
    CompositionMode mode;
    std::shared_ptr<PixelBuffer> camera;
    float blur;
  } cases[] = {
      {"moving pane", CompositionMode::full(), ramp(W, H), 0},
      {"moving pane, 4:3 camera", CompositionMode::full(), ramp(240, 180), 0},
      {"moving pane, blurred camera", CompositionMode::full(), ramp(W, H), 3},
      {"swap, fill", CompositionMode::swap(SwapFillMode::fill), ramp(W, H), 0},
      {"swap, fit", CompositionMode::swap(SwapFillMode::fit), ramp(240, 180), 0},
  };
  const OverlayTransform places[] = {{{0.05f, 0.02f}, 0.5f, 1}, {{-0.3f, 0.2f}, 0.45f, 1}, {{0.4f, -0.1f}, 0.9f, 1}};
  auto configure = [&](FrameCompositor& c, const Case& k, const OverlayTransform& place) {
    c.setSlideTexture(slide, true);
    c.setTuning(glass);
    c.setAppearance({0.8f, k.blur, 4, -6});
    c.setTransform(place);
  };
  // Every frame of the reference has a new pane: none comes from its cache.
  auto reference = FrameCompositor::create(context_, W, H);
  ASSERT_NE(reference, nullptr);
  reference->setDrawsWholeFrames(true);
  for (const Case& c : cases) {
    for (bool mirror : {false, true}) {
      for (const OverlayTransform& place : places) {
        configure(*compositor_, c, place);
        auto made = compositor_->composite(*c.camera, mirror, c.mode, 0);
        configure(*reference, c, place);
        auto drawn = reference->composite(*c.camera, mirror, c.mode, 0);
        ASSERT_TRUE(made && drawn) << c.what;
        int worst = 0;
        for (int y = 0; y < H; ++y) {
          for (int x = 0; x < 4 * W; ++x) worst = std::max(worst, std::abs(int(made->row(y)[x]) - int(drawn->row(y)[x])));
        }
        // The translucent pane is shaded on the CPU: its pixels are rounded
        // once before they are blended, where GL blends them unrounded (2
        // levels at most against the software rasteriser's vector paths,
        // AVX2 and 128-bit alike). Its generic path (GALLIUM_NOSSE=1)
        // truncates where they round: its own frames differ from theirs by
        // up to 3 levels (a mean of 0.57 a byte in the swap layouts, where
        // the camera's texture fills the frame), and ours from it by 3. The
        // frame made here is the same byte for byte on every path; a
        // misplaced or misshaded pane is tens of levels off.
        EXPECT_LE(worst, 3) << c.what << (mirror ? ", mirrored" : "") << ", pane at " << place.position.x;
      }
    }
  }
}

// A suite of its own: it draws whole 1080p frames on the software renderer,
// which takes a while.
class MovingPaneLook : public CompositePass {};

TEST_F(MovingPaneLook, APaneShadedOnTheCpuLooksAsDrawnWholeWithNoCameraInsideIt) {
  // An opaque pane moving over a frame made on the CPU is shaded whole
  // there (inside, rim, corners, edge blend, shadow), at full opacity and
  // translucent, as a pinched pane is. At the output's own size, for every
  // camera shape, against frames drawn whole by GL: within what the GL
  // driver may differ by (below), and no pixel the pane covers may
  // lean toward the camera (the fault to catch is single pixels of camera
  // showing through where two parts of the pane meet; the frame drawn whole
  // had them too, where its regions' quads met at a T-junction). The swap
  // layout's camera pane is shaded the same way from the camera frame.
  constexpr int FW = 1920, FH = 1080;
  // Enlarged into the pane, and shrunk with every texel's neighbours unlike it.
  const platform::ImageRef slides[] = {redBlueSlide(640, 360), redBlueSlide(1920, 1080)};
  auto greens = [](int w, int h, bool inverted) {
    auto buffer = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* px = buffer->row(y) + 4 * x;
        const uint8_t g = uint8_t(inverted ? 255 - (x + 2 * y) % 64 : 192 + (x + 2 * y) % 64);
        px[0] = uint8_t(x % 16), px[1] = g, px[2] = uint8_t(y % 16), px[3] = 255;
      }
    }
    return buffer;
  };
  struct Case {
    const char* what;
    int cameraWidth, cameraHeight;
    bool mirror;
    int slide;
    bool originTopLeft;
    float opacity = 1;
  } cases[] = {
      {"1080p camera", 1920, 1080, false, 0, true},
      {"1080p camera, mirrored", 1920, 1080, true, 1, true},
      {"720p camera", 1280, 720, false, 1, false},
      {"4:3 camera, mirrored", 1440, 1080, true, 0, true},
      {"1080p camera, pane at 0.9", 1920, 1080, false, 1, true, 0.9f},
      {"1080p camera, mirrored, pane at 0.35", 1920, 1080, true, 0, true, 0.35f},
  };
  const OverlayTransform places[] = {{{0.05f, 0.02f}, 0.65f, 1}, {{-0.3f, 0.2f}, 0.45f, 1}, {{0.4f, -0.1f}, 0.93f, 1}};
  const OverlayAppearance tilts[] = {{1, 0, 4, -6}, {1, 0, 0, 0}, {1, 0, 0.5f, 12}};
  VisionOSTuning glass = VisionOSTuning::defaults;
  glass.shadowStrength = 0.4f;
  glass.rimWidth = 0.03f;
  auto made = FrameCompositor::create(context_, FW, FH);
  auto reference = FrameCompositor::create(context_, FW, FH, made ? made->pipelines() : nullptr);
  ASSERT_TRUE(made && reference);
  reference->setDrawsWholeFrames(true);
  for (FrameCompositor* c : {made.get(), reference.get()}) c->setTuning(glass);
  int round = 0;
  for (const Case& c : cases) {
    const auto camera = greens(c.cameraWidth, c.cameraHeight, false);
    const auto otherCamera = greens(c.cameraWidth, c.cameraHeight, true);
    // Two of the three places a camera shape, each place and tilt met twice.
    for (size_t i : {size_t(round / 2) % 3, size_t(round / 2 + 1) % 3}) {
      // A place of its own every round: each frame draws a pane that moved.
      OverlayTransform place = places[i];
      place.position.y += 0.001f * float(round++);
      for (FrameCompositor* k : {made.get(), reference.get()}) {
        k->setSlideTexture(slides[c.slide], c.originTopLeft);
        OverlayAppearance appearance = tilts[i];
        appearance.opacity = c.opacity;
        k->setAppearance(appearance);
        k->setTransform(place);
      }
      const std::string what = std::string(c.what) + ", place " + std::to_string(i);
      auto out = made->composite(*camera, c.mirror, CompositionMode::full(), 0);
      ASSERT_NE(out, nullptr) << what;
      auto drawn = reference->composite(*camera, c.mirror, CompositionMode::full(), 0);
      ASSERT_NE(drawn, nullptr) << what;
      // Where the pane hides the camera, a frame over another camera is the same.
      auto overOther = reference->composite(*otherCamera, c.mirror, CompositionMode::full(), 0);
      ASSERT_NE(overOther, nullptr) << what;
      int worst = 0, covered = 0, leaning = 0, worstX = 0, worstY = 0;
      int64_t total = 0;
      for (int y = 0; y < FH; ++y) {
        const uint8_t *a = out->row(y), *b = drawn->row(y), *o = overOther->row(y);
        for (int x = 0; x < FW; ++x, a += 4, b += 4, o += 4) {
          for (int k = 0; k < 4; ++k) {
            const int d = std::abs(int(a[k]) - int(b[k]));
            if (d > worst) worst = d, worstX = x, worstY = y;
            total += d;
          }
          if (std::memcmp(b, o, 4) != 0 || b[1] >= 64) continue; // the camera shows here, or its green does
          ++covered;
          // Green is the camera's alone: a pixel with more of it than the
          // pane's own plus a little let the camera through.
          leaning += int(a[1]) - int(b[1]) > 20;
        }
      }
      // What the GL driver may differ by: the software rasteriser rounds
      // its filtering and blending per code path, while the frames made
      // here are the same byte for byte on every path. Its AVX2 path agrees
      // with ours to within 3 levels in a few bytes (a mean of 0.17 a byte
      // at worst); its 128-bit path (LP_NATIVE_VECTOR_WIDTH=128, as on a
      // processor without AVX2) draws the same bytes as the AVX2 path; its
      // generic path (GALLIUM_NOSSE=1) truncates where the others round, so
      // its own frames are a level lower than theirs in up to half the
      // bytes and up to 4 in a few thousand (a mean of 0.50 a byte at worst,
      // in the translucent swapped pane, where the camera is filtered and
      // then blended). The mean bound is the sum of the two, 0.17 + 0.50,
      // rounded up (ours against the generic path: 0.54 at worst). Both
      // bounds still show a texel taken from the wrong place (a mean of
      // several levels), a wrong glint or rim (more than 4 levels), and
      // camera showing through (below).
      constexpr double meanBound = 0.7;
      EXPECT_LE(worst, 4) << what << ", at " << worstX << ", " << worstY;
      EXPECT_LE(double(total) / (4.0 * FW * FH), meanBound) << what;
      if (c.opacity >= 1) {
        EXPECT_GT(covered, FW * FH / 20) << what;
        EXPECT_EQ(leaning, 0) << what;
      }

      // Swapped: the camera itself in the pane, shaded on the CPU the same way.
      const CompositionMode swap = CompositionMode::swap(SwapFillMode::fit);
      auto swapped = made->composite(*camera, c.mirror, swap, 0);
      auto swappedDrawn = reference->composite(*camera, c.mirror, swap, 0);
      ASSERT_TRUE(swapped && swappedDrawn) << what;
      worst = 0;
      total = 0;
      for (int y = 0; y < FH; ++y) {
        const uint8_t *a = swapped->row(y), *b = swappedDrawn->row(y);
        for (int x = 0; x < 4 * FW; ++x) {
          const int d = std::abs(int(a[x]) - int(b[x]));
          if (d > worst) worst = d, worstX = x / 4, worstY = y;
          total += d;
        }
      }
      EXPECT_LE(worst, 4) << what << ", swapped, at " << worstX << ", " << worstY;
      EXPECT_LE(double(total) / (4.0 * FW * FH), meanBound) << what << ", swapped";
    }
  }
}

TEST_F(CompositePass, LayersOverTheFrameDrawnOverTheirOwnBoxLookAsInAFrameDrawnWhole) {
  // Every layer over the camera and the pane is laid over a frame made on
  // the CPU, or drawn by GL over its own box of that frame; a frame drawn
  // whole on the GPU must look the same, mirrored or not, on the frame that
  // draws the pane and on the one that lays it over from its cache.
  auto slide = platform::makeImage(160, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      uint8_t* p = slide->bgra.data() + slide->stride * size_t(y) + 4 * size_t(x);
      p[0] = uint8_t(x * 255 / 159), p[1] = uint8_t((x * 7 + y * 13) % 256), p[2] = uint8_t(y * 255 / 89), p[3] = 255;
    }
  }
  auto camera = solid(W, H, black);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t* px = camera->row(y) + 4 * x;
      px[0] = uint8_t(x * 255 / (W - 1)), px[1] = uint8_t(y * 255 / (H - 1)), px[2] = uint8_t((x * 3 + y) % 256);
    }
  }
  // A rendered model as the 3D renderer leaves it: premultiplied, of the
  // frame's size, a shaded body with a soft silhouette on the left.
  auto model = platform::makeImage(W, H);
  model->premultiplied = true;
  for (int y = 40; y < 130; ++y) {
    for (int x = 20; x < 110; ++x) {
      const float d = std::hypot(float(x - 65), float(y - 85)) / 45.0f;
      const int a = std::clamp(int((1.0f - d) * 4 * 255), 0, 255);
      uint8_t* p = model->bgra.data() + model->stride * size_t(y) + 4 * size_t(x);
      p[0] = uint8_t(a * x / 110), p[1] = uint8_t(a * 200 / 255), p[2] = uint8_t(a * (y - 40) / 90), p[3] = uint8_t(a);
    }
  }
  auto caption = [](bool premultiplied) {
    auto image = platform::makeImage(W, H);
    image->premultiplied = premultiplied;
    for (int y = 140; y < 170; ++y) {
      for (int x = 30; x < 290; ++x) {
        uint8_t* p = image->bgra.data() + image->stride * size_t(y) + 4 * size_t(x);
        const uint8_t a = uint8_t((x / 3 + y) % 3 == 0 ? 255 : (x % 5) * 40);
        p[0] = p[1] = p[2] = premultiplied ? a : 255;
        p[3] = a;
      }
    }
    return image;
  };
  TwoHandDiscoverabilityState dots;
  dots.leftDotOpacity = 1, dots.rightDotOpacity = 0.6f;
  dots.leftDotPosition = {0.5f, -0.5f}, dots.rightDotPosition = {-0.4f, 0.3f};
  // The same model as the renderer hands it on: naming where it drew.
  auto namedModel = std::make_shared<platform::Image>(*model);
  namedModel->drawnArea = platform::PixelRect{18, 38, 94, 94};
  auto finished3D = [&](float underlayBlur, platform::ImageRef image = nullptr) {
    return [&, underlayBlur, image](FrameCompositor& c) {
      c.setSpatialTexture(image ? image : model);
      c.setSpatialOpacity(0.9f);
      c.setSpatialLevelMatch(0.1f, 0.8f, 0.5f);
      c.setSpatialLightWrap(0.01f, 0.5f);
      c.setSpatialEdgeSoftness(0.3f);
      c.setSpatialUnderlayBlurSigma(underlayBlur);
    };
  };
  struct Case {
    const char* what;
    std::function<void(FrameCompositor&)> configure;
    float darken = 0;
    // A blurred underlay is made on the CPU by the camera's blur, whose
    // box average and enlargement approach the GPU's Gaussian within a
    // level more where the light wrap takes it in.
    int tolerance = 1;
  } cases[] = {
      {"3D layer laid over", [&](FrameCompositor& c) { c.setSpatialTexture(model), c.setSpatialOpacity(0.7f); }},
      {"3D layer finished over a sharp underlay", finished3D(0)},
      {"3D layer finished over a blurred underlay", finished3D(12), 0, 2},
      {"3D layer naming where it drew, finished over a blurred underlay", finished3D(12, namedModel), 0, 2},
      {"3D layer finished over a wide blur", finished3D(40), 0, 2},
      {"3D layer finished over the widest blur", finished3D(80), 0, 2},
      {"premultiplied caption", [&](FrameCompositor& c) { c.setAnnotationTexture(caption(true), true); }},
      {"straight caption, half faded, bottom row first",
       [&](FrameCompositor& c) { c.setAnnotationTexture(caption(false), false), c.setAnnotationOpacity(0.5f); }},
      {"kept ink and a stroke being drawn",
       [&](FrameCompositor& c) {
         c.setStrokeBatches({barStroke(60, 200, {1, 0, 0, 0.6f}), barStroke(66, 150, {0, 1, 0, 0.6f})});
         c.setDrawingOpacity(0.8f);
       }},
      {"pinch bar", [&](FrameCompositor& c) { c.setPinchIndicator({0.8f}); }},
      {"two-hand dots", [&](FrameCompositor& c) { c.setTwoHandDiscoverability(dots); }},
      {"veil", [](FrameCompositor&) {}, 0.4f},
      {"backdrop blur",
       [&](FrameCompositor& c) {
         VisionOSTuning glass = VisionOSTuning::defaults;
         glass.backdropBlurSigma = 6;
         c.setTuning(glass);
         c.setSlideTexture(solidImage(160, 90, {30, 30, 220, 140}), true); // tinted glass
       }},
      {"all at once",
       [&](FrameCompositor& c) {
         finished3D(12)(c);
         c.setAnnotationTexture(caption(true), true);
         c.setStrokeBatches({barStroke(60, 200, {1, 0, 0, 0.6f}), barStroke(100, 150, {0, 1, 0, 0.6f})});
         c.setPinchIndicator({1});
         c.setTwoHandDiscoverability(dots);
       },
       0.2f, 2},
  };
  for (const Case& c : cases) {
    for (bool mirror : {false, true}) {
      auto made = FrameCompositor::create(context_, W, H, compositor_->pipelines());
      auto reference = FrameCompositor::create(context_, W, H, compositor_->pipelines());
      ASSERT_TRUE(made && reference);
      reference->setDrawsWholeFrames(true);
      for (FrameCompositor* f : {made.get(), reference.get()}) {
        f->setSlideTexture(slide, true);
        VisionOSTuning glass = VisionOSTuning::defaults;
        glass.shadowStrength = 0.4f;
        f->setTuning(glass);
        f->setAppearance({0.8f, 0, 4, -6});
        f->setTransform({{0.1f, 0.05f}, 0.5f, 1});
        c.configure(*f);
      }
      for (int i = 0; i < 2; ++i) { // the pane drawn, then laid over from its cache
        auto a = made->composite(*camera, mirror, CompositionMode::full(), c.darken);
        auto b = reference->composite(*camera, mirror, CompositionMode::full(), c.darken);
        ASSERT_TRUE(a && b) << c.what;
        int worst = 0, worstX = 0, worstY = 0;
        for (int y = 0; y < H; ++y) {
          for (int x = 0; x < 4 * W; ++x) {
            const int d = std::abs(int(a->row(y)[x]) - int(b->row(y)[x]));
            if (d > worst) worst = d, worstX = x / 4, worstY = y;
          }
        }
        // The translucent pane, drawn or into its cache, is shaded on the
        // CPU, a level further from GL's, and a level more on the GL
        // driver's generic path (see
        // PanesDrawnOverTheirOwnBoxLookAsInAFrameDrawnWhole): 2 levels at
        // most on its vector paths, 3 on the generic one, whose frames
        // drawn whole differ from theirs by up to 4 levels in a few bytes
        // (a mean of 0.2 a byte).
        const int tolerance = std::max(c.tolerance, 3);
        EXPECT_LE(worst, tolerance) << c.what << (mirror ? ", mirrored" : "") << ", frame " << i << ", at " << worstX
                                    << "," << worstY;
      }
    }
  }
}

TEST_F(CompositePass, AFinished3DLayerFollowsEachRenderAndTheMirrorFromFrameToFrame) {
  // One compositor keeps what it worked out for a render between frames
  // (and the render's mirrored layout); renders that move and a mirror
  // that flips must look as a frame drawn whole does, every frame.
  auto camera = solid(W, H, black);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t* px = camera->row(y) + 4 * x;
      px[0] = uint8_t(x * 255 / (W - 1)), px[1] = uint8_t(y * 255 / (H - 1)), px[2] = uint8_t((x * 5 + y * 3) % 256);
    }
  }
  auto render = [](int cx, int cy) {
    auto model = platform::makeImage(W, H);
    model->premultiplied = true;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const float d = std::hypot(float(x - cx), float(y - cy)) / 40.0f;
        const int a = std::clamp(int((1.0f - d) * 4 * 255), 0, 255);
        uint8_t* p = model->bgra.data() + model->stride * size_t(y) + 4 * size_t(x);
        p[0] = uint8_t(a * 3 / 4), p[1] = uint8_t(a / 3), p[2] = uint8_t(a * (x % 7) / 7), p[3] = uint8_t(a);
      }
    }
    return model;
  };
  const platform::ImageRef left = render(70, 80), right = render(230, 100);
  auto made = FrameCompositor::create(context_, W, H, compositor_->pipelines());
  auto reference = FrameCompositor::create(context_, W, H, compositor_->pipelines());
  ASSERT_TRUE(made && reference);
  reference->setDrawsWholeFrames(true);
  for (FrameCompositor* f : {made.get(), reference.get()}) {
    f->setSpatialOpacity(0.9f);
    f->setSpatialLevelMatch(0.1f, 0.8f, 0.5f);
    f->setSpatialLightWrap(0.01f, 0.5f);
    f->setSpatialEdgeSoftness(0.3f);
    f->setSpatialUnderlayBlurSigma(12);
  }
  auto compare = [&](const platform::ImageRef& model, bool mirror) {
    made->setSpatialTexture(model);
    reference->setSpatialTexture(model);
    auto a = made->composite(*camera, mirror, CompositionMode::full(), 0);
    auto b = reference->composite(*camera, mirror, CompositionMode::full(), 0);
    ASSERT_TRUE(a && b);
    int worst = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < 4 * W; ++x) {
        worst = std::max(worst, std::abs(int(a->row(y)[x]) - int(b->row(y)[x])));
      }
    }
    EXPECT_LE(worst, 2) << (model == left ? "left" : "right") << " render" << (mirror ? ", mirrored" : "");
  };
  const std::pair<platform::ImageRef, bool> frames[] = {{left, false}, {left, true},   {right, true},
                                                         {right, false}, {left, false}, {left, true}};
  for (const auto& [model, mirror] : frames) {
    compare(model, mirror);
  }
  // The layer removed, its work spaces (MB at 1080p) go with the next
  // frame; shown again, it is worked out anew.
  EXPECT_GT(made->spatialWorkBytes(), 0u);
  made->setSpatialTexture(nullptr);
  ASSERT_TRUE(made->composite(*camera, false, CompositionMode::full(), 0));
  EXPECT_EQ(made->spatialWorkBytes(), 0u);
  compare(left, true);
  // Work spaces made ahead for a model that goes before it is ever shown
  // are handed back with the layer as well.
  made->setSpatialTexture(nullptr);
  ASSERT_TRUE(made->composite(*camera, false, CompositionMode::full(), 0));
  const platform::PixelRect drawn{0, 0, W / 2, H / 2};
  made->adoptSpatialWorkspace(SpatialFinishing::readyWorkspace(drawn, made->inputs().spatial(), W, H, true));
  EXPECT_GT(made->spatialWorkBytes(), 0u);
  ASSERT_TRUE(made->composite(*camera, false, CompositionMode::full(), 0));
  EXPECT_EQ(made->spatialWorkBytes(), 0u);
}

TEST_F(CompositePass, OpacityFadesThePaneAndHidesItAtTheThreshold) {
  compositor_->setSlideTexture(solidImage(160, 90, slideRed), true);
  compositor_->setAppearance({0.5f, 0, 0, 0});
  Bgra half{(cameraBlue.b + slideRed.b) / 2, (cameraBlue.g + slideRed.g) / 2, (cameraBlue.r + slideRed.r) / 2, 255};
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), half, 3));
  compositor_->setAppearance({0.001f, 0, 0, 0});
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), cameraBlue)) << "0.001 hides the pane";
  compositor_->setAppearance(OverlayAppearance::visible);
  compositor_->setTransform({{0, 0}, 0.001f, 1});
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), cameraBlue)) << "scale 0.001 hides it too";
}

TEST_F(CompositePass, BackdropBlursTheCameraBehindAClearPane) {
  camera_ = split(W, H);
  compositor_->setSlideTexture(solidImage(160, 90, {0, 0, 0, 0}), true); // clear glass
  VisionOSTuning glass = plainGlass();
  glass.shadowStrength = 0;
  compositor_->setTuning(glass);
  auto sharp = frame();
  EXPECT_TRUE(near(pixelAt(*sharp, 157, 90), {0, 0, 0, 255}));
  EXPECT_TRUE(near(pixelAt(*sharp, 163, 90), {255, 255, 255, 255}));

  glass.backdropBlurSigma = 10;
  compositor_->setTuning(glass);
  for (bool mirror : {false, true}) {
    auto blurred = frame(mirror);
    int left = pixelAt(*blurred, 157, 90).g, right = pixelAt(*blurred, 163, 90).g;
    EXPECT_GT(left, 60) << "mirror " << mirror;
    EXPECT_LT(left, 195);
    EXPECT_GT(right, 60);
    EXPECT_LT(right, 195);
    EXPECT_LT(mirror ? right : left, mirror ? left : right) << "the blur follows the mirrored camera";
    EXPECT_TRUE(near(pixelAt(*blurred, 60, 20), mirror ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255}))
        << "outside the pane the camera stays sharp";
  }
}

TEST_F(CompositePass, BackdropLinesUpWithTheCroppedCameraOfAnyShape) {
  // A camera whose shape differs from the frame's is cropped to fill it; the
  // blurred edge inside the clear pane must meet the sharp edge beside it.
  struct Case {
    const char* what;
    int w, h;
    bool verticalEdge; // else horizontal
    int edgeAt;        // first white column or row of the camera
  } cases[] = {
      {"4:3, rows cropped", 240, 180, false, 67},    // frame row ~59, pane rows 45..135
      {"8:3, columns cropped", 480, 180, true, 190}, // frame column ~110 (210 mirrored), pane 80..240
  };
  compositor_->setSlideTexture(solidImage(160, 90, {0, 0, 0, 0}), true); // clear glass
  VisionOSTuning glass = plainGlass();
  glass.shadowStrength = 0;
  glass.backdropBlurSigma = 4;
  compositor_->setTuning(glass);
  for (const Case& c : cases) {
    camera_ = solid(c.w, c.h, black);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        if ((c.verticalEdge ? x : y) >= c.edgeAt) {
          std::fill(camera_->row(y) + 4 * x, camera_->row(y) + 4 * x + 4, uint8_t(255));
        }
      }
    }
    for (bool mirror : {false, true}) {
      auto out = frame(mirror);
      // Where the green level crosses mid-grey along a line across the edge
      // (sub-pixel, by linear interpolation), at a fixed column or row.
      auto crossing = [&](int across) {
        const int n = c.verticalEdge ? W : H;
        auto level = [&](int i) {
          return float(c.verticalEdge ? pixelAt(*out, i, across).g : pixelAt(*out, across, i).g);
        };
        for (int i = 1; i < n; ++i) {
          float a = level(i - 1), b = level(i);
          if ((a < 127.5f) != (b < 127.5f)) return float(i - 1) + (127.5f - a) / (b - a);
        }
        return -1.0f;
      };
      const float outside = crossing(20), inside = crossing(c.verticalEdge ? 90 : 160);
      ASSERT_GT(outside, 0) << c.what;
      // The camera copy crops at whole camera texels (up to 2/3 of a frame pixel here).
      EXPECT_NEAR(inside, outside, 1.0f) << c.what << (mirror ? ", mirrored" : "");
    }
  }
}

TEST_F(CompositePass, CameraOfAnotherShapeOrSizeLooksTheSameMadeOnTheCpuAsDrawn) {
  // Without a backdrop blur the camera is cropped, scaled and mirrored on the
  // CPU on its way into the frame; a backdrop blur has it drawn instead.
  // Outside the clear pane both frames must show the same camera pixels.
  compositor_->setSlideTexture(solidImage(160, 90, {0, 0, 0, 0}), true); // clear glass
  VisionOSTuning sharp = plainGlass();
  sharp.shadowStrength = 0;
  VisionOSTuning blurred = sharp;
  blurred.backdropBlurSigma = 4;
  struct Case {
    const char* what;
    int w, h;
  } cases[] = {
      {"4:3, rows cropped, enlarged", 240, 180},
      {"16:9, reduced", 640, 360},
      {"8:3, columns cropped", 480, 180},
      {"odd size, enlarged", 301, 171},
  };
  for (const Case& c : cases) {
    // A ramp across and another down the camera: any shift, stretch or
    // wrong flip changes the level at a pixel.
    camera_ = solid(c.w, c.h, black);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        uint8_t* px = camera_->row(y) + 4 * x;
        px[0] = uint8_t(x * 255 / (c.w - 1));
        px[1] = uint8_t(y * 255 / (c.h - 1));
        px[2] = 128;
      }
    }
    for (bool mirror : {false, true}) {
      compositor_->setTuning(sharp);
      auto made = frame(mirror);
      compositor_->setTuning(blurred);
      auto drawn = frame(mirror);
      ASSERT_TRUE(made && drawn);
      int worst = 0, worstX = 0, worstY = 0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          if (x >= 70 && x < 250 && y >= 35 && y < 145) continue; // the pane and its edge
          Bgra a = pixelAt(*made, x, y), b = pixelAt(*drawn, x, y);
          int d = std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r), std::abs(a.a - b.a)});
          if (d > worst) {
            worst = d;
            worstX = x;
            worstY = y;
          }
        }
      }
      EXPECT_LE(worst, 3) << c.what << (mirror ? ", mirrored" : "") << " at " << worstX << "," << worstY;
    }
  }
}

TEST_F(CompositePass, CameraBlurFollowsTheAppearanceOnlyWithASlideInTheFullLayout) {
  camera_ = split(W, H);
  compositor_->setAppearance({1, 6, 0, 0});
  compositor_->setTransform({{0.3f, 0.3f}, 0.1f, 1}); // pane out of the way
  EXPECT_TRUE(near(pixelAt(*frame(), 158, 150), {0, 0, 0, 255})) << "no slide: no blur";
  compositor_->setSlideTexture(solidImage(16, 9, slideRed), true);
  int blurred = pixelAt(*frame(), 158, 150).g;
  EXPECT_GT(blurred, 30);
  EXPECT_LT(blurred, 200);
  compositor_->setSpatialBackgroundBlurSigma(0);
  auto swapped = frame(false, CompositionMode::swap(SwapFillMode::fill));
  EXPECT_TRUE(near(pixelAt(*swapped, 10, 10), slideRed)) << "swap: the slide fills the frame";
}

TEST_F(CompositePass, PagesShownOnTheCpuAreNotUploaded) {
  // Each page turned to is a new image: the frames made on the CPU shade it
  // from its pixels, resting and moved, with no GPU copy of it.
  for (int page = 0; page < 3; ++page) {
    compositor_->setSlideTexture(solidImage(160, 90, slideRed), true);
    compositor_->setTransform({{0, 0}, 0.5f + 0.02f * float(page), 1});
    frame();
    EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), slideRed)) << "page " << page;
  }
  EXPECT_EQ(compositor_->textureUploads(), 0u);
}

TEST_F(CompositePass, ASwapOverAnOpaquePageMakesItsBackgroundWithNoUploadAsGlDrawsIt) {
  // An opaque page is the swap's background made on the CPU, either way up,
  // filled or fitted: at the frame's size the same bytes as GL's draw, and
  // rendered larger (as pages are, for the pane's enlargements) or smaller,
  // or of another shape, within the driver's filtering; the camera's pane
  // lies over it as before, and the page never goes up. A translucent page
  // is still drawn by GL.
  auto reference = FrameCompositor::create(context_, W, H, compositor_->pipelines());
  ASSERT_NE(reference, nullptr);
  reference->setDrawsWholeFrames(true);
  reference->setTuning(plainGlass());
  reference->setTransform({{0, 0}, 0.5f, 1});
  // The page's texels each unlike their neighbours, so a sample taken from
  // the wrong place shows (2 to 5 levels a byte on average for a step of a
  // texel).
  // A page of another size is filtered, here by our scaler and there by the
  // GL driver, whose code paths filter differently: its vector paths (AVX2
  // or 128-bit, the same bytes) are within a level of ours; its generic
  // path (GALLIUM_NOSSE=1) truncates where they round, so its frames are a
  // level lower in most bytes (up to 3 levels, a mean of 0.77 a byte where
  // the page fills the frame). The bounds hold on every path.
  struct Page {
    int width, height;
    int tolerance; // the largest difference from GL's draw, in levels
  } pages[] = {{W, H, 0}, {W * 32 / 30, H * 32 / 30, 3}, {W * 3 / 4, H * 3 / 4, 3}, {W * 3 / 4, W * 9 / 16, 3}};
  constexpr double meanBound = 0.8; // the 0.77 of the generic path and a little
  for (const Page& size : pages) {
    const auto page = redBlueSlide(size.width, size.height);
    for (bool originTopLeft : {true, false}) {
      for (SwapFillMode fill : {SwapFillMode::fill, SwapFillMode::fit}) {
        for (float opacity : {0.0f, 1.0f}) {
          const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) +
                                   (originTopLeft ? ", top row first" : ", bottom row first") +
                                   (fill == SwapFillMode::fill ? ", fill" : ", fit") +
                                   (opacity > 0 ? ", camera pane" : ", page alone");
          PixelBufferRef out[2];
          for (FrameCompositor* c : {compositor_.get(), reference.get()}) {
            c->setSlideTexture(page, originTopLeft);
            c->setAppearance({opacity, 0, 0, 0});
            out[c == reference.get()] = c->composite(*camera_, false, CompositionMode::swap(fill), 0);
          }
          ASSERT_TRUE(out[0] && out[1]) << what;
          int worst = 0, worstX = 0, worstY = 0;
          int64_t total = 0;
          for (int y = 0; y < H; ++y) {
            for (int x = 0; x < 4 * W; ++x) {
              const int d = std::abs(int(out[0]->row(y)[x]) - int(out[1]->row(y)[x]));
              total += d;
              if (d > worst) worst = d, worstX = x / 4, worstY = y;
            }
          }
          // The pane shaded on the CPU differs from GL's by a level or two at its edges.
          EXPECT_LE(worst, std::max(size.tolerance, opacity > 0 ? 2 : 0))
              << what << ", at " << worstX << ", " << worstY;
          EXPECT_LE(double(total) / (4.0 * W * H), meanBound) << what;
        }
      }
    }
  }
  // A page scaled upside down (the larger and the smaller page, and the 4:3
  // one filling the frame) is drawn by GL, the scaler turning pictures left
  // to right only: an upload for each of those three, none for the others.
  EXPECT_EQ(compositor_->textureUploads(), 3u);
  compositor_->setSlideTexture(solidImage(W, H, {30, 30, 220, 128}), true);
  frame(false, CompositionMode::swap(SwapFillMode::fill));
  EXPECT_EQ(compositor_->textureUploads(), 4u) << "a translucent page";
}

TEST_F(CompositePass, SwapFitsOrFillsTheSlideAndFloatsTheCamera) {
  compositor_->setSlideTexture(solidImage(120, 90, slideRed), true); // 4:3
  compositor_->setTransform({{0.3f, -0.3f}, 0.2f, 1});
  auto fit = frame(false, CompositionMode::swap(SwapFillMode::fit));
  EXPECT_TRUE(near(pixelAt(*fit, 10, 90), black)) << "pillarbox";
  EXPECT_TRUE(near(pixelAt(*fit, 160, 90), slideRed));
  EXPECT_TRUE(near(pixelAt(*fit, 256, 144), cameraBlue)) << "the camera pane";
  auto fill = frame(false, CompositionMode::swap(SwapFillMode::fill));
  EXPECT_TRUE(near(pixelAt(*fill, 10, 90), slideRed));
  EXPECT_TRUE(near(pixelAt(*fill, 10, 2), slideRed));

  compositor_->setSlideTexture(solidImage(320, 90, slideRed), true); // wider than the frame
  auto wide = frame(false, CompositionMode::swap(SwapFillMode::fit));
  EXPECT_TRUE(near(pixelAt(*wide, 160, 10), black)) << "letterbox";
  EXPECT_TRUE(near(pixelAt(*wide, 10, 90), slideRed));

  compositor_->setSlideTexture(solidImage(320, 180, {30, 30, 220, 128}), true); // translucent: drawn, not copied
  EXPECT_TRUE(near(pixelAt(*frame(false, CompositionMode::swap(SwapFillMode::fill)), 10, 10), {15, 15, 110, 128}));

  compositor_->setSlideTexture(nullptr, false);
  auto empty = frame(false, CompositionMode::swap(SwapFillMode::fit));
  EXPECT_TRUE(near(pixelAt(*empty, 160, 90), black)) << "no slide: black with the camera pane";
  EXPECT_TRUE(near(pixelAt(*empty, 256, 144), cameraBlue));
}

// A pane drawn again at the same place over a new picture (the swap
// layout's camera pane at rest) keeps the shadow around it from the draw
// before: every draw, the first at a place, the one that keeps it and those
// that use it, gives the bytes a pane drawing afresh gives, over a new camera
// picture and a new frame under it each time.
TEST_F(CompositePass, APaneDrawnAgainInPlaceLooksAsOneDrawnAfresh) {
  auto picture = [](int seed) {
    auto buffer = std::make_shared<PixelBuffer>(W, H);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        uint8_t* p = buffer->row(y) + 4 * x;
        p[0] = uint8_t(x * 5 + seed * 31), p[1] = uint8_t(y * 7 + seed * 17), p[2] = uint8_t((x ^ y) + seed * 13);
        p[3] = 255;
      }
    }
    return buffer;
  };
  VisionOSTuning glass = VisionOSTuning::defaults;
  glass.shadowStrength = 0.4f;
  glass.rimWidth = 0.03f;
  struct Case {
    const char* what;
    CompositeGeometry::PanePlacement pane;
    float opacity;
    bool mirror;
  } cases[] = {
      {"small translucent pane", {0.3f, 0.25f, 0.2f, 0, 0}, 0.85f, false},
      {"opaque pane, mirrored", {-0.1f, 0.1f, 0.5f, 0, 0}, 1, true},
      {"tilted pane", {0.05f, -0.05f, 0.6f, 4, -6}, 0.9f, false},
  };
  LayerPainter painter(*compositor_->pipelines(), W, H);
  MovingPane kept;
  for (const Case& c : cases) {
    const auto inside = painter.paneInside(W, H, c.pane, false, false, c.mirror, glass);
    ASSERT_TRUE(inside) << c.what;
    const platform::PixelRect area = painter.paneDrawArea(c.pane, false, float(W) / float(H), glass.quadPad);
    for (int draw = 0; draw < 5; ++draw) {
      const auto camera = picture(draw);
      const auto under = picture(7 - draw);
      PixelBuffer made(W, H), fresh(W, H);
      for (PixelBuffer* out : {&made, &fresh}) {
        for (int y = 0; y < H; ++y) std::memcpy(out->row(y), under->row(y), 4 * size_t(W));
      }
      ASSERT_TRUE(kept.draw(*camera, *inside, glass, c.opacity, area, made)) << c.what;
      ASSERT_TRUE(MovingPane().draw(*camera, *inside, glass, c.opacity, area, fresh)) << c.what;
      int differing = 0;
      for (int y = 0; y < H; ++y) differing += std::memcmp(made.row(y), fresh.row(y), 4 * size_t(W)) != 0;
      EXPECT_EQ(differing, 0) << c.what << ", draw " << draw << ": rows that differ";
    }
  }
}

TEST_F(CompositePass, MirrorFlipsTheCameraAndTheSwappedCameraPane) {
  camera_ = split(W, H);
  EXPECT_TRUE(near(pixelAt(*frame(false), 20, 90), {0, 0, 0, 255}));
  EXPECT_TRUE(near(pixelAt(*frame(true), 20, 90), {255, 255, 255, 255}));
  camera_ = split(640, 360); // not the output's size: drawn, not uploaded in place
  EXPECT_TRUE(near(pixelAt(*frame(true), 20, 90), {255, 255, 255, 255}));

  compositor_->setSlideTexture(solidImage(16, 9, slideRed), true);
  compositor_->setTransform({{0, 0}, 0.5f, 1});
  auto swapped = frame(true, CompositionMode::swap(SwapFillMode::fill));
  EXPECT_TRUE(near(pixelAt(*swapped, 100, 90), {255, 255, 255, 255})) << "pane's left shows the camera's right";
}

TEST_F(CompositePass, VeilDarkensTheWholeFrame) {
  struct Case {
    float darken;
    Bgra expected;
  } cases[] = {
      {1.5f, black},
      {0.5f, {100, 20, 10, 255}},
      {0.001f, cameraBlue},
      {-0.2f, cameraBlue},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(near(pixelAt(*frame(false, CompositionMode::full(), c.darken), 200, 100), c.expected))
        << "darken " << c.darken;
  }
  EXPECT_TRUE(near(pixelAt(*frame(false, CompositionMode::swap(SwapFillMode::fit), 1), 256, 144), black));
}

TEST_F(CompositePass, IndicatorsShowOnlyWhereTheyBelong) {
  compositor_->setSlideTexture(solidImage(160, 90, slideRed), true);
  compositor_->setPinchIndicator({1});
  // The bar hangs two pixels under the pane's bottom edge (y = 135) at the centre.
  const int barY = 138;
  int withBar = pixelAt(*frame(), 160, barY).g;
  EXPECT_GT(withBar, cameraBlue.g + 30) << "the bar's cool white";
  auto swapWithBar = frame(false, CompositionMode::swap(SwapFillMode::fill));
  compositor_->setPinchIndicator(PinchIndicatorState::inactive());
  auto swapWithout = frame(false, CompositionMode::swap(SwapFillMode::fill));
  EXPECT_TRUE(near(pixelAt(*swapWithBar, 160, barY), pixelAt(*swapWithout, 160, barY), 0))
      << "no bar in the swap layout";
  compositor_->setPinchIndicator({1});
  compositor_->setAppearance({0.25f, 0, 0, 0});
  int halfBar = pixelAt(*frame(), 160, barY).g;
  EXPECT_LT(halfBar, withBar) << "the bar fades with the pane's opacity";
  compositor_->setAppearance(OverlayAppearance::visible);

  TwoHandDiscoverabilityState dots;
  dots.leftDotOpacity = dots.rightDotOpacity = 1;
  dots.leftDotPosition = {0.5f, -0.5f};
  dots.rightDotPosition = {-0.5f, -0.5f};
  compositor_->setTwoHandDiscoverability(dots);
  compositor_->setSlideTexture(nullptr, false);
  EXPECT_TRUE(near(pixelAt(*frame(false), 80, 135), cameraBlue)) << "never in unmirrored frames";
  auto mirrored = frame(true);
  EXPECT_TRUE(near(pixelAt(*mirrored, 80, 135), {255, 212, 184, 255})) << "left dot, x negated";
  EXPECT_TRUE(near(pixelAt(*mirrored, 240, 135), {255, 212, 184, 255}));
}

TEST_F(CompositePass, InkDrawsFeatheredStrokesAndRespectsItsSwitches) {
  StrokeBatch batch;
  batch.vertexBuffer = {0, 80, 10, 8, 10, 1, 0, 100, -10, 8, 10, 1, 320, 80, 10, 8, 10, 1, 320, 100, -10, 8, 10, 1};
  batch.triangleStripVertexCount = 4;
  batch.color = {1, 1, 1, 1};
  batch.viewportWidthPX = W;
  batch.viewportHeightPX = H;
  StrokeBatch three = batch;
  three.triangleStripVertexCount = 3;
  compositor_->setStrokeBatches({three});
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), cameraBlue)) << "three vertices are skipped";
  compositor_->setStrokeBatches({batch});
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), {255, 255, 255, 255}));
  compositor_->setDrawingOpacity(0);
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), cameraBlue));
  compositor_->setDrawingOpacity(1);
  compositor_->setDrawingEnabled(false);
  EXPECT_TRUE(near(pixelAt(*frame(), 160, 90), cameraBlue));
}

TEST_F(CompositePass, FadingInkIsLaidOverNotDrawnAgainAndThinsOnlyWhereThatIsCheap) {
  // The clear's fade lowers the ink's opacity and width every frame. The
  // opacity is applied as the kept layer is laid over; only a layer cheap to
  // draw again is drawn thinner.
  constexpr int y = 80;
  const Bgra halfWhite{(255 + cameraBlue.b) / 2, (255 + cameraBlue.g) / 2, (255 + cameraBlue.r) / 2, 255};
  struct Case {
    const char* what;
    size_t pairs;
    bool thins;
  } cases[] = {
      {"a light layer", 2, true},
      {"a layer over the budget", InkLayer::redrawVertexBudget / 2 + 1, false},
  };
  for (const Case& c : cases) {
    for (bool wholeFrames : {false, true}) {
      const std::string what = std::string(c.what) + (wholeFrames ? ", drawn on the GPU" : ", made on the CPU");
      auto compositor = FrameCompositor::create(context_, W, H, compositor_->pipelines());
      ASSERT_NE(compositor, nullptr);
      compositor->setDrawsWholeFrames(wholeFrames);
      compositor->setStrokeBatches({barStrip(y, 200, {1, 1, 1, 1}, c.pairs)});
      for (int i = 0; i < 2; ++i) { // drawn live, then into the layer
        ASSERT_NE(compositor->composite(*camera_, false, CompositionMode::full(), 0), nullptr);
      }
      const uint64_t draws = compositor->pipelines()->strokeDrawCount();
      compositor->setDrawingOpacity(0.5f);
      auto out = compositor->composite(*camera_, false, CompositionMode::full(), 0);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(compositor->pipelines()->strokeDrawCount(), draws) << what << ": the opacity drew strokes";
      EXPECT_TRUE(near(pixelAt(*out, 120, y + 6), halfWhite, 2)) << what << ", the centre at half opacity";
      EXPECT_TRUE(near(pixelAt(*out, 120, y + 2), halfWhite, 2)) << what << ", the edge at half opacity";

      compositor->setDrawingWidthScale(0.25f);
      out = compositor->composite(*camera_, false, CompositionMode::full(), 0);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(compositor->pipelines()->strokeDrawCount() > draws, c.thins) << what;
      EXPECT_TRUE(near(pixelAt(*out, 120, y + 6), halfWhite, 2)) << what << ", the centre at a quarter width";
      EXPECT_TRUE(near(pixelAt(*out, 120, y + 2), c.thins ? cameraBlue : halfWhite, 2))
          << what << ", the edge at a quarter width";
    }
  }
}

TEST_F(CompositePass, StrokesDrawnTogetherEachKeepTheirPlaceAndColour) {
  // Many strokes go to the driver in one vertex store: each must be drawn
  // from its own vertices, a stroke too short to draw in between included.
  StrokeBatch skipped = barStroke(40, 200, {1, 1, 1, 1});
  skipped.triangleStripVertexCount = 3;
  const std::vector<StrokeBatch> strokes = {barStroke(20, 200, {1, 0, 0, 1}), skipped,
                                            barStroke(70, 200, {0, 1, 0, 1}), barStroke(120, 200, {0, 0, 1, 1})};
  compositor_->setStrokeBatches(strokes);
  struct Probe {
    int y;
    Bgra expected;
  };
  // The first frame draws the newest stroke on its own, the second from the kept layer.
  for (int i = 0; i < 2; ++i) {
    auto out = frame();
    ASSERT_NE(out, nullptr);
    for (const Probe& p : {Probe{26, {0, 0, 255, 255}}, Probe{46, cameraBlue}, Probe{76, {0, 255, 0, 255}},
                           Probe{126, {255, 0, 0, 255}}}) {
      EXPECT_TRUE(near(pixelAt(*out, 120, p.y), p.expected)) << "frame " << i << ", row " << p.y;
    }
  }
}

TEST_F(CompositePass, KeptInkLooksAsDrawnWhileStrokesAreAddedGrownAndUndone) {
  // Translucent, overlapping strokes: a layer that blended one twice, or
  // kept a stroke an undo took away, shows in the overlaps.
  const StrokeBatch red = barStroke(60, 200, {1, 0, 0, 0.6f});
  const StrokeBatch green = barStroke(66, 200, {0, 1, 0, 0.6f});
  const StrokeBatch blueShort = barStroke(70, 80, {0, 0, 1, 0.6f});
  const StrokeBatch blueLong = barStroke(70, 260, {0, 0, 1, 0.6f});
  // What each list looks like drawn on its own by a fresh compositor.
  auto reference = [&](std::vector<StrokeBatch> batches) {
    auto fresh = FrameCompositor::create(context_, W, H);
    fresh->setTuning(plainGlass());
    fresh->setStrokeBatches(std::move(batches));
    return fresh->composite(*camera_, false, CompositionMode::full(), 0);
  };
  auto sameAs = [&](const PixelBuffer& a, const PixelBuffer& b) {
    int worst = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < 4 * W; ++x) {
        worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
      }
    }
    return worst;
  };
  struct Step {
    const char* what;
    std::vector<StrokeBatch> batches;
    int framesHeld; // composites of the same list (the second lays the newest stroke into the layer)
  } steps[] = {
      {"first two strokes", {red, green}, 1},
      {"a third stroke begins", {red, green, blueShort}, 1},
      {"it grows", {red, green, blueLong}, 2},
      {"undo", {red, green}, 2},
      {"a different stroke where one was", {red, blueShort}, 2},
      {"cleared", {}, 1},
      {"drawn again after the clear", {green, blueShort}, 2},
      {"cleared again", {}, 1},
  };
  for (const Step& step : steps) {
    compositor_->setStrokeBatches(step.batches);
    auto expected = reference(step.batches);
    for (int i = 0; i < step.framesHeld; ++i) {
      auto out = frame();
      ASSERT_NE(out, nullptr);
      EXPECT_LE(sameAs(*out, *expected), 2) << step.what << ", frame " << i;
    }
    // With no stroke left the layer's memory is given back.
    EXPECT_EQ(compositor_->inkLayerBytes() > 0, !step.batches.empty()) << step.what;
  }
}

TEST_F(CompositePass, PremultipliedCaptionEdgesAreNotDarkenedTwice) {
  camera_ = solid(W, H, black);
  auto caption = platform::makeImage(W, H);
  caption->premultiplied = true;
  uint8_t* edge = caption->bgra.data() + caption->stride * 100 + 4 * 50;
  edge[0] = edge[1] = edge[2] = edge[3] = 64; // white at a quarter coverage
  uint8_t* core = caption->bgra.data() + caption->stride * 100 + 4 * 51;
  core[0] = core[1] = core[2] = core[3] = 255;
  compositor_->setAnnotationTexture(caption, true);
  auto out = frame();
  EXPECT_TRUE(near(pixelAt(*out, 50, 100), {64, 64, 64, 255}, 1));
  EXPECT_TRUE(near(pixelAt(*out, 51, 100), {255, 255, 255, 255}, 1));
  compositor_->setAnnotationOpacity(0.5f);
  EXPECT_TRUE(near(pixelAt(*frame(), 50, 100), {32, 32, 32, 255}, 1));
}

TEST_F(CompositePass, ThreeDLayerIsMirroredWithTheCamera) {
  auto model = platform::makeImage(W, H);
  model->premultiplied = true;
  for (int y = 60; y < 120; ++y) {
    for (int x = 20; x < 60; ++x) {
      uint8_t* p = model->bgra.data() + model->stride * size_t(y) + 4 * size_t(x);
      p[1] = p[3] = 255; // opaque green
    }
  }
  compositor_->setSpatialTexture(model);
  EXPECT_TRUE(near(pixelAt(*frame(false), 40, 90), {0, 255, 0, 255}));
  EXPECT_TRUE(near(pixelAt(*frame(true), 280, 90), {0, 255, 0, 255}));
  EXPECT_TRUE(near(pixelAt(*frame(true), 40, 90), cameraBlue));
  compositor_->setSpatialLightWrap(0.01f, 1); // finishing pass: a wrap 3.2 pixels wide
  compositor_->setSpatialUnderlayBlurSigma(4);
  auto finished = frame(true);
  EXPECT_TRUE(near(pixelAt(*finished, 280, 90), {0, 255, 0, 255}, 3)) << "inside, the wrap adds nothing";
  Bgra rim = pixelAt(*finished, 298, 90); // the model spans x 260..299 in the mirrored frame
  EXPECT_GT(rim.b, 20) << "at the silhouette the surroundings bleed in";
  EXPECT_TRUE(near(pixelAt(*finished, 40, 90), cameraBlue));
}

TEST_F(CompositePass, CompositorsSharingPipelinesDrawAsEachAlone) {
  // Every GPU layer, at two sizes of different shape: uniforms that follow
  // the output's size (canvas, aspect, blur steps) must not leak from one
  // compositor's frame into the other's.
  auto configure = [&](FrameCompositor& c) {
    c.setSlideTexture(solidImage(160, 90, slideRed), true);
    VisionOSTuning glass = VisionOSTuning::defaults;
    glass.shadowStrength = 0.4f;
    c.setTuning(glass);
    c.setAppearance({0.7f, 0, 4, -6});
    c.setPinchIndicator({1});
    TwoHandDiscoverabilityState dots;
    dots.leftDotOpacity = dots.rightDotOpacity = 1;
    dots.leftDotPosition = {0.5f, -0.5f};
    dots.rightDotPosition = {-0.5f, -0.5f};
    c.setTwoHandDiscoverability(dots);
    StrokeBatch ink;
    ink.vertexBuffer = {0, 80, 10, 8, 10, 1, 0, 100, -10, 8, 10, 1, 320, 80, 10, 8, 10, 1, 320, 100, -10, 8, 10, 1};
    ink.triangleStripVertexCount = 4;
    ink.color = {1, 1, 1, 1};
    ink.viewportWidthPX = W;
    ink.viewportHeightPX = H;
    c.setStrokeBatches({ink});
    c.setDrawsWholeFrames(true);
  };
  camera_ = split(W, H);
  // A still pane (drawn, then from its cache), then a moved one; mirrored,
  // veiled and drawn whole, so that every layer is drawn on the GPU.
  const OverlayTransform places[] = {{{0.05f, 0.02f}, 0.5f, 1}, {{0.05f, 0.02f}, 0.5f, 1}, {{-0.1f, -0.05f}, 0.4f, 1}};
  auto step = [&](FrameCompositor& c, int i) {
    c.setTransform(places[i]);
    PixelBufferRef out = c.composite(*camera_, true, CompositionMode::full(), 0.3f);
    EXPECT_NE(out, nullptr);
    return out;
  };
  auto differ = [](const PixelBuffer& a, const PixelBuffer& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < 4 * a.width(); ++x) worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    }
    return worst;
  };
  constexpr int w2 = 200, h2 = 150;
  std::vector<PixelBufferRef> bigAlone, smallAlone;
  {
    auto big = FrameCompositor::create(context_, W, H);
    auto small = FrameCompositor::create(context_, w2, h2);
    ASSERT_TRUE(big && small);
    configure(*big);
    configure(*small);
    for (int i = 0; i < 3; ++i) bigAlone.push_back(step(*big, i));
    for (int i = 0; i < 3; ++i) smallAlone.push_back(step(*small, i));
  }

  auto big = FrameCompositor::create(context_, W, H);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(FrameCompositor::create(context_, w2, h2, std::shared_ptr<CompositorPipelines>()), nullptr);
  auto small = FrameCompositor::create(context_, w2, h2, big->pipelines());
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->pipelines(), big->pipelines());
  configure(*big);
  configure(*small);
  for (int i = 0; i < 3; ++i) {
    auto b = step(*big, i);
    auto s = step(*small, i);
    ASSERT_TRUE(b && s && bigAlone[i] && smallAlone[i]);
    EXPECT_EQ(differ(*b, *bigAlone[i]), 0) << "output-sized frame " << i;
    EXPECT_EQ(differ(*s, *smallAlone[i]), 0) << "smaller frame " << i;
  }
  // The one that built them may go first: the other still draws with them.
  big.reset();
  auto reference = FrameCompositor::create(context_, w2, h2);
  ASSERT_NE(reference, nullptr);
  configure(*reference);
  for (FrameCompositor* c : {small.get(), reference.get()}) c->setTransform({{0.2f, 0}, 0.3f, 1});
  auto after = small->composite(*camera_, true, CompositionMode::full(), 0.3f);
  auto expected = reference->composite(*camera_, true, CompositionMode::full(), 0.3f);
  ASSERT_TRUE(after && expected);
  EXPECT_EQ(differ(*after, *expected), 0);
}

TEST_F(CompositePass, FailuresReturnNothingAndSayWhy) {
  auto messages = [](auto&& work) { return lanternfly::testing::compositorMessagesDuring(work); };
  PixelBuffer oddStride(8, 8, 34);
  auto logged = messages([&] { EXPECT_EQ(compositor_->composite(oddStride, false, CompositionMode::full(), 0), nullptr); });
  EXPECT_EQ(logged, std::vector<std::string>{"failed to wrap camera buffer as GL texture"});

  std::vector<PixelBufferRef> held;
  for (size_t i = 0; i < FrameCompositor::outputPoolCapacity; ++i) held.push_back(frame());
  logged = messages([&] { EXPECT_EQ(compositor_->composite(*camera_, false, CompositionMode::full(), 0), nullptr); });
  EXPECT_EQ(logged, std::vector<std::string>{"output pool exhausted: 6"});
  held.pop_back();
  EXPECT_NE(frame(), nullptr) << "a returned buffer is used again";
}

TEST_F(CompositePass, SettersFromOtherThreadsWhileFramesRender) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  auto slideA = solidImage(160, 90, slideRed);
  auto slideB = solidImage(90, 160, {0, 200, 0, 255});
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        float f = float(i % 50) / 50.0f;
        compositor_->setSlideTexture(i % 2 ? slideA : slideB, true);
        compositor_->setTransform({{f - 0.5f, 0}, 0.2f + f / 2, 1});
        compositor_->setAppearance({f, w * 2.0f, f * 10, -f * 10});
        compositor_->setAnnotationTexture(i % 3 ? slideA : nullptr, true);
        compositor_->setTwoHandDiscoverability({f, 1 - f, {f, f}, {-f, f}});
        compositor_->setPinchIndicator({f});
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_NE(compositor_->composite(*camera_, i % 2 == 0, i % 3 ? CompositionMode::full()
                                                                  : CompositionMode::swap(SwapFillMode::fit), 0),
              nullptr);
  }
  stop = true;
  for (auto& t : writers) t.join();
}

// Every part of a frame made on the CPU (the camera copied, scaled, cropped
// or blurred; a moving pane shaded from the slide or from the camera, opaque
// or translucent; the panes' edges at the frame's edges) gives the bytes of
// the plain loops with the vector ones. Noise everywhere, so any misplaced
// or mis-rounded byte shows; pane sizes in small steps, so the rows' spans
// end at every offset of a vector step.
TEST_F(CompositePass, VectorLoopsGiveThePlainLoopsBytesInEveryLayout) {
  auto noiseImage = [](int w, int h, uint32_t seed) {
    auto image = platform::makeImage(w, h);
    uint32_t x = seed;
    for (size_t i = 0; i < image->bgra.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      image->bgra[i] = i % 4 == 3 ? 255 : uint8_t(x >> 24);
    }
    return image;
  };
  auto noiseCamera = [](int w, int h, uint32_t seed) {
    auto buffer = std::make_shared<PixelBuffer>(w, h);
    uint32_t x = seed;
    for (int y = 0; y < h; ++y) {
      for (int i = 0; i < 4 * w; ++i) {
        x = x * 1664525u + 1013904223u;
        buffer->row(y)[i] = i % 4 == 3 ? 255 : uint8_t(x >> 24);
      }
    }
    return buffer;
  };
  const platform::ImageRef slide = noiseImage(173, 97, 5);
  struct Case {
    const char* what;
    CompositionMode mode;
    std::shared_ptr<PixelBuffer> camera;
    float opacity, blur, tiltX, tiltY;
    float rimWidth = VisionOSTuning::defaults.rimWidth;
  } cases[] = {
      {"moving pane", CompositionMode::full(), noiseCamera(W, H, 1), 1, 0, 4, -6},
      {"translucent pane, 4:3 camera", CompositionMode::full(), noiseCamera(240, 180, 2), 0.6f, 0, 0.5f, 12},
      {"pane over a blurred camera", CompositionMode::full(), noiseCamera(W, H, 3), 1, 3, 0, 0},
      {"pane over a camera blurred more", CompositionMode::full(), noiseCamera(W + 2, H + 2, 4), 0.8f, 9, 2,
       3},
      {"swap, fill", CompositionMode::swap(SwapFillMode::fill), noiseCamera(W, H, 5), 1, 0, 4, -6},
      {"swap, fit", CompositionMode::swap(SwapFillMode::fit), noiseCamera(240, 180, 6), 1, 0, 0, 0},
      // A rim several pixels wide (the product's is, at its frame sizes),
      // shaded eight pixels at a time; and a translucent pane, whose inside
      // pixels left to the edge's spans (the inside's margin of a pixel or
      // so) round apart from the plain loop's if scaled as the inside's are.
      {"translucent pane, wide rim", CompositionMode::full(), noiseCamera(W, H, 7), 0.59f, 0, -12, 2.5f,
       0.27f},
      // Neither tilted nor turned: each column's texels are worked out once.
      {"translucent pane, not tilted", CompositionMode::full(), noiseCamera(W, H, 8), 0.85f, 0, 0, 0},
      {"swap, fill, translucent camera pane", CompositionMode::swap(SwapFillMode::fill), noiseCamera(W, H, 9), 0.9f,
       0, 0, 0},
  };
  VisionOSTuning glass = VisionOSTuning::defaults;
  glass.shadowStrength = 0.4f;
  auto fast = FrameCompositor::create(context_, W, H);
  auto plain = FrameCompositor::create(context_, W, H, fast ? fast->pipelines() : nullptr);
  ASSERT_TRUE(fast && plain);
  int frames = 0;
  for (const Case& c : cases) {
    for (bool mirror : {false, true}) {
      // Sizes a pixel or two apart, centred and across each edge of the frame.
      for (int step = 0; step < 12; ++step) {
        const float scale = 0.3f + 0.013f * float(step);
        const OverlayTransform place{{step % 3 == 0 ? 0.0f : step % 3 == 1 ? -0.42f : 0.42f,
                                      step % 4 < 2 ? 0.01f * float(step) : -0.4f},
                                     scale, 1};
        PixelBufferRef out[2];
        for (int k = 0; k < 2; ++k) {
          FrameCompositor& made = k == 0 ? *fast : *plain;
          made.setSlideTexture(slide, true);
          VisionOSTuning tuning = glass;
          tuning.rimWidth = c.rimWidth;
          made.setTuning(tuning);
          made.setAppearance({c.opacity, c.blur, c.tiltX, c.tiltY});
          made.setTransform(place);
          if (k == 1) {
            platform::vectorpaths::ScopedPlainLoops plainLoops;
            out[k] = made.composite(*c.camera, mirror, c.mode, 0);
          } else {
            out[k] = made.composite(*c.camera, mirror, c.mode, 0);
          }
        }
        ASSERT_TRUE(out[0] && out[1]) << c.what;
        int differing = 0, worst = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < H; ++y) {
          for (int x = 0; x < 4 * W; ++x) {
            const int d = std::abs(int(out[0]->row(y)[x]) - int(out[1]->row(y)[x]));
            if (d > 0 && firstX < 0) firstX = x / 4, firstY = y;
            differing += d > 0;
            worst = std::max(worst, d);
          }
        }
        EXPECT_EQ(differing, 0) << c.what << (mirror ? ", mirrored" : "") << ", step " << step << ": worst " << worst
                                << ", first at " << firstX << ", " << firstY;
        ++frames;
      }
    }
  }
  EXPECT_EQ(frames, int(std::size(cases)) * 2 * 12);
}

TEST_F(MovingPaneLook, APaneLeftTiltedByAHairAsASpringSettlesLooksAsDrawnWhole) {
  // A tilt spring settles toward rest and leaves the pane tilted by a few
  // millionths of a degree: its top and bottom edges then climb a
  // hundred-thousandth of a pixel across the pane, and the inside's bounds on
  // a row above or below it lie billions of pixels off to a side. Such a
  // bound once overflowed an int and let the opaque inside cover the rows of
  // the shadow above and below it, from the box's left edge to the inside's
  // right (seen on the virtual camera and in the mirrored preview, where the
  // resting pane is shaded on the CPU for its cache). The pane as it moves
  // into the placement and as it rests there must look as GL draws it.
  struct Case {
    const char* what;
    int frameWidth, frameHeight, slideWidth, slideHeight;
    bool mirror;
    float tiltX, tiltY;
  } cases[] = {
      // The product's own placements (default tuning, centred at 0.65).
      {"virtual camera", 1920, 1080, 2048, 1152, false, 4.1298526e-06f, 4.2507927e-06f},
      {"virtual camera, mirrored", 1920, 1080, 2048, 1152, true, 4.1298526e-06f, 4.2507927e-06f},
      {"mirrored preview", 960, 540, 960, 540, true, 5.2819323e-06f, 5.4358857e-06f},
      {"mirrored preview, less tilt", 960, 540, 960, 540, true, 1.3901827e-06f, 1.4308075e-06f},
      {"mirrored preview, tilted back", 960, 540, 960, 540, true, -2.5e-06f, -2.5e-06f},
      {"preview, tilted about one axis", 960, 540, 960, 540, false, 0, -3e-06f},
      {"preview, tilted about the other", 960, 540, 960, 540, false, 3e-06f, 0},
  };
  const auto camera = [](int w, int h) { return solid(w, h, {0, 255, 0, 255}); };
  for (const Case& c : cases) {
    auto made = FrameCompositor::create(context_, c.frameWidth, c.frameHeight);
    ASSERT_NE(made, nullptr);
    auto reference = FrameCompositor::create(context_, c.frameWidth, c.frameHeight, made->pipelines());
    ASSERT_NE(reference, nullptr);
    reference->setDrawsWholeFrames(true);
    const auto slide = redBlueSlide(c.slideWidth, c.slideHeight);
    for (FrameCompositor* k : {made.get(), reference.get()}) {
      k->setTuning(VisionOSTuning::defaults);
      k->setSlideTexture(slide, true);
      k->setAppearance({1, 0, c.tiltX, c.tiltY});
      k->setTransform({{0, 0}, 0.65f, 1});
    }
    const auto frameCamera = camera(c.frameWidth, c.frameHeight);
    auto drawn = reference->composite(*frameCamera, c.mirror, CompositionMode::full(), 0);
    ASSERT_NE(drawn, nullptr) << c.what;
    // The first frame shades the pane as a moving one, the second shades the
    // resting pane's cache and lays it over.
    for (const char* frame : {"moving", "resting"}) {
      auto out = made->composite(*frameCamera, c.mirror, CompositionMode::full(), 0);
      ASSERT_NE(out, nullptr) << c.what;
      int worst = 0, worstX = 0, worstY = 0, wrong = 0;
      for (int y = 0; y < c.frameHeight; ++y) {
        for (int x = 0; x < 4 * c.frameWidth; ++x) {
          const int d = std::abs(int(out->row(y)[x]) - int(drawn->row(y)[x]));
          if (d > worst) worst = d, worstX = x / 4, worstY = y;
          wrong += d > 4;
        }
      }
      // Within what the GL driver may differ by (see the suite's first test).
      EXPECT_LE(worst, 4) << c.what << ", " << frame << ": " << wrong << " bytes off, the worst at " << worstX
                          << ", " << worstY;
    }
  }
}
