// Ink from the draw session's ink model shows in the virtual camera's frame.

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "platform/gl/tests/GlTestSupport.h"
#include "shared/Ink/DrawController.h"

namespace lanternfly::test {
namespace {

using lanternfly::testing::pixelAt;

// The stroke is drawn in a 1920x1080 viewport and checked in a 64x36 frame, a scale of 1/30: y 540
// lands on row 18, and x runs from about 3 to 60. The pixel at (32, 18) is therefore on the
// stroke, and (32, 1) well above it.
TEST_F(PumpTest, InkFromTheInkModelReachesTheOutputFrame) {
  start();
  DrawController ink(zeph::DrawingViewport{1920, 1080}, "lyr_draw_session", "#FFFFFFE6", 200.0, clock);
  ink.enterDrawMode();
  ink.pointerBegan({100, 540});
  ink.pointerMoved({1820, 540});
  ink.pointerEnded();
  ASSERT_TRUE(ink.currentLayer());
  // Set before the frame is delivered, because that delivery is what composites the checked
  // output.
  pump->setDrawingLayers({*ink.currentLayer()});
  deliver(frame(0, 0, 0));
  ASSERT_FALSE(camera->sink->enqueued.empty());
  const platform::PixelBuffer& out = *camera->sink->enqueued.back().image;
  const auto middle = pixelAt(out, testWidth / 2, testHeight / 2);
  const auto top = pixelAt(out, testWidth / 2, 1);
  EXPECT_LT(top.r, 20) << "nothing above the stroke";
  EXPECT_GT(middle.r, top.r + 60) << "the white stroke across the middle";
}

} // namespace
} // namespace lanternfly::test
