// The downsampled, scissored blur and the camera's CPU blur against a plain
// CPU Gaussian, and the kernel cache's reuse rule.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#if LF_PHOTO_READER
#include <opencv2/imgcodecs.hpp>
#endif

#include <gtest/gtest.h>

#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/BilinearScaler.h"
#include "shared/Compositor/BlurStage.h"
#include "shared/Compositor/CameraBlur.h"
#include "shared/Compositor/CameraBlurAround.h"
#include "shared/Compositor/CameraBlurRows.h"
#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Compositor/GaussianKernel.h"
#include "shared/Compositor/tests/ShaderHarness.h"

using namespace lanternfly;

TEST(GaussianKernel, WeightsSumToOneAndTheFactorGrowsWithSigma) {
  struct Case {
    float sigma;
    int factor;
  } cases[] = {{0.5f, 1}, {3.9f, 1}, {4, 2}, {7.9f, 2}, {10, 4}, {20, 8}, {80, 32}, {1e9f, 64}};
  for (const Case& c : cases) {
    GaussianKernel k = GaussianKernel::make(c.sigma);
    EXPECT_EQ(k.factor, c.factor) << c.sigma;
    ASSERT_LE(k.tapCount, GaussianKernel::maxTaps);
    double sum = k.weights[0];
    for (int i = 1; i < k.tapCount; ++i) sum += 2 * k.weights[static_cast<size_t>(i)];
    EXPECT_NEAR(sum, 1, 1e-5) << c.sigma;
  }
  EXPECT_EQ(GaussianKernel::make(std::nanf("")).tapCount, 1) << "NaN blurs nothing";
}

TEST(GaussianKernelCache, RebuildsOnlyWhenSigmaMovesAQuarterOrMore) {
  GaussianKernelCache cache;
  EXPECT_EQ(cache.kernelSigma(), -1);
  struct Step {
    float requested;
    float kept;
  } steps[] = {{2.0f, 2.0f}, {2.2f, 2.0f}, {1.8f, 2.0f}, {2.25f, 2.25f}, {2.4f, 2.25f}, {2.0f, 2.0f}, {1.9f, 2.0f}};
  for (const Step& s : steps) {
    EXPECT_EQ(cache.kernelFor(s.requested).sigma, s.kept) << s.requested;
    EXPECT_EQ(cache.kernelSigma(), s.kept);
  }
}

namespace {

constexpr int blurW = 480, blurH = 272;

// A busy picture: 12-pixel checks of two colours with a diagonal ramp on top.
std::vector<float> pattern() {
  std::vector<float> px(size_t(blurW) * blurH * 4);
  for (int y = 0; y < blurH; ++y) {
    for (int x = 0; x < blurW; ++x) {
      float* p = &px[(size_t(y) * blurW + x) * 4];
      bool check = ((x / 12) + (y / 12)) % 2;
      p[0] = check ? 230 : 20;
      p[1] = float((x + y) % 256);
      p[2] = check ? 40 : 200;
      p[3] = 255;
    }
  }
  return px;
}

// One pass of a Gaussian with clamp-to-edge over three channels. Optimised
// and uninstrumented even in sanitizer builds: it is only the reference.
__attribute__((optimize("O2"), no_sanitize("address", "undefined"))) void gaussianPass(
    const float* src, float* out, const float* weights, int r, bool horizontal) {
  for (int y = 0; y < blurH; ++y) {
    for (int x = 0; x < blurW; ++x) {
      float acc[3] = {0, 0, 0};
      for (int i = -r; i <= r; ++i) {
        int sx = horizontal ? std::clamp(x + i, 0, blurW - 1) : x;
        int sy = horizontal ? y : std::clamp(y + i, 0, blurH - 1);
        const float* p = src + (size_t(sy) * blurW + sx) * 4;
        float w = weights[i + r];
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
      }
      float* o = out + (size_t(y) * blurW + x) * 4;
      o[0] = acc[0];
      o[1] = acc[1];
      o[2] = acc[2];
      o[3] = 255;
    }
  }
}

// Separable Gaussian with clamp-to-edge, at full resolution.
std::vector<float> cpuBlur(const std::vector<float>& in, float sigma) {
  int r = int(std::ceil(3 * sigma));
  std::vector<float> w(size_t(2 * r + 1));
  double total = 0;
  for (int i = -r; i <= r; ++i) total += std::exp(-0.5 * i * i / (sigma * sigma));
  for (int i = -r; i <= r; ++i) w[size_t(i + r)] = float(std::exp(-0.5 * i * i / (sigma * sigma)) / total);
  std::vector<float> half(in.size()), out(in.size());
  gaussianPass(in.data(), half.data(), w.data(), r, true);
  gaussianPass(half.data(), out.data(), w.data(), r, false);
  return out;
}

class Blur : public lanternfly::testing::GlPipelinesTest {
protected:

