// The stall hold, the preview tick and the swap transition, on the fake clock.

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"

namespace lanternfly::test {
namespace {

constexpr int64_t ms = 1'000'000;

TEST_F(PumpTest, TheStallHoldRepeatsFromTheFirstTickAfter800msUntilExactlyFiveSeconds) {
  start(); // stall ticks at 100 ms + k * 33 ms from here
  PumpLog log;
  advance(116 * ms);
  deliver(frame(3, 3, 3)); // elapsed at tick k is 33k - 16 ms
  const size_t enqueuedLive = camera->sink->enqueued.size();
  advance(808 * ms); // k = 24: 776 ms, no repeat yet
  EXPECT_EQ(stats().stallRepeats, 0u);
  advance(1 * ms); // k = 25: 809 ms
  EXPECT_EQ(stats().stallRepeats, 1u);
  EXPECT_EQ(log.starting("camera stalled for 809ms; holding last frame").size(), 1u);
  advance(4191 * ms); // k = 152: exactly 5000 ms still repeats
  EXPECT_EQ(stats().stallRepeats, 128u);
  EXPECT_EQ(camera->sink->enqueued.size(), enqueuedLive + 128);
  EXPECT_TRUE(log.starting("camera silent").empty());
  advance(33 * ms); // 5033 ms: released
  EXPECT_EQ(stats().stallRepeats, 128u);
  EXPECT_EQ(log.starting("camera silent for 5033ms; releasing stall hold").size(), 1u);
  advance(1000 * ms);
  EXPECT_EQ(stats().stallRepeats, 128u);
  // A live frame after the release resumes without a "resumed" line.
  deliver(frame(3, 3, 3));
  EXPECT_TRUE(log.starting("camera resumed").empty());
  EXPECT_EQ(log.starting("camera stalled").size(), 1u);
}

TEST_F(PumpTest, TheStallHoldSendsTheHeldFrameAgainAndMakesItAnewOnlyWhenAnInputChanged) {
  start();
  deliver(frame(3, 3, 3));
  deliver(frame(3, 3, 3)); // the second goes into the sink's own slot
  const uint64_t composited = stats().framesComposited;
  const size_t enqueued = camera->sink->enqueued.size();
  advance(1500 * ms);
  const uint64_t repeats = stats().stallRepeats;
  EXPECT_GT(repeats, 10u);
  EXPECT_EQ(camera->sink->enqueued.size(), enqueued + repeats) << "every repeat reaches the sink";
  EXPECT_EQ(stats().framesComposited, composited + 1) << "the held frame is made once";
  pump->onQueue([](FramePump& p) { p.compositor()->setDrawingOpacity(0.5f); });
  advance(200 * ms);
  EXPECT_EQ(stats().framesComposited, composited + 2) << "a changed input makes the held frame anew, once";
  EXPECT_GT(stats().stallRepeats, repeats);
}

TEST_F(PumpTest, ALiveFrameEndsTheHoldOnceAndNothingRepeatsBeforeTheFirstFrame) {
  start();
  PumpLog log;
  advance(2000 * ms); // no camera frame yet: nothing to hold
  EXPECT_EQ(stats().stallRepeats, 0u);
  deliver(frame(3, 3, 3));
  advance(900 * ms);
  const uint64_t repeats = stats().stallRepeats;
  EXPECT_GT(repeats, 0u);
  deliver(frame(4, 4, 4));
  EXPECT_EQ(log.starting("camera resumed; exiting stall hold").size(), 1u);
  advance(500 * ms);
  EXPECT_EQ(stats().stallRepeats, repeats);
  deliver(frame(4, 4, 4));
  EXPECT_EQ(log.starting("camera resumed").size(), 1u);
}

// Without a camera picture (none at all, or one silent past the stall hold)
// the frames still go out at the camera's rate, over the plain background,
// to the sink and the preview; a real frame ends that at once.
TEST_F(PumpTest, WithoutACameraPictureFramesGoOutOverThePlainBackgroundAtTheCameraRate) {
  start();
  PumpLog log;
  advance(780 * ms); // the camera's allowance after the start
  EXPECT_FALSE(pump->isWithoutCamera());
  EXPECT_EQ(stats().noCameraFrames, 0u);
  const size_t enqueuedBefore = camera->sink->enqueued.size();
  advance(1020 * ms); // 1.8 s after the start: a second of frames
  EXPECT_TRUE(pump->isWithoutCamera());
  EXPECT_NEAR(static_cast<double>(stats().noCameraFrames), 30.0, 1.0);
  EXPECT_EQ(stats().stallRepeats, 0u) << "not counted as a held camera frame";
  EXPECT_EQ(camera->sink->enqueued.size() - enqueuedBefore, stats().noCameraFrames);
  ASSERT_FALSE(camera->sink->enqueued.empty());
  // A corner (away from the pane) shows the background where the camera would be.
  const platform::PixelBuffer& out = *camera->sink->enqueued.back().image;
  const uint8_t* corner = out.data() + size_t(2) * out.stride() + size_t(2) * 4;
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(corner[channel], FramePump::noCameraBackground[channel], 8) << "channel " << channel;
  }
  EXPECT_GE(stats().previewsPublished, 1u) << "the preview shows it too";
  EXPECT_EQ(log.starting("no camera picture for").size(), 1u);

