/*
 * Checks that the layer renderer turns layers and textures into the inputs held by a real
 * compositor. Each test changes the renderer and reads the result back through inputs(), so no
 * frame is drawn. A slide needs both a bound texture and a window layer with the same id, and the
 * two may arrive in either order. The last test calls setLayers from several threads.
 */
#include "shared/Ink/LayerRenderer.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/tests/GlTestSupport.h"

using namespace lanternfly;

namespace {

const zeph::DrawingViewport kViewport{1920, 1080};

zeph::Layer layerOf(std::string id, zeph::LayerType type, zeph::Content content) {
  zeph::Layer layer;
  layer.id = std::move(id);
  layer.type = type;
  layer.content = std::move(content);
  return layer;
}

zeph::Layer window(std::string id) { return layerOf(std::move(id), zeph::LayerType::window, zeph::WindowContent{}); }

zeph::Layer ink(std::string id, int strokes) {
  zeph::DrawingContent content{zeph::DrawingFormat::vector, {}, kViewport};
  // Stroke i is a horizontal line at y = i. Each has length, so it yields one batch and the batch
  // count equals the stroke count.
  for (int i = 0; i < strokes; ++i) content.strokes.push_back({"#E55B5BE6", 8, {{0, double(i)}, {300, double(i)}}});
  return layerOf(std::move(id), zeph::LayerType::drawing, std::move(content));
}

// A renderer over a real compositor on a surfaceless context.
class LayerRendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string whyNot;
    context_ = lanternfly::testing::makeTestGpuContext(whyNot);
    // Skipping in SetUp also keeps the test body from running, which would otherwise use a null
    // compositor_ and renderer_.
    if (!context_) GTEST_SKIP() << "no EGL here: " << whyNot;
    compositor_ = FrameCompositor::create(context_, 64, 64);
    ASSERT_TRUE(compositor_);
    renderer_ = std::make_unique<LayerRenderer>(*compositor_);
  }

  const CompositorInputs& inputs() const { return compositor_->inputs(); }

  // The order matters on teardown: members are destroyed last to first, so the renderer goes
  // before the compositor it refers to.
  std::shared_ptr<platform::GpuContext> context_;
  std::unique_ptr<FrameCompositor> compositor_;
  std::unique_ptr<LayerRenderer> renderer_;
};

} // namespace

TEST_F(LayerRendererTest, StoresTheSlideAndTheInkInTheCompositor) {
  EXPECT_EQ(&renderer_->compositor(), compositor_.get());
  EXPECT_FLOAT_EQ(renderer_->canvasAspect(), 16.0f / 9.0f);
  auto slide = platform::makeImage(4, 4);
  renderer_->setTexture({slide, true}, "lyr_window_primary");
  EXPECT_FALSE(inputs().slide().texture) << "no window layer yet";

  renderer_->setLayers({window("lyr_window_primary"), ink("lyr_draw_session", 3), ink("x#cameralocked", 1)}, 1.5f);
  EXPECT_FLOAT_EQ(renderer_->canvasAspect(), 1.5f);
  EXPECT_EQ(inputs().slide().texture, slide);
  EXPECT_TRUE(inputs().slide().originTopLeft);
  // Three plain strokes and one camera-locked stroke. Both layers have the same placement, so list
  // order puts the camera-locked batch last.
  ASSERT_EQ(inputs().strokeBatches()->size(), 4u);
  EXPECT_TRUE(inputs().strokeBatches()->back().cameraLocked);

  renderer_->setTexture({}, "lyr_window_primary");
  EXPECT_FALSE(inputs().slide().texture) << "unbinding clears the slide at once";
  EXPECT_FALSE(inputs().slide().originTopLeft);
  EXPECT_EQ(inputs().strokeBatches()->size(), 4u);

  // The type is spelled out because setLayers also accepts InkLayers, and a bare {} would not say
  // which overload is meant.
  renderer_->setLayers(std::vector<zeph::Layer>{}, 1.5f);
  EXPECT_TRUE(inputs().strokeBatches()->empty());
}

TEST_F(LayerRendererTest, PassesAppearancePinchAndTuningThrough) {
  renderer_->setAppearance(OverlayAppearance::visible);
  renderer_->setPinchIndicator(PinchIndicatorState{0.5f});
  // Starts from a copy of the defaults, so the corner radius is the only value that differs.
  VisionOSTuning tuning = VisionOSTuning::defaults;
  tuning.cornerRadius = 0.2f;
  renderer_->setTuning(tuning);
  EXPECT_EQ(inputs().appearance(), OverlayAppearance::visible);
  EXPECT_EQ(inputs().pinchIndicator().opacity, 0.5f);
  EXPECT_EQ(inputs().tuning().cornerRadius, 0.2f);
}

TEST_F(LayerRendererTest, ConcurrentChangesApplyOneAtATime) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the thread may still be reading.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) renderer_->setLayers({ink("d", 1 + (i + t) % 5)}, 1.0f);
    });
  }
  for (auto& thread : threads) thread.join();
  // Which thread's call came last is not known, so one more call after the joins sets a state that
  // can be checked.
  renderer_->setLayers({ink("d", 2)}, 1.0f);
  EXPECT_EQ(inputs().strokeBatches()->size(), 2u);
}