  // Blurs the pattern on the GPU and draws the result back at full size, as
  // the compositor's layers sample it.
  std::unique_ptr<platform::PixelBuffer> gpuBlur(const std::vector<float>& in, float sigma,
                                                 CompositeGeometry::UVRect region) {
    std::vector<uint8_t> bytes(in.size());
    for (size_t i = 0; i < in.size(); i += 4) { // RGBA floats to BGRA bytes
      bytes[i] = uint8_t(in[i + 2]);
      bytes[i + 1] = uint8_t(in[i + 1]);
      bytes[i + 2] = uint8_t(in[i]);
      bytes[i + 3] = uint8_t(in[i + 3]);
    }
    auto source = platform::BgraTexture::create(blurW, blurH, bytes.data(), size_t(blurW) * 4);
    BlurStage stage("test.blurred");
    const platform::BgraTexture* blurred = stage.run(*pipelines_, source.name(), blurW, blurH, sigma, region);
    EXPECT_NE(blurred, nullptr);
    auto target = platform::RenderTarget::create(blurW, blurH);
    target.bindForDrawing();
    auto& p = pipelines_->camera;
    p.use();
    p.bindTexture("tex", blurred->name());
    p.set("alpha", 1.0f);
    p.set("sourcePremultiplied", false);
    pipelines_->drawQuad(p, CompositeGeometry::fullFrameQuadFlippingV(true));
    auto out = std::make_unique<platform::PixelBuffer>(blurW, blurH);
    EXPECT_TRUE(target.readInto(*out));
    return out;
  }
};

struct Error {
  double mean = 0;
  double max = 0;
};

// Differences over the pixels of `region` (in texels of the full picture).
Error compare(const platform::PixelBuffer& gpu, const std::vector<float>& cpu, int x0, int y0, int x1, int y1) {
  Error e;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* g = gpu.row(y) + 4 * x;
      const float* c = &cpu[(size_t(y) * blurW + x) * 4];
      for (int k = 0; k < 3; ++k) {
        double d = std::fabs(double(g[2 - k]) - c[k]); // g is BGRA, c is RGBA
        e.mean += d;
        e.max = std::max(e.max, d);
        ++n;
      }
    }
  }
  e.mean /= n;
  return e;
}

} // namespace

TEST_F(Blur, MatchesACpuGaussianAtEveryDownsampleFactor) {
  const auto input = pattern();
  // Tolerances in 8-bit levels; the pattern's edges are 210 levels high, so
  // these are a few percent of the contrast at most. Each of the blur's
  // passes is stored in 8 bits, and the software GL driver rounds them per
  // code path: its vector paths (AVX2 and 128-bit alike) come within 5.7
  // levels at sigma 12 and 8.0 at 20 (means 0.6); its generic path
  // (GALLIUM_NOSSE=1) truncates where they round, up to 2.4 levels more
  // over the passes (8.1 and 10.0, means 1.3). The bounds hold on both.
  struct Case {
    float sigma;
    double meanTolerance, maxTolerance;
  } cases[] = {{0.8f, 0.5, 2}, {2.5f, 0.5, 2}, {5, 1.5, 7}, {12, 1.5, 9}, {20, 1.5, 11}};
  for (const Case& c : cases) {
    auto gpu = gpuBlur(input, c.sigma, {});
    auto cpu = cpuBlur(input, c.sigma);
    Error whole = compare(*gpu, cpu, 0, 0, blurW, blurH);
    EXPECT_LE(whole.mean, c.meanTolerance) << "sigma " << c.sigma;
    // Within half a downsampled texel of the picture's edge the GPU result is
    // held flat (there is no texel centre further out): the largest
    // differences are there, so the bound on single pixels leaves it out.
    int edge = GaussianKernel::factorFor(c.sigma) / 2;
    Error inner = compare(*gpu, cpu, edge, edge, blurW - edge, blurH - edge);
    EXPECT_LE(inner.max, c.maxTolerance) << "sigma " << c.sigma << " mean " << inner.mean;
  }
}