  deliver(frame(3, 3, 3)); // a camera after all
  advance(100 * ms);
  EXPECT_FALSE(pump->isWithoutCamera());
  const uint64_t withoutSoFar = stats().noCameraFrames;
  advance(4900 * ms); // held, then still within the hold's five seconds
  EXPECT_EQ(stats().noCameraFrames, withoutSoFar);
  advance(1000 * ms); // silent past the hold: the background again
  EXPECT_TRUE(pump->isWithoutCamera());
  EXPECT_GT(stats().noCameraFrames, withoutSoFar);
  EXPECT_EQ(log.starting("camera frames arrive again").size(), 1u);
}

TEST_F(PumpTest, ThePreviewIsComposedAtItsOwnSizeOnlyWhenSomethingChanged) {
  camera->deviceList.clear();
  start();
  EXPECT_EQ(requestedSizes, (std::vector<std::pair<int, int>>{{1920, 1080}, {960, 540}}));
  deliver(frame(1, 2, 3)); // seeds the preview
  EXPECT_EQ(stats().previewsPublished, 1u);
  advance(200 * ms);
  const uint64_t settled = stats().previewsPublished;
  advance(200 * ms);
  EXPECT_EQ(stats().previewsPublished, settled); // nothing changed: no redraw

  pump->setMirrorPreview(false);
  advance(16 * ms);
  EXPECT_EQ(stats().previewsPublished, settled + 1);
  deliver(frame(1, 2, 3));
  advance(16 * ms);
  EXPECT_EQ(stats().previewsPublished, settled + 2);
  // A move between two camera frames is drawn with the next one.
  driver->setTransformTarget(OverlayTransform{{0.1f, 0.1f}, 0.3f, 1.0f}, 0.0);
  advance(16 * ms);
  EXPECT_EQ(stats().previewsPublished, settled + 2);
  deliver(frame(1, 2, 3));
  advance(16 * ms);
  EXPECT_EQ(stats().previewsPublished, settled + 3);
  // An input that reaches the compositor on its own (as the layer renderer
  // hands over the slide and the ink) while the camera holds still: the
  // held frame on camera changes, so the preview does too.
  advance(1000 * ms);
  const uint64_t held = stats().previewsPublished;
  pump->onQueue([](FramePump& p) { p.compositor()->setDrawingOpacity(0.5f); });
  advance(16 * ms);
  EXPECT_EQ(stats().previewsPublished, held + 1);
}

TEST_F(PumpTest, AnInkFadeIsPreviewedAtTheCameraPaceAndStillWhenTheCameraIsSilent) {
  // Each step of a clear's fade redraws every stroke: steps sent between two
  // camera frames show with the next one, not in a preview each.
  camera->deviceList.clear();
  start();
  deliver(frame(1, 2, 3));
  advance(16 * ms);
  const uint64_t settled = stats().previewsPublished;
  for (int step = 1; step <= 3; ++step) {
    pump->setDrawingOpacity(1.0f - 0.2f * static_cast<float>(step));
    pump->setDrawingWidthScale(1.0f - 0.1f * static_cast<float>(step));
    advance(16 * ms);
    EXPECT_EQ(stats().previewsPublished, settled + static_cast<uint64_t>(step) - 1) << "no preview between frames";
    deliver(frame(1, 2, 3));
    advance(16 * ms);
  }
  EXPECT_EQ(stats().previewsPublished, settled + 3) << "one preview a camera frame";
  pump->onQueue([](FramePump& p) { EXPECT_FLOAT_EQ(p.compositor()->inputs().drawingOpacity(), 0.4f); });
  advance(1000 * ms); // the camera falls silent: the last step still reaches the preview
  const uint64_t silent = stats().previewsPublished;
  pump->setDrawingOpacity(0.1f);
  advance(16 * ms);
  EXPECT_EQ(stats().previewsPublished, silent + 1);
}

// A pane gliding for a second: while the camera runs the preview is drawn
// once per camera frame (not on every tick between them); once the camera
// falls silent the glide goes on being drawn on the ticks.
TEST_F(PumpTest, AnAnimationIsPreviewedAtTheCameraPaceWhileTheCameraRunsAndOnTicksWithoutIt) {
  camera->deviceList.clear();
  start();
  deliver(frame(1, 2, 3));
  advance(200 * ms);
  driver->setTransformTarget(OverlayTransform{{0.1f, 0.1f}, 0.3f, 1.0f}, 1.0);
  const uint64_t before = stats().previewsPublished;
  constexpr int frames = 12;
  for (int i = 0; i < frames; ++i) {
    deliver(frame(1, 2, 3));
    advance(33 * ms);
  }
  EXPECT_EQ(stats().previewsPublished, before + frames) << "one preview per camera frame";
  const uint64_t cameraPaced = stats().previewsPublished;
  advance(300 * ms); // the camera silent, the glide still under way
  EXPECT_GE(stats().previewsPublished, cameraPaced + 10) << "drawn on the ticks";
}

// A minimised or covered window: the virtual camera goes on getting every
// frame (a call may be reading it), the preview gets none, whether it was
// hidden before its first frame or later; shown again, it is drawn afresh.
TEST_F(PumpTest, AHiddenPreviewGetsNoFramesWhileTheVirtualCameraGoesOn) {
  for (const bool hiddenFromTheStart : {false, true}) {
    SCOPED_TRACE(hiddenFromTheStart ? "hidden before the first frame" : "hidden later");
    start();
    if (!hiddenFromTheStart) {
      deliver(frame(1, 2, 3));
      advance(16 * ms);
    }
    pump->setPreviewShown(false);
    queue->runAll();
    const uint64_t previews = stats().previewsPublished;
    const size_t sent = camera->sink->enqueued.size();
    driver->setTransformTarget(OverlayTransform{{0.1f, 0.1f}, 0.3f, 1.0f}, 0.5);
    for (int i = 0; i < 6; ++i) {
      deliver(frame(1, 2, 3));
      advance(33 * ms);
    }
    EXPECT_EQ(camera->sink->enqueued.size(), sent + 6) << "every frame still reaches the virtual camera";
    pump->setMirrorPreview(!pump->mirrorPreview());
    advance(2000 * ms); // silent camera: the ticks alone would draw
    EXPECT_EQ(stats().previewsPublished, previews);

    pump->setPreviewShown(true);
    advance(16 * ms);
    EXPECT_EQ(stats().previewsPublished, previews + 1) << "drawn again at the next tick";
    deliver(frame(1, 2, 3));
    advance(16 * ms);
    EXPECT_EQ(stats().previewsPublished, previews + 2);
    pump->stop();
    queue->runAll();
  }
}

TEST_F(PumpTest, StopClearsTheLastFrameSoThePreviewAndHoldStop) {
  camera->deviceList.clear();
  start();
  deliver(frame(1, 2, 3));
  pump->stop();
  queue->runAll();
  EXPECT_EQ(queue->pendingTimers(), 0u);
  EXPECT_TRUE(preview->latest()); // the mailbox keeps the last frame
  start();
  deliver(frame(1, 2, 3));
  EXPECT_EQ(stats().previewsPublished, 2u); // seeded again after the restart
}

TEST(SwapTransition, DarkensToTheMidpointThenBrightensInTheNewArrangement) {
  struct Case {
    int64_t elapsedNs;
    SwapFrameState expected;
    bool stillRunning;
  };
  const Case cases[] = {
      {0, {false, 0.0f}, true},
      {45'000'000, {false, 0.5f}, true},
      {89'999'999, {false, 0.99999999f}, true},
      {90'000'000, {true, 1.0f}, true},
      {135'000'000, {true, 0.5f}, true},
      {179'999'999, {true, 0.0000000111f}, true},
      {180'000'000, {true, 0.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsedNs);
    std::optional<SwapTransition> t = SwapTransition{false, true, 1'000};
    SwapFrameState s = swapTransitionState(t, true, 1'000 + c.elapsedNs);
    EXPECT_EQ(s.swapped, c.expected.swapped);
    EXPECT_NEAR(s.darken, c.expected.darken, 1e-6);
    EXPECT_EQ(t.has_value(), c.stillRunning);
  }
  std::optional<SwapTransition> none;
  EXPECT_EQ(swapTransitionState(none, true, 5), (SwapFrameState{true, 0}));
}

TEST_F(PumpTest, SwapMovesThePaneToEachArrangementsRememberedCorner) {
  start();
  auto target = [&] { return driver->currentTarget(); };
  pump->setSwapMode(false); // the current mode: nothing happens
  queue->runAll();
  EXPECT_EQ(pump->swapTransitionState(clock.nowNanoseconds()), (SwapFrameState{false, 0}));

  OverlayTransform slideCorner{{0.2f, -0.1f}, 0.4f, 1.0f};
  driver->setTransformTarget(slideCorner, 0.0);
  pump->setSwapMode(true);
  queue->runAll();
  EXPECT_EQ(target(), swapCameraCornerDefault);

  OverlayTransform movedCamera{{-0.1f, -0.2f}, 0.3f, 1.0f};
  driver->setTransformTarget(movedCamera, 0.0); // the slide moved while swapped
  pump->setSwapMode(false);
  queue->runAll();
  EXPECT_EQ(target(), slideCorner);
  pump->setSwapMode(true);
  queue->runAll();
  EXPECT_EQ(target(), movedCamera);
}

TEST_F(PumpTest, ASecondToggleWithinTheTransitionRestartsItFromTheArrangementEntered) {
  start();
  const int64_t t0 = clock.nowNanoseconds();
  pump->setSwapMode(true);
  queue->runAll();
  clock.advanceNanoseconds(50 * ms); // before the first midpoint
  pump->setSwapMode(false);
  queue->runAll();
  const int64_t t1 = clock.nowNanoseconds();
  EXPECT_EQ(pump->swapTransitionState(t1), (SwapFrameState{true, 0}));
  SwapFrameState mid = pump->swapTransitionState(t1 + 45 * ms);
  EXPECT_TRUE(mid.swapped);
  EXPECT_NEAR(mid.darken, 0.5f, 1e-6);
  SwapFrameState after = pump->swapTransitionState(t1 + 90 * ms);
  EXPECT_FALSE(after.swapped);
  EXPECT_NEAR(after.darken, 1.0f, 1e-6);
  EXPECT_EQ(pump->swapTransitionState(t0 + 1000 * ms), (SwapFrameState{false, 0}));
}

} // namespace
} // namespace lanternfly::test
