// The camera at the preview's size: halved by the output's composite as it
// copies the frame where it does, by the preview itself where the output
// took another path, and either way the very frame the preview shows. The
// camera frames come in one buffer filled anew each time, as a camera's
// pool hands its buffers back.
#include <cstring>
#include <random>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "shared/Compositor/BoxHalving.h"

using namespace lanternfly;
using namespace lanternfly::test;
using platform::PixelBuffer;

namespace {

constexpr int64_t ms = 1'000'000;

void fillNoise(PixelBuffer& frame, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      uint8_t* p = frame.row(y) + 4 * x;
      const uint32_t v = random();
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = 255;
    }
  }
}

// What the preview of a bare camera shows: the frame halved, mirrored when
// the preview is.
std::shared_ptr<PixelBuffer> halvedCamera(const PixelBuffer& camera, bool mirrored) {
  PixelBuffer half(camera.width() / 2, camera.height() / 2);
  EXPECT_TRUE(halveBgraPlain(camera, half));
  auto shown = std::make_shared<PixelBuffer>(half.width(), half.height());
  for (int y = 0; y < half.height(); ++y) {
    for (int x = 0; x < half.width(); ++x) {
      std::memcpy(shown->row(y) + 4 * x, half.row(y) + 4 * (mirrored ? half.width() - 1 - x : x), 4);
    }
  }
  return shown;
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) {
    return false;
  }
  for (int y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row(y), b.row(y), 4 * static_cast<size_t>(a.width())) != 0) {
      return false;
    }
  }
  return true;
}

} // namespace

TEST_F(PumpTest, ThePreviewShowsTheFrameItFollowsHalvedWhicheverPathTheOutputTook) {
  halfSizePreview = true;
  camera->sink->lendWidth = testWidth; // frames after the first made in the sink's slots
  camera->sink->lendHeight = testHeight;
  start();
  struct Step {
    const char* what;
    bool mirrorPreview;
    bool cameraLockedInk; // with the mirror: the output mirrored, not copied
    bool outputDrawnWhole; // the output made on the GPU, not copied
  };
  const Step steps[] = {
      {"copied, the first frame", false, false, false},
      {"copied into the sink's slot", false, false, false},
      {"drawn whole after a copied frame", false, false, true},
      {"copied again, preview mirrored", true, false, false},
      {"mirrored after a copied frame", true, true, false},
      {"copied after a mirrored frame", true, false, false},
  };
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  uint32_t seed = 1;
  for (const Step& step : steps) {
    pump->setMirrorPreview(step.mirrorPreview);
    pump->setHasCameraLockedInk(step.cameraLockedInk);
    pump->onQueue([whole = step.outputDrawnWhole](FramePump& p) { p.compositor()->setDrawsWholeFrames(whole); });
    fillNoise(*frame, seed++);
    deliver(frame);
    advance(FramePump::previewTickFirstDelay.count()); // at least one preview tick
    ASSERT_TRUE(preview->latest()) << step.what;
    EXPECT_TRUE(samePixels(*preview->latest(), *halvedCamera(*frame, step.mirrorPreview))) << step.what;
  }
  EXPECT_GT(camera->sink->framesMadeInPlace, 0u);
}

TEST_F(PumpTest, ACameraFallenSilentLeavesThePreviewThePlainBackgroundNotItsLastFramesHalf) {
  halfSizePreview = true;
  start();
  pump->setMirrorPreview(false);
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  fillNoise(*frame, 9);
  deliver(frame);
  advance(FramePump::previewTickFirstDelay.count());
  ASSERT_TRUE(preview->latest());
  ASSERT_TRUE(samePixels(*preview->latest(), *halvedCamera(*frame, false)));

  advance(FramePump::stallGiveUpAfter + 200 * ms);
  ASSERT_TRUE(pump->isWithoutCamera());
  PixelBuffer background(testWidth / 2, testHeight / 2);
  const uint8_t* b = FramePump::noCameraBackground;
  background.fill(b[0], b[1], b[2], b[3]);
  EXPECT_TRUE(samePixels(*preview->latest(), background));
}

TEST_F(PumpTest, WithAStillPaneThePreviewOfTheOutputsHalfIsThePreviewOfItsOwn) {
  halfSizePreview = true;
  camera->sink->lendWidth = testWidth;
  camera->sink->lendHeight = testHeight;
  start();
  auto slide = platform::makeImage(32, 18);
  slide->stride = 32 * 4;
  slide->bgra.assign(slide->stride * 18, 0);
  for (size_t i = 0; i < slide->bgra.size(); i += 4) {
    slide->bgra[i + 1] = 200; // opaque green
    slide->bgra[i + 3] = 255;
  }
  pump->onQueue([slide = platform::ImageRef(slide)](FramePump& p) { p.compositor()->setSlideTexture(slide, true); });
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  // The same camera picture each frame; the pane comes to rest and both
  // compositors lay it over from their caches.
  auto previewOf = [&](bool outputDrawnWhole) {
    pump->onQueue([outputDrawnWhole](FramePump& p) { p.compositor()->setDrawsWholeFrames(outputDrawnWhole); });
    fillNoise(*frame, 3);
    deliver(frame);
    advance(FramePump::previewTickFirstDelay.count());
    return preview->latest();
  };
  for (int i = 0; i < 3; ++i) {
    previewOf(false);
  }
  const platform::PixelBufferRef fromOutputsHalf = previewOf(false);
  const platform::PixelBufferRef fromItsOwn = previewOf(true);
  ASSERT_TRUE(fromOutputsHalf && fromItsOwn);
  EXPECT_FALSE(samePixels(*fromOutputsHalf, *halvedCamera(*frame, true))) << "the pane shows";
  EXPECT_TRUE(samePixels(*fromOutputsHalf, *fromItsOwn));
}

TEST_F(PumpTest, ThePreviewBlursTheCameraAsTheOutputDoesAtItsOwnScale) {
  // A blur is given in the output's pixels: the half-size preview must
  // blur by half as many of its own, or it shows the camera twice as
  // blurred as the virtual camera sends it. A sharp edge down the middle
  // of the camera shows the blur's width.
  halfSizePreview = true;
  start();
  pump->setMirrorPreview(false);
  pump->onQueue([](FramePump& p) { p.compositor()->setSpatialBackgroundBlurSigma(4); });
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  frame->fill(0, 0, 0, 255);
  for (int y = 0; y < testHeight; ++y) {
    std::memset(frame->row(y) + 4 * (testWidth / 2), 255, 4 * static_cast<size_t>(testWidth / 2));
  }
  deliver(frame);
  advance(FramePump::previewTickFirstDelay.count());
  const platform::PixelBufferRef shown = preview->latest();
  ASSERT_TRUE(shown && !camera->sink->enqueued.empty());
  const PixelBuffer& output = *camera->sink->enqueued.back().image;
  PixelBuffer outputHalf(testWidth / 2, testHeight / 2);
  ASSERT_TRUE(halveBgraPlain(output, outputHalf));
  const int y = shown->height() / 2;
  int worst = 0;
  for (int x = 0; x < shown->width(); ++x) {
    worst = std::max(worst, std::abs(int(shown->row(y)[4 * x + 1]) - int(outputHalf.row(y)[4 * x + 1])));
  }
  // The two blurs run at different sizes, so not to the level; twice the
  // width is off by over 30 levels beside the edge.
  EXPECT_LE(worst, 12);
}
