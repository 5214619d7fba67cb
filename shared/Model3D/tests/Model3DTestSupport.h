#pragma once
// Shared pieces of the 3D-model tests: temporary model files, a renderer on
// llvmpipe (skipped with the reason where there is no EGL), waiting for a
// load's answer on a ManualExecutor, projection of scene points to pixels,
// and pixel reads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/SerialQueue.h"
#include "platform/gl/GpuContext.h"
#include "platform/gl/tests/GlTestSupport.h"
#include "shared/Model3D/Model3DSource.h"

namespace lanternfly::testing {

inline const std::filesystem::path fixturesDir = std::filesystem::path(LF_FIXTURES_DIR) / "usd";

class TempDir {
public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("lf-model3d-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name) << text;
    return (path_ / name).string();
  }

private:
  std::filesystem::path path_;
};

// Software rendering, the test run's shader cache (if any), few rasteriser
// threads (the machine is shared by parallel tests).
inline void useSoftwareGl() {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  useTestShaderCache();
  setenv("LP_NUM_THREADS", "2", 0);
}

inline Model3DLightingConfig testLightingConfig() { return Model3DLightingConfig::defaults; }

class Model3DSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    useSoftwareGl();
    static const std::string whyNot = [] {
      try {
        Model3DRenderer::create(Model3DRenderer::Options{0, nullptr});
        return std::string();
      } catch (const platform::GpuContextError& error) {
        return std::string(error.what());
      }
    }();
    if (!whyNot.empty()) GTEST_SKIP() << "no EGL here: " << whyNot;
  }

  std::shared_ptr<Model3DSource> makeSource(
      const std::string& path, zeph::Model3DContent content = {}, int width = 160, int height = 90, int samples = 0,
      Model3DRenderer::Options::DepthPrepass prepass = Model3DRenderer::Options::DepthPrepass::Measured,
      bool environmentAsRows = true) {
    Model3DSource::Dependencies deps;
    deps.main = &main_;
    deps.makeRenderer = [options = rendererOptions_, samples, prepass, environmentAsRows]() mutable {
      options.samples = samples, options.depthPrepass = prepass, options.environmentAsRows = environmentAsRows;
      return Model3DRenderer::create(options);
    };
    deps.lightingConfig = [this] { return lightingConfig_; };
    deps.width = width;
    deps.height = height;
    content.assetURL = path;
    return Model3DSource::create(path, content, deps);
  }

  // Starts a load and runs the main executor until it answers (bounded).
  std::exception_ptr loadAndWait(Model3DSource& source) {
    bool answered = false;
    std::exception_ptr error;
    source.load([&](std::exception_ptr e) {
      answered = true;
      error = e;
    });
    runUntil([&] { return answered; });
    EXPECT_TRUE(answered) << "the load did not answer";
    return error;
  }

  template <class Done> void runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (main_.runAll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Renders the current state and waits for the image.
  platform::ImageRef render(Model3DSource& source) {
    EXPECT_TRUE(source.renderFrame());
    source.renderer().flush();
    return source.renderer().latestImage();
  }

  platform::ManualExecutor main_;
  Model3DLightingConfig lightingConfig_ = testLightingConfig();
  // What makeSource()'s renderers start from.
  Model3DRenderer::Options rendererOptions_;
};

// Where a scene point lands in the rendered image (pixels, row 0 the top).
inline std::array<float, 2> project(const Model3DFrameState& state, model3d::Vec3 point) {
  using namespace model3d;
  const Mat4 p = perspective(state.fieldOfViewDegrees * 3.14159265f / 180, float(state.width) / float(state.height),
                             0.01f, 100);
  const Mat4 mvp = multiply(multiply(p, lookAt(state.cameraPosition, state.cameraTarget, {0, 1, 0})), state.model);
  const float x = mvp[0] * point[0] + mvp[4] * point[1] + mvp[8] * point[2] + mvp[12];
  const float y = mvp[1] * point[0] + mvp[5] * point[1] + mvp[9] * point[2] + mvp[13];
  const float w = mvp[3] * point[0] + mvp[7] * point[1] + mvp[11] * point[2] + mvp[15];
  return {(x / w * 0.5f + 0.5f) * float(state.width), (0.5f - y / w * 0.5f) * float(state.height)};
}

struct Pixel {
  int b, g, r, a;
};
// The pixel at (x, y); a render holds only its box, and is clear elsewhere.
inline Pixel pixelAt(const platform::Image& image, int x, int y) {
  const platform::PixelRect h = image.heldArea();
  if (x < h.x || x >= h.x + h.width || y < h.y || y >= h.y + h.height) return {0, 0, 0, 0};
  const uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}
// Every pixel of the image, rows of width * 4 bytes.
inline std::vector<uint8_t> wholePixels(const platform::Image& image) {
  std::vector<uint8_t> pixels(size_t(image.width) * size_t(image.height) * 4);
  platform::readPixels(image, {0, 0, image.width, image.height}, pixels.data(), size_t(image.width) * 4);
  return pixels;
}
inline float luminance(Pixel p) { return 0.2126f * float(p.r) + 0.7152f * float(p.g) + 0.0722f * float(p.b); }

// Mean luminance of the square of side 2 * half + 1 around (x, y), clipped.
inline float meanLuminance(const platform::Image& image, int cx, int cy, int half) {
  float sum = 0;
  int count = 0;
  for (int y = std::max(0, cy - half); y <= std::min(image.height - 1, cy + half); ++y) {
    for (int x = std::max(0, cx - half); x <= std::min(image.width - 1, cx + half); ++x) {
      sum += luminance(pixelAt(image, x, y));
      ++count;
    }
  }
  return count ? sum / float(count) : 0;
}

// With LF_SCREENSHOT_DIR set, writes the image there as a PAM file
// (un-premultiplied RGBA) for a person to look at.
inline void saveForInspection(const platform::Image& image, const std::string& name) {
  const char* dir = std::getenv("LF_SCREENSHOT_DIR");
  if (!dir) return;
  std::ofstream out(std::filesystem::path(dir) / (name + ".pam"), std::ios::binary);
  out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Pixel p = pixelAt(image, x, y);
      auto straight = [&](int c) { return char(p.a ? std::min(255, c * 255 / p.a) : 0); };
      out << straight(p.r) << straight(p.g) << straight(p.b) << char(p.a);
    }
  }
}

} // namespace lanternfly::testing