TEST_F(Blur, ARegionBlursTheSameAsTheWholePictureInsideIt) {
  const auto input = pattern();
  const float sigma = 10;
  auto cpu = cpuBlur(input, sigma);
  auto gpu = gpuBlur(input, sigma, {0.4f, 0.3f, 0.7f, 0.8f});
  Error inside =
      compare(*gpu, cpu, int(0.4f * blurW), int(0.3f * blurH), int(0.7f * blurW), int(0.8f * blurH));
  EXPECT_LE(inside.mean, 2.0);
  EXPECT_LE(inside.max, 8);
}

#if LF_PHOTO_READER
TEST(CameraBlur, MatchesACpuGaussianWithinTwoLevelsOnAPhotographAndMirrorsWhenAsked) {
  // A camera's kind of picture: a photograph of a person, its middle blurW x blurH.
  const cv::Mat photo = cv::imread((std::filesystem::path(LF_FIXTURES_DIR) / "vision" / "business-person.png").string());
  if (photo.empty() || photo.cols < blurW || photo.rows < blurH) {
    GTEST_SKIP() << "fixture photo business-person.png is absent (../shared/fixtures/vision)";
  }
  const int left = (photo.cols - blurW) / 2, top = (photo.rows - blurH) / 2;
  std::vector<float> input(size_t(blurW) * blurH * 4);
  platform::PixelBuffer camera(blurW, blurH);
  for (int y = 0; y < blurH; ++y) {
    for (int x = 0; x < blurW; ++x) {
      const cv::Vec3b bgr = photo.at<cv::Vec3b>(top + y, left + x);
      uint8_t* b = camera.row(y) + 4 * x;
      b[0] = bgr[0], b[1] = bgr[1], b[2] = bgr[2], b[3] = 255;
      float* p = &input[(size_t(y) * blurW + x) * 4];
      p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0], p[3] = 255;
    }
  }
  CameraBlur blur;
  platform::PixelBuffer out(blurW, blurH);
  // Sigmas across the downsample factors the camera's blur takes, from the
  // smallest blur that runs to the largest the pane's appearance gives.
  for (float sigma : {1.0f, 2.5f, 3.9f, 6.0f, 9.0f, 12.0f}) {
    ASSERT_TRUE(blur.blur(camera, {0, 0, 1, 1}, false, sigma, out));
    auto cpu = cpuBlur(input, sigma);
    // Near the picture's edges both clamp, at different resolutions: compared
    // where the blur reads only the picture.
    const int edge = int(std::ceil(3 * sigma));
    Error inner = compare(out, cpu, edge, edge, blurW - edge, blurH - edge);
    EXPECT_LE(inner.mean, 2.0) << "sigma " << sigma;

    ASSERT_TRUE(blur.blur(camera, {0, 0, 1, 1}, true, sigma, out));
    std::vector<float> mirrored(cpu.size());
    for (int y = 0; y < blurH; ++y) {
      for (int x = 0; x < blurW; ++x) {
        std::copy_n(&cpu[(size_t(y) * blurW + x) * 4], 4,
                    &mirrored[(size_t(y) * blurW + (blurW - 1 - x)) * 4]);
      }
    }
    EXPECT_LE(compare(out, mirrored, edge, edge, blurW - edge, blurH - edge).mean, 2.0)
        << "mirrored, sigma " << sigma;
  }
}
TEST(CameraBlur, ACameraOfAnotherShapeBlursAsItsCroppedEnlargementWould) {
  // A 4:3 camera smaller than the output: cropped to fill it, enlarged 1.5
  // times, blurred with sigma in camera pixels. The reference is a plain
  // Gaussian over the same crop enlarged first.
  const cv::Mat photo = cv::imread((std::filesystem::path(LF_FIXTURES_DIR) / "vision" / "business-person.png").string());
  constexpr int camW = 320, camH = 240;
  if (photo.empty() || photo.cols < camW || photo.rows < camH) {
    GTEST_SKIP() << "fixture photo business-person.png is absent (../shared/fixtures/vision)";
  }
  const int left = (photo.cols - camW) / 2, top = (photo.rows - camH) / 2;
  platform::PixelBuffer camera(camW, camH);
  for (int y = 0; y < camH; ++y) {
    for (int x = 0; x < camW; ++x) {
      const cv::Vec3b bgr = photo.at<cv::Vec3b>(top + y, left + x);
      uint8_t* b = camera.row(y) + 4 * x;
      b[0] = bgr[0], b[1] = bgr[1], b[2] = bgr[2], b[3] = 255;
    }
  }
  const CompositeGeometry::UVRect crop = CompositeGeometry::cameraFillCrop(camW, camH, blurW, blurH);
  platform::PixelBuffer enlarged(blurW, blurH);
  BilinearScaler scaler;
  ASSERT_TRUE(scaler.scale({camW, camH, crop, false, blurW, blurH}, camera.data(), camera.stride(), enlarged.data(),
                           enlarged.stride()));
  std::vector<float> input(size_t(blurW) * blurH * 4);
  for (int y = 0; y < blurH; ++y) {
    for (int x = 0; x < blurW; ++x) {
      const uint8_t* b = enlarged.row(y) + 4 * x;
      float* p = &input[(size_t(y) * blurW + x) * 4];
      p[0] = b[2], p[1] = b[1], p[2] = b[0], p[3] = 255;
    }
  }
  const float scale = float(blurW) / (crop.u1 - crop.u0) / float(camW);
  CameraBlur blur;
  platform::PixelBuffer out(blurW, blurH);
  for (float sigma : {1.0f, 2.0f, 4.0f, 8.0f}) {
    ASSERT_TRUE(blur.blur(camera, crop, false, sigma, out));
    auto cpu = cpuBlur(input, sigma * scale);
    const int edge = int(std::ceil(3 * sigma * scale));
    EXPECT_LE(compare(out, cpu, edge, edge, blurW - edge, blurH - edge).mean, 2.0) << "sigma " << sigma;
  }
}
#endif

