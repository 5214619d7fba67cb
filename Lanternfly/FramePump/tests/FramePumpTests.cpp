// The pump's lifecycle, frame path and sink binding, with the real compositor
// on a surfaceless context and a scripted virtual camera.

#include <algorithm>

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "platform/gl/tests/GlTestSupport.h"

namespace lanternfly::test {
namespace {

using namespace std::chrono_literals;
using lanternfly::testing::pixelAt;

TEST_F(PumpTest, CompositorFailureLeavesThePumpStoppedAndALaterStartRetries) {
  PumpLog log;
  compositorFailures = 1;
  start();
  EXPECT_FALSE(pump->isRunning());
  EXPECT_EQ(queue->pendingTimers(), 0u); // no timer without a compositor
  EXPECT_EQ(log.starting("FrameCompositor init failed; FramePump will not produce frames").size(), 1u);
  deliver(frame(10, 20, 30));
  EXPECT_EQ(stats().framesComposited, 0u);

  start();
  EXPECT_TRUE(pump->isRunning());
  EXPECT_GT(queue->pendingTimers(), 0u);
  EXPECT_EQ(log.starting("FramePump running; searching for Lanternfly sink stream").size(), 1u);
}

TEST_F(PumpTest, StartIsIdempotentStopIsHarmlessAndARestartMakesFreshCompositors) {
  pump->stop(); // never started
  queue->runAll();
  EXPECT_FALSE(pump->isRunning());

  start();
  const int made = compositorsMade;
  start();
  EXPECT_EQ(compositorsMade, made);
  EXPECT_EQ(camera->listenerInstalls, 1);

  pump->stop();
  queue->runAll();
  EXPECT_FALSE(pump->isRunning());
  EXPECT_FALSE(pump->isSinkBound());
  EXPECT_EQ(queue->pendingTimers(), 0u);

  start();
  EXPECT_TRUE(pump->isRunning());
  EXPECT_EQ(compositorsMade, 2 * made);
  EXPECT_EQ(camera->listenerInstalls, 1); // installed once, never removed
}

TEST_F(PumpTest, UnboundFramesAreCompositedAndOnlyTheFirstSeedsThePreview) {
  camera->deviceList.clear();
  start();
  deliver(frame(0, 0, 200));
  deliver(frame(0, 200, 0));
  EXPECT_EQ(stats().framesComposited, 2u);
  EXPECT_EQ(stats().previewsPublished, 1u);
  ASSERT_TRUE(preview->latest());
  EXPECT_TRUE(camera->sink->enqueued.empty());
  EXPECT_FALSE(pump->isSinkBound());
}

TEST_F(PumpTest, BindsAtOnceAndEnqueuesEveryFrameStampedWithTheHostClock) {
  int bound = 0;
  pump->onSinkBound = [&] { ++bound; };
  PumpLog log;
  start();
  EXPECT_TRUE(pump->isSinkBound());
  EXPECT_EQ(camera->copied.size(), 1u);
  EXPECT_EQ(camera->copied[0], std::make_pair(7u, 72u));
  EXPECT_EQ(log.starting("FramePump bound to sink stream device=7 stream=72").size(), 1u);
  EXPECT_EQ(bound, 0); // told on the main thread
  main->runAll();
  EXPECT_EQ(bound, 1);

  deliver(frame(1, 2, 3));
  clock.advanceNanoseconds(5'000'000);
  deliver(frame(1, 2, 3));
  ASSERT_EQ(camera->sink->enqueued.size(), 2u);
  EXPECT_EQ(camera->sink->enqueued[1].ptsNs - camera->sink->enqueued[0].ptsNs, 5'000'000);
  EXPECT_EQ(camera->sink->enqueued[0].durationNs, 1'000'000'000 / 30);
  // Bound: the discovery tick no longer enumerates.
  int enumerations = camera->enumerations;
  advance(1'000'000'000);
  EXPECT_EQ(camera->enumerations, enumerations);
}

// A sink that lends its own memory gets the frame made there (no copy on the
// way out) once the preview has a frame of its own, the same pixels as a
// frame handed over finished; its failures count as enqueue failures.
TEST_F(PumpTest, ASinkThatLendsMemoryGetsTheFrameMadeInIt) {
  camera->sink->lendWidth = testWidth;
  camera->sink->lendHeight = testHeight;
  PumpLog log;
  start();
  auto f = frame(40, 90, 160);
  deliver(f); // seeds the preview: made in the pump's own buffer
  EXPECT_EQ(camera->sink->framesMadeInPlace, 0u);
  deliver(f);
  deliver(f);
  ASSERT_EQ(camera->sink->enqueued.size(), 3u);
  EXPECT_EQ(camera->sink->framesMadeInPlace, 2u);
  const platform::PixelBuffer& handedOver = *camera->sink->enqueued[0].image;
  for (size_t i = 1; i < 3; ++i) {
    const platform::PixelBuffer& madeInPlace = *camera->sink->enqueued[i].image;
    for (int y = 0; y < testHeight; ++y) {
      ASSERT_EQ(std::memcmp(madeInPlace.row(y), handedOver.row(y), testWidth * 4), 0) << "frame " << i << " row " << y;
    }
  }
  EXPECT_EQ(camera->sink->enqueued[2].ptsNs, clock.nowNanoseconds());
  EXPECT_EQ(camera->sink->enqueued[2].durationNs, 1'000'000'000 / 30);

  camera->sink->enqueueResults.assign(1, 4);
  deliver(f);
  EXPECT_EQ(log.starting("sink enqueue failed: 4").size(), 1u);
  EXPECT_EQ(stats().enqueueFailures, 1u);
  EXPECT_EQ(stats().samplesEnqueued, 3u);
  deliver(f);
  EXPECT_EQ(camera->sink->framesMadeInPlace, 3u);
}

TEST_F(PumpTest, FourteenFailuresThenASuccessKeepTheBindingFifteenDropItOnce) {
  int lost = 0;
  pump->onSinkLost = [&] { ++lost; };
  PumpLog log;
  start();
  auto f = frame(9, 9, 9);
  camera->sink->enqueueResults.assign(14, 4);
  for (int i = 0; i < 15; ++i) {
    deliver(f);
  }
  EXPECT_TRUE(pump->isSinkBound());
  EXPECT_EQ(camera->sink->enqueued.size(), 1u);
  EXPECT_EQ(log.starting("sink enqueue failed: 4").size(), 14u);

  camera->sink->enqueueResults.assign(16, 4);
  for (int i = 0; i < 15; ++i) {
    deliver(f);
  }
  EXPECT_FALSE(pump->isSinkBound());
  EXPECT_EQ(log.starting("invalidating sink binding: repeated enqueue failures").size(), 1u);
  EXPECT_EQ(camera->sink->stops, 1);
  main->runAll();
  EXPECT_EQ(lost, 1);
  // Unbound now: the next frame is composited but not enqueued or counted.
  deliver(f);
  EXPECT_EQ(stats().enqueueFailures, 29u);
  // The next discovery tick binds again.
  advance(FramePump::discoveryInterval.count());
  EXPECT_TRUE(pump->isSinkBound());
}

TEST_F(PumpTest, AFullSinkIsWaitedForThenDropsBeforeCompositingAndOneFullForTwoSecondsIsDropped) {
  int lost = 0;
  pump->onSinkLost = [&] { ++lost; };
  start();
  // The daemon gives a slot back while the frame waits: nothing is lost.
  camera->sink->full = true;
  camera->sink->roomComesDuringWait = true;
  deliver(frame(1, 1, 1));
  EXPECT_EQ(camera->sink->waitsForRoom, std::vector<int>{FramePump::sinkRoomWaitMs});
  EXPECT_EQ(stats().framesComposited, 1u);
  EXPECT_EQ(stats().samplesEnqueued, 1u);
  EXPECT_EQ(stats().sinkFullDrops, 0u);

  // No slot comes back within the wait: the frame is lost, counted and logged.
  camera->sink->roomComesDuringWait = false;
  camera->sink->full = true;
  {
    PumpLog log;
    deliver(frame(1, 1, 1));
    EXPECT_EQ(log.starting("lost 1 frames: the virtual camera's sink had no free slot").size(), 1u);
  }
  EXPECT_EQ(stats().framesComposited, 1u);
  EXPECT_EQ(stats().cameraFrames, 2u); // still the latest live frame
  EXPECT_EQ(stats().sinkFullDrops, 1u);

  PumpLog log;
  clock.advanceNanoseconds(FramePump::sinkFullInvalidateAfterNanos);
  deliver(frame(1, 1, 1));
  EXPECT_EQ(stats().sinkInvalidations, 0u); // exactly 2 s is not yet too long
  clock.advanceNanoseconds(1);
  deliver(frame(1, 1, 1));
  EXPECT_EQ(stats().sinkInvalidations, 1u);
  EXPECT_EQ(log.starting("invalidating sink binding: sink stayed full").size(), 1u);
  main->runAll();
  EXPECT_EQ(lost, 1);
}

TEST_F(PumpTest, ADeviceListChangeWhileBoundLosesTheBindingAndRebindsWithinOneTick) {
  std::vector<std::string> events;
  pump->onSinkBound = [&] { events.push_back("bound"); };
  pump->onSinkLost = [&] { events.push_back("lost"); };
  PumpLog log;
  start();
  ASSERT_TRUE(camera->listener);
  camera->listener(); // an unrelated camera plugged in
  queue->runAll();
  EXPECT_FALSE(pump->isSinkBound());
  EXPECT_EQ(log.starting("virtual camera device list changed; tearing down sink binding and rediscovering").size(), 1u);
  EXPECT_EQ(log.starting("invalidating sink binding: device list changed").size(), 1u);
  advance(FramePump::discoveryInterval.count());
  EXPECT_TRUE(pump->isSinkBound());
  main->runAll();
  EXPECT_EQ(events, (std::vector<std::string>{"bound", "lost", "bound"}));

  // A daemon that hung up is noticed by the tick, like a list change.
  camera->sink->hungUp = true;
  advance(FramePump::discoveryInterval.count());
  EXPECT_EQ(log.starting("invalidating sink binding: device list changed").size(), 2u);
}

TEST_F(PumpTest, StoppingWhileBoundStopsTheStreamAndTellsNeitherCallback) {
  int told = 0;
  pump->onSinkBound = [&] { ++told; };
  pump->onSinkLost = [&] { ++told; };
  start();
  main->runAll();
  told = 0;
  pump->stop();
  queue->runAll();
  main->runAll();
  EXPECT_EQ(told, 0);
  EXPECT_EQ(camera->sink->stops, 1);
  EXPECT_FALSE(pump->isSinkBound());
}

TEST_F(PumpTest, StartFailuresAreLoggedEveryTickWithoutBinding) {
  int bound = 0;
  pump->onSinkBound = [&] { ++bound; };
  camera->sink->startStatus = 3;
  PumpLog log;
  start();
  advance(3 * FramePump::discoveryInterval.count());
  main->runAll();
  EXPECT_EQ(log.starting("starting the sink stream failed: 3").size(), 4u);
  EXPECT_FALSE(pump->isSinkBound());
  EXPECT_EQ(bound, 0);
}

TEST_F(PumpTest, ABurstOfFramesBehindTheQueueCompositesOneAndCountsTheRestDropped) {
  camera->deviceList.clear();
  start();
  PumpLog log;
  std::weak_ptr<platform::PixelBuffer> firstFrame;
  for (int i = 0; i < 100; ++i) {
    auto f = frame(static_cast<uint8_t>(i), 0, 0);
    if (i == 0) {
      firstFrame = f;
    }
    pump->onCameraFrame(f, platform::MediaTime());
  }
  // Only the newest frame is held while the queue is busy.
  EXPECT_TRUE(firstFrame.expired());
  queue->runAll();
  EXPECT_EQ(stats().framesComposited, 1u);
  EXPECT_EQ(stats().cameraFramesDropped, 99u);
  EXPECT_EQ(log.starting("dropped 99 camera frames behind the compositor").size(), 1u);
  // The drop line is rate-limited.
  pump->onCameraFrame(frame(1, 1, 1), platform::MediaTime());
  pump->onCameraFrame(frame(1, 1, 1), platform::MediaTime());
  queue->runAll();
  EXPECT_EQ(stats().cameraFramesDropped, 100u);
  EXPECT_EQ(log.starting("dropped ").size(), 1u);
}

// Left half red, right half blue; the probe at the bottom left shows which
// side the composite put there.
bool leftIsRed(const platform::PixelBuffer& out) {
  auto p = pixelAt(out, 1, out.height() - 2);
  return p.r > 150 && p.b < 100;
}

TEST_F(PumpTest, TheVirtualCameraFollowsTheMirrorOnlyWithCameraLockedInkThePreviewAlways) {
  struct Case {
    bool cameraLockedInk;
    bool mirrorPreview;
    bool sinkMirrored;
  };
  const Case cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  start();
  auto split = std::make_shared<platform::PixelBuffer>(testWidth, testHeight);
  for (int y = 0; y < testHeight; ++y) {
    for (int x = 0; x < testWidth; ++x) {
      uint8_t* p = split->row(y) + 4 * x;
      bool left = x < testWidth / 2;
      p[0] = left ? 0 : 255, p[1] = 0, p[2] = left ? 255 : 0, p[3] = 255;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ink " << c.cameraLockedInk << " mirror " << c.mirrorPreview);
    pump->setHasCameraLockedInk(c.cameraLockedInk);
    pump->setMirrorPreview(c.mirrorPreview);
    camera->sink->enqueued.clear();
    deliver(split);
    ASSERT_EQ(camera->sink->enqueued.size(), 1u);
    EXPECT_EQ(leftIsRed(*camera->sink->enqueued[0].image), !c.sinkMirrored);
    advance(FramePump::previewTickFirstDelay.count()); // at least one preview tick
    ASSERT_TRUE(preview->latest());
    EXPECT_EQ(leftIsRed(*preview->latest()), !c.mirrorPreview);
  }
}

TEST_F(PumpTest, ThePinchIndicatorEasesInAndOutAndSettlesExactly) {
  start();
  auto f = frame(5, 5, 5);
  pump->pinchController().handle(PinchEvent::began({0.5f, 0.5f}, platform::MediaTime(), 1));
  ASSERT_TRUE(pump->pinchController().isSessionActive());
  std::vector<float> seen;
  for (int i = 0; i < 40; ++i) {
    deliver(f);
    seen.push_back(pump->compositor()->inputs().pinchIndicator().opacity);
  }
  EXPECT_FLOAT_EQ(seen[0], 0.22f);
  EXPECT_NEAR(seen[1], 0.3916f, 1e-6);
  EXPECT_NEAR(seen[2], 0.525448f, 1e-5);
  EXPECT_EQ(seen.back(), 1.0f);
  auto firstOne = std::find(seen.begin(), seen.end(), 1.0f);
  ASSERT_NE(firstOne, seen.end());
  EXPECT_LT(*(firstOne - 1), 1.0f); // reached once, then held
  EXPECT_TRUE(std::all_of(firstOne, seen.end(), [](float v) { return v == 1.0f; }));

  pump->pinchController().handle(PinchEvent::ended(platform::MediaTime(), 2));
  for (int i = 0; i < 40; ++i) {
    deliver(f);
  }
  EXPECT_EQ(pump->compositor()->inputs().pinchIndicator().opacity, 0.0f);
}

} // namespace
} // namespace lanternfly::test
