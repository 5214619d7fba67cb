#pragma once
// A real surfaceless context with the compositor's pipelines, a small BGRA
// target to draw into and probes on what was drawn. Shared by the shader and
// compositor tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/gl/BgraTexture.h"
#include "platform/gl/RenderTarget.h"
#include "platform/gl/tests/GlTestSupport.h"
#include "shared/Compositor/CompositorPipelines.h"

namespace lanternfly::testing {

// The compositor's logger, and what it logged while `work` ran.
inline const platform::Logger& compositorLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "FrameCompositor");
}
template <class Work> std::vector<std::string> compositorMessagesDuring(Work&& work) {
  size_t before = platform::Log::recentEntries(platform::Log::ringCapacity).size();
  work();
  auto entries = platform::Log::recentEntries(platform::Log::ringCapacity);
  std::vector<std::string> messages;
  for (size_t i = before; i < entries.size(); ++i) {
    if (entries[i].category == "FrameCompositor") messages.push_back(entries[i].message);
  }
  return messages;
}

// A test with a real context and the compositor's pipelines built on it.
class GlPipelinesTest : public GlContextTest {
protected:
  void SetUp() override {
    GlContextTest::SetUp();
    if (IsSkipped()) return;
    pipelines_ = CompositorPipelines::build(ShaderLibrary::builtin(), compositorLog());
    ASSERT_NE(pipelines_, nullptr);
  }

  std::unique_ptr<CompositorPipelines> pipelines_;
};

class ShaderHarness : public GlPipelinesTest {
public:
  static constexpr int size = 64;

protected:
  void SetUp() override {
    GlPipelinesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    target_ = platform::RenderTarget::create(size, size);
    ASSERT_TRUE(target_);
    clear(0, 0, 0, 0);
  }

  void clear(float r, float g, float b, float a) {
    target_.bindForDrawing();
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // A texture of one BGRA colour.
  static platform::BgraTexture solid(Bgra c, int w = 4, int h = 4) {
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; ++i) {
      px.insert(px.end(), {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), uint8_t(c.a)});
    }
    return platform::BgraTexture::create(w, h, px.data(), static_cast<size_t>(w) * 4);
  }

  // Starts a draw with `pipeline` into the target.
  platform::GlPipeline& begin(platform::GlPipeline& pipeline) {
    target_.bindForDrawing();
    pipeline.use();
    return pipeline;
  }

  // What the target holds now, top row first.
  std::unique_ptr<platform::PixelBuffer> read() {
    auto out = std::make_unique<platform::PixelBuffer>(size, size);
    EXPECT_TRUE(target_.readInto(*out));
    return out;
  }

  platform::RenderTarget target_;
};

} // namespace lanternfly::testing