TEST(CameraBlur, AMirroredBlurIsTheStraightOneReversedExactlyAndOpaque) {
  // Widths whose rows end in every way the vector steps can leave them (a
  // tail of none to several pixels), blurs with and without kernel taps:
  // a pixel written to the wrong place when mirrored shows here exactly,
  // where a comparison against a float Gaussian would average it away.
  constexpr int height = 10;
  for (int width : {4, 12, 14, 16, 18, 26, 34, 62, 1002}) {
    platform::PixelBuffer camera(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = camera.row(y) + 4 * x;
        p[0] = uint8_t((x * 37 + y * 91) & 255), p[1] = uint8_t((x * x + 3 * y) & 255);
        p[2] = uint8_t(((x / 3 + y) % 2) * 255), p[3] = 255;
      }
    }
    for (float sigma : {1.0f, 2.0f, 3.0f}) {
      CameraBlur blur;
      platform::PixelBuffer straight(width, height), mirrored(width, height);
      ASSERT_TRUE(blur.blur(camera, {0, 0, 1, 1}, false, sigma, straight));
      ASSERT_TRUE(blur.blur(camera, {0, 0, 1, 1}, true, sigma, mirrored));
      int wrong = 0, translucent = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t* s = straight.row(y) + 4 * x;
          const uint8_t* m = mirrored.row(y) + 4 * (width - 1 - x);
          wrong += !std::equal(s, s + 4, m);
          translucent += s[3] != 255;
        }
      }
      EXPECT_EQ(wrong, 0) << "width " << width << ", sigma " << sigma;
      EXPECT_EQ(translucent, 0) << "width " << width << ", sigma " << sigma;
    }
  }
}

