// Ink from pointer to frame: strokes drawn through the draw controller,
// published as layers, turned into batches by the layer renderer and
// composited over a camera frame on a surfaceless context.
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/tests/GlTestSupport.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Ink/DrawController.h"
#include "shared/Ink/LayerRenderer.h"

using namespace lanternfly;
using lanternfly::testing::Bgra;
using lanternfly::testing::near;
using lanternfly::testing::pixelAt;

namespace {

constexpr int W = 160, H = 90;
constexpr Bgra cameraBlue{200, 40, 20, 255};
constexpr Bgra inkRed{0, 0, 255, 255};

class InkDrawing : public ::testing::Test {
protected:
  void SetUp() override {
    std::string whyNot;
    context_ = lanternfly::testing::makeTestGpuContext(whyNot);
    if (!context_) GTEST_SKIP() << "no EGL here: " << whyNot;
    compositor_ = FrameCompositor::create(context_, W, H);
    ASSERT_TRUE(compositor_);
    renderer_ = std::make_unique<LayerRenderer>(*compositor_);
    controller_.setOnLayerUpdate([this](const InkLayers& ink) { renderer_->setLayers(ink, 16.0f / 9); });
    camera_ = std::make_shared<platform::PixelBuffer>(W, H);
    camera_->fill(uint8_t(cameraBlue.b), uint8_t(cameraBlue.g), uint8_t(cameraBlue.r), 255);
  }

  platform::PixelBufferRef frame() {
    auto out = compositor_->composite(*camera_, false, CompositionMode::full(), 0);
    EXPECT_TRUE(out);
    return out;
  }

  std::shared_ptr<platform::GpuContext> context_;
  std::unique_ptr<FrameCompositor> compositor_;
  std::unique_ptr<LayerRenderer> renderer_;
  std::shared_ptr<platform::PixelBuffer> camera_;
  // The authoring viewport is the frame: one authoring pixel per pixel.
  DrawController controller_{{double(W), double(H)}, "lyr_draw_session", "#FF0000FF", 16};
};

} // namespace

TEST_F(InkDrawing, StrokesDrawnWithThePointerShowAsFeatheredInkInTheFrame) {
  controller_.enterDrawMode();
  controller_.pointerBegan({10, 45});
  for (double x = 14; x <= 150; x += 4) controller_.pointerMoved({x, 45});
  controller_.pointerEnded();
  controller_.pointerBegan({40, 15}); // a click: a dot
  controller_.pointerEnded();
  ASSERT_EQ(compositor_->inputs().strokeBatches()->size(), 2u);

  auto out = frame();
  ASSERT_TRUE(out);
  // Mid-stroke the core reaches 8 px either side of y = 45, the feather 3.5 px more.
  EXPECT_TRUE(near(pixelAt(*out, 80, 45), inkRed)) << "on the centre line";
  EXPECT_TRUE(near(pixelAt(*out, 80, 51), inkRed)) << "inside the core";
  const Bgra edge = pixelAt(*out, 80, 54);
  EXPECT_GT(edge.r, 40) << "the feather blends ink";
  EXPECT_LT(edge.r, 235) << "the feather blends ink";
  EXPECT_GT(edge.b, 15) << "and camera";
  EXPECT_TRUE(near(pixelAt(*out, 80, 58), cameraBlue)) << "beyond the feather";
  EXPECT_TRUE(near(pixelAt(*out, 11, 52), cameraBlue)) << "the head is thinner than the body";
  EXPECT_TRUE(near(pixelAt(*out, 40, 15), inkRed)) << "the dot where the click was";
  EXPECT_TRUE(near(pixelAt(*out, 52, 15), cameraBlue));

  // Once unwritten, the strokes leave the frame.
  controller_.exitDrawMode();
  controller_.tick(4.0);
  controller_.tick(1.0);
  EXPECT_TRUE(compositor_->inputs().strokeBatches()->empty());
  auto clean = frame();
  ASSERT_TRUE(clean);
  EXPECT_TRUE(near(pixelAt(*clean, 80, 45), cameraBlue));
}
