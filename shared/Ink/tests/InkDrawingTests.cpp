// Ink from pointer to pixels: strokes drawn through the draw controller,
// published as layers, turned into batches by the layer renderer and drawn
// with the compositor's stroke pipeline on a surfaceless context.
#include <vector>

#include <gtest/gtest.h>

#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Compositor/tests/ShaderHarness.h"
#include "shared/Ink/DrawController.h"
#include "shared/Ink/LayerRenderer.h"

using namespace lanternfly;
using lanternfly::testing::pixelAt;

namespace {

class InkDrawing : public lanternfly::testing::ShaderHarness {
protected:
  void SetUp() override {
    ShaderHarness::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    compositor_ = FrameCompositor::create(context_, size, size);
    ASSERT_TRUE(compositor_);
    renderer_ = std::make_unique<LayerRenderer>(*compositor_);
    controller_.setOnLayerUpdate([this](const std::vector<zeph::Layer>& layers) { renderer_->setLayers(layers, 1); });
  }

  // Draws what the renderer stored in the compositor, as the ink pass does.
  std::unique_ptr<platform::PixelBuffer> drawInk() {
    clear(0, 0, 0, 0);
    auto batches = compositor_->inputs().strokeBatches();
    auto& p = begin(pipelines_->stroke);
    for (const StrokeBatch& batch : *batches) {
      p.setMatrix("mvp", CompositeGeometry::strokeProjection(batch.viewportWidthPX, batch.viewportHeightPX,
                                                             batch.cameraLocked, false));
      p.set("color", batch.color);
      p.set("widthScale", 1.0f);
      pipelines_->drawStrokeStrip(batch.vertexBuffer, batch.triangleStripVertexCount);
    }
    return read();
  }

  std::unique_ptr<FrameCompositor> compositor_;
  std::unique_ptr<LayerRenderer> renderer_;
  // The viewport is the 64 x 64 target: one authoring pixel per pixel.
  DrawController controller_{{double(size), double(size)}, "lyr_draw_session", "#FF0000FF", 16};
};

} // namespace

TEST_F(InkDrawing, AStrokeDrawnWithThePointerShowsAsFeatheredInk) {
  controller_.enterDrawMode();
  controller_.pointerBegan({2, 32});
  for (double x = 6; x <= 62; x += 4) controller_.pointerMoved({x, 32});
  controller_.pointerEnded();
  controller_.pointerBegan({16, 10}); // a click: a dot
  controller_.pointerEnded();
  ASSERT_EQ(compositor_->inputs().strokeBatches()->size(), 2u);

  auto out = drawInk();
  // Mid-stroke the core is 8 px either side of y = 32 and the feather 3.5 px more.
  EXPECT_EQ(pixelAt(*out, 32, 32).r, 255);
  EXPECT_EQ(pixelAt(*out, 32, 32).a, 255);
  EXPECT_EQ(pixelAt(*out, 32, 25).a, 255) << "inside the core";
  const int feathered = pixelAt(*out, 32, 41).a;
  EXPECT_GT(feathered, 20) << "the feather fades";
  EXPECT_LT(feathered, 235) << "the feather fades";
  EXPECT_EQ(pixelAt(*out, 32, 45).a, 0) << "beyond the feather";
  EXPECT_EQ(pixelAt(*out, 32, 2).a, 0);
  // The stroke's head is thinner than its body.
  EXPECT_EQ(pixelAt(*out, 3, 39).a, 0);
  EXPECT_EQ(pixelAt(*out, 32, 39).a, 255);
  // The click became a dot centred where it was made.
  EXPECT_EQ(pixelAt(*out, 16, 10).a, 255);
  EXPECT_EQ(pixelAt(*out, 30, 10).a, 0);

  // Unwritten strokes leave no ink.
  controller_.exitDrawMode();
  controller_.tick(4.0);
  controller_.tick(1.0);
  EXPECT_TRUE(compositor_->inputs().strokeBatches()->empty());
  EXPECT_EQ(pixelAt(*drawInk(), 32, 32).a, 0);
}