TEST(CameraBlur, VectorLoopsGiveThePlainLoopsBytesOverEveryTailAndEdge) {
  // Low-resolution widths over two whole vector steps at each factor (2, the
  // exact doubling; 4 and 8, enlarged by the scaler), an output that is not
  // an exact doubling, a crop; every output byte compared, the frame's
  // edges included, so a fault both directions share shows too.
  struct Shape {
    int factor;
    float sigma;
    int outWidth, outHeight; // 0: the camera's, -1: the camera's less one
    CompositeGeometry::UVRect crop;
  } shapes[] = {
      {2, 1.5f, 0, 0, {0, 0, 1, 1}},     {4, 6.0f, 0, 0, {0, 0, 1, 1}},
      {8, 20.0f, 0, 0, {0, 0, 1, 1}},    {2, 2.0f, 101, 23, {0.05f, 0.1f, 0.95f, 1}},
      // An output a pixel smaller than the camera: the camera's rows still
      // make the low rows a band at a time, and alpha is blurred too.
      {2, 2.0f, -1, -1, {0, 0, 1, 1}},  {4, 6.0f, -1, -1, {0, 0, 1, 1}},
  };
  for (const Shape& shape : shapes) {
    ASSERT_EQ(CameraBlur::factorFor(shape.sigma), shape.factor);
    for (int low = 16; low < 48; ++low) {
      const int width = shape.factor * low, height = shape.factor * 9;
      // Rows packed: the last ends where the camera's memory does, so a
      // sanitizer sees a read past it.
      platform::PixelBuffer camera(width, height, 4 * static_cast<size_t>(width));
      uint32_t x = static_cast<uint32_t>(low * 131 + shape.factor);
      for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 4 * width; ++i) {
          x = x * 1664525u + 1013904223u;
          camera.row(y)[i] = i % 4 == 3 ? 255 : uint8_t(x >> 24);
        }
      }
      const int ow = shape.outWidth > 0 ? shape.outWidth : width + std::min(shape.outWidth, 0);
      const int oh = shape.outHeight > 0 ? shape.outHeight : height + std::min(shape.outHeight, 0);
      for (bool mirror : {false, true}) {
        platform::PixelBuffer fast(ow, oh), plain(ow, oh);
        CameraBlur fastBlur, plainBlur;
        ASSERT_TRUE(fastBlur.blur(camera, shape.crop, mirror, shape.sigma, fast));
        {
          platform::vectorpaths::ScopedPlainLoops plainLoops;
          ASSERT_TRUE(plainBlur.blur(camera, shape.crop, mirror, shape.sigma, plain));
        }
        int differing = 0;
        for (int y = 0; y < oh; ++y) {
          differing += std::memcmp(fast.row(y), plain.row(y), 4 * static_cast<size_t>(ow)) != 0;
        }
        EXPECT_EQ(differing, 0) << "factor " << shape.factor << ", low width " << low << ", output " << ow << "x"
                                << oh << (mirror ? ", mirrored" : "") << ": rows differing";
      }
    }
  }
}

// The halving of two camera rows, vector against plain, over every tail of
// its steps, with and without alpha: each row in memory of its own size, so
// a sanitizer sees any read or write past a row's end.
TEST(CameraBlur, HalvingRowsVectorAndPlainAgreeUpToTheRowsEnd) {
  uint32_t x = 12345;
  for (const int channels : {3, 4}) {
    for (int count = 1; count <= 40; ++count) {
      std::vector<uint8_t> a(8 * static_cast<size_t>(count)), b(a.size());
      for (size_t i = 0; i < a.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        a[i] = uint8_t(x >> 24);
        b[i] = uint8_t(x >> 16);
      }
      std::vector<int16_t> fast(static_cast<size_t>(channels * count)), plain(fast.size());
      camerablur::halveRows(a.data(), b.data(), channels, fast.data(), count);
      {
        platform::vectorpaths::ScopedPlainLoops plainLoops;
        camerablur::halveRows(a.data(), b.data(), channels, plain.data(), count);
      }
      EXPECT_EQ(fast, plain) << channels << " levels, " << count << " pixels";
    }
  }
}

TEST(CameraBlurAround, GivesTheWholeBlursBytesAroundTheHiddenPartAndLeavesItAlone) {
  // Noise shows any pixel a strip's own edge reached: a strip too narrow,
  // a mirrored strip cut from the wrong side of the camera, or a texel made
  // by another loop than in the whole row (which rounds otherwise) changes
  // bytes here. Each factor's path (2: the exact doubling; 4 and 8, the
  // scaler), a width whose rows end in a tail at each, holes of every
  // margin from none to wide, both ways round.
  constexpr int width = 1288, height = 736;
  platform::PixelBuffer camera(width, height);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < 4 * width; ++i) {
      seed = seed * 1664525u + 1013904223u;
      camera.row(y)[i] = i % 4 == 3 ? 255 : uint8_t(seed >> 24);
    }
  }
  const platform::PixelRect holes[] = {
      {3, 2, width - 6, height - 4}, {30, 20, width - 64, height - 40}, {0, 0, width, height - 5},
      {1, 9, width - 1, height - 100}};
  for (float sigma : {2.0f, 6.0f, 20.0f}) {
    for (bool mirror : {false, true}) {
      CameraBlur whole;
      platform::PixelBuffer expected(width, height);
      ASSERT_TRUE(whole.blur(camera, {0, 0, 1, 1}, mirror, sigma, expected));
      CameraBlurAround around; // one for all holes: its strips change size between them
      for (const platform::PixelRect& hole : holes) {
        platform::PixelBuffer out(width, height);
        for (int y = 0; y < height; ++y) {
          std::memset(out.row(y), 7, 4 * size_t(width));
        }
        ASSERT_TRUE(around.blur(camera, mirror, sigma, hole, out))
            << "sigma " << sigma << ", hole at " << hole.x << "," << hole.y;
        int wrong = 0, touched = 0;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const bool inside = x >= hole.x && x < hole.x + hole.width && y >= hole.y && y < hole.y + hole.height;
            const uint8_t* o = out.row(y) + 4 * x;
            if (inside) {
              touched += o[0] != 7 || o[1] != 7 || o[2] != 7 || o[3] != 7;
            } else {
              wrong += !std::equal(o, o + 4, expected.row(y) + 4 * x);
            }
          }
        }
        EXPECT_EQ(wrong, 0) << "sigma " << sigma << (mirror ? ", mirrored" : "") << ", hole at " << hole.x << ","
                            << hole.y << ": pixels around it unlike the whole blur's";
        EXPECT_EQ(touched, 0) << "sigma " << sigma << ": pixels under the hole written";
      }
    }
  }
}

TEST(CameraBlurAround, DeclinesWhatTheStripsCannotGiveExactlyOrCheaply) {
  platform::PixelBuffer camera(320, 184), out(320, 184), wider(322, 184), small(160, 92);
  CameraBlurAround around;
  EXPECT_FALSE(around.blur(small, false, 6, {3, 3, 150, 80}, out)) << "a camera of another size";
  EXPECT_FALSE(around.blur(wider, false, 6, {3, 3, 300, 170}, wider)) << "a width off the factor's grid";
  EXPECT_FALSE(around.blur(camera, false, 6, {100, 60, 100, 60}, out)) << "a hole too small to pay";
  EXPECT_FALSE(around.blur(camera, false, 6, {0, 0, 0, 0}, out)) << "nothing hidden";
}
