#include "shared/Tracking/HandPoseFeed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/vision/ScriptedDetectors.h"
#include "shared/Tracking/TrackingTelemetry.h"
#include "shared/Compositor/BoxHalving.h"
#include "shared/Tracking/VisionDownsampler.h"
#include "shared/Tracking/tests/StepQueue.h"

using namespace lanternfly;
using platform::DetectedHand;
using platform::ImageSize;

namespace {

// Takes `cost` of the fake clock's time per detection.
class TimedDetector final : public platform::HandPoseDetector {
public:
  TimedDetector(platform::FakeClock& clock, int64_t cost) : clock_(clock), cost_(cost) {}
  std::vector<DetectedHand> detect(const platform::PixelBuffer& image, int maxHands, double frameSeconds) override {
    clock_.advanceNanoseconds(cost_);
    lastImage.assign(image.data(), image.data() + image.stride() * static_cast<size_t>(image.height()));
    return script.detect(image, maxHands, frameSeconds);
  }
  PassedOver passesOver() const override { return script.passesOver(); }
  platform::ScriptedHandPoseDetector script;
  std::vector<uint8_t> lastImage; // the bytes of the last image detected in

private:
  platform::FakeClock& clock_;
  int64_t cost_;
};

DetectedHand hand(DetectedHand::Handedness handedness, float palmScore, float x, float y, float presence = 0.9f) {
  DetectedHand result;
  result.handedness = handedness;
  result.palmScore = palmScore;
  result.presence = presence;
  for (size_t i = 0; i < result.joints.size(); ++i) {
    result.joints[i] = {x + 0.01f * static_cast<float>(i), y};
  }
  return result;
}

class HandPoseFeedTest : public testing::Test {
protected:
  HandPoseFeedTest() {
    feed->setPoseCallback([this](const std::vector<HandPose>& poses) { deliveries.push_back(poses); });
    feed->setTelemetry(telemetry);
    state->runAll();
  }

  // Starts the feed and finishes its warm-up.
  void startWarm() {
    feed->start();
    state->runAll();
    vision->runAll();
    state->runAll();
    ASSERT_FALSE(feed->isPrewarming());
  }
  void frame(int width = 1920, int height = 1080, int64_t pts = 0) {
    feed->process(std::make_shared<platform::PixelBuffer>(width, height), platform::MediaTime::make(pts, 30));
    state->runAll();
  }

  platform::FakeClock clock{5'000'000'000};
  std::shared_ptr<test::StepQueue> state = std::make_shared<test::StepQueue>();
  std::shared_ptr<test::StepQueue> vision = std::make_shared<test::StepQueue>();
  std::shared_ptr<TimedDetector> detector = std::make_shared<TimedDetector>(clock, 30'000'000);
  std::shared_ptr<TrackingTelemetry> telemetry = std::make_shared<TrackingTelemetry>(clock);
  std::unique_ptr<HandPoseFeed> feed =
      std::make_unique<HandPoseFeed>(HandPoseFeed::Environment{detector, state, vision, &clock});
  std::vector<std::vector<HandPose>> deliveries;
};

TEST_F(HandPoseFeedTest, FramesDuringWarmUpAndDetectionAreDroppedCountedAndReported) {
  frame(); // stopped: ignored, not counted
  EXPECT_EQ(vision->pending(), 0u);
  EXPECT_EQ(feed->droppedFrames(), 0u);

  feed->start();
  state->runAll();
  EXPECT_TRUE(feed->isPrewarming());
  frame();
  frame();
  EXPECT_EQ(feed->droppedFrames(), 2u);
  EXPECT_EQ(vision->pending(), 1u); // the warm-up only
  vision->runAll();
  state->runAll();
  EXPECT_FALSE(feed->isPrewarming());
  EXPECT_EQ(detector->script.calls(), (std::vector<ImageSize>{{960, 540}}));

  frame(); // analysed
  frame(); // dropped while it runs
  EXPECT_EQ(feed->droppedFrames(), 3u);
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_TRUE(deliveries[0].empty()); // no hands: still delivered, and the next frame runs
  frame();
  EXPECT_EQ(vision->pending(), 1u);

  clock.advanceSeconds(2.0); // close the telemetry's drop window
  EXPECT_GT(telemetry->readout().dropsPerSecond, 0.0);
}

// Frames the detector would not look at cost the camera thread no scale and
// the feed no queue hop, are not drops and deliver nothing; every other
// frame is taken as before. The span is the one the last warm-up or
// detection left.
TEST_F(HandPoseFeedTest, FramesTheDetectorWouldPassOverAreNeitherScaledNorQueued) {
  detector->script.setPassedOver({1.0, 0.09});
  startWarm();
  struct Case {
    const char* what;
    platform::MediaTime pts;
    bool taken;
  };
  const Case cases[] = {
      {"the searched frame's time again", platform::MediaTime::make(30, 30), false},
      {"two frames later", platform::MediaTime::make(32, 30), false},
      {"the next search due", platform::MediaTime::make(33, 30), true},
      {"time went back", platform::MediaTime::make(15, 30), true},
      {"no time", platform::MediaTime::invalid(), true},
  };
  for (const Case& c : cases) {
    const uint64_t dropped = feed->droppedFrames();
    const size_t delivered = deliveries.size();
    feed->process(std::make_shared<platform::PixelBuffer>(1920, 1080), c.pts);
    EXPECT_EQ(state->pending(), c.taken ? 1u : 0u) << c.what;
    state->runAll();
    EXPECT_EQ(vision->pending(), c.taken ? 1u : 0u) << c.what;
    vision->runAll();
    state->runAll();
    EXPECT_EQ(deliveries.size(), delivered + (c.taken ? 1 : 0)) << c.what;
    EXPECT_EQ(feed->droppedFrames(), dropped) << c.what;
  }
  EXPECT_EQ(detector->script.calls().size(), 4u); // the warm-up and three frames

  // The detector finds a hand to follow: from that detection on, every
  // frame, those of the span it named before too.
  detector->script.setPassedOver({});
  frame(1920, 1080, 15);
  vision->runAll();
  state->runAll();
  frame(1920, 1080, 31);
  EXPECT_EQ(vision->pending(), 1u);
}

TEST_F(HandPoseFeedTest, DetectionsBecomeUprightPosesOfTheTwoBestRealHands) {
  startWarm();
  clock.setNanoseconds(9'000'000'000);
  // The best palm is one the landmark model rejects (a phantom): never
  // delivered, and it does not take the place of a real hand.
  detector->script.push({hand(DetectedHand::Handedness::left, 0.6f, 0.1f, 0.25f),
                         hand(DetectedHand::Handedness::right, 0.95f, 0.3f, 0.3f, 0.001f),
                         hand(DetectedHand::Handedness::right, 0.9f, 0.5f, 0.75f, 0.5f),
                         hand(DetectedHand::Handedness::left, 0.92f, 0.3f, 0.3f, 0.49f),
                         hand(DetectedHand::Handedness::unknown, 0.3f, 0.7f, 0.5f)});
  frame(1920, 1080, 42);
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 1u);
  const std::vector<HandPose>& poses = deliveries[0];
  ASSERT_EQ(poses.size(), 2u);
  // Best palm first, each the hand the detector named (the presenter's own:
  // the frames are not mirrored).
  EXPECT_EQ(poses[0].chirality, HandPose::Chirality::right);
  EXPECT_EQ(poses[1].chirality, HandPose::Chirality::left);
  const HandPose::Point* wrist = poses[0].landmarks.find(HandLandmark::wrist);
  ASSERT_NE(wrist, nullptr);
  EXPECT_EQ(*wrist, (HandPose::Point{0.5f, 0.25f, 0.5f})); // y up, presence as confidence
  EXPECT_FLOAT_EQ(poses[1].landmarks.find(HandLandmark::pinkyTip)->x, 0.3f);
  EXPECT_EQ(poses[0].landmarks.size(), 21);
  EXPECT_FLOAT_EQ(poses[0].averageConfidence, 0.5f);
  for (const HandPose& pose : poses) {
    EXPECT_EQ(pose.pts, platform::MediaTime::make(42, 30));
    EXPECT_EQ(pose.arrivedAtUptimeNanos, 9'000'000'000u);
    EXPECT_EQ(pose.detectionDurationNanos, 30'000'000u);
  }
  auto readout = telemetry->readout();
  EXPECT_EQ(readout.detectionMs, 30.0);
}

TEST_F(HandPoseFeedTest, AFailedDetectionDeliversNothingFoundAndRecordsNoTiming) {
  startWarm();
  detector->script.pushFailure("model broke");
  frame();
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_TRUE(deliveries[0].empty());
  EXPECT_FALSE(telemetry->readout().detectionMs.has_value());
  detector->script.push({hand(DetectedHand::Handedness::left, 0.9f, 0.2f, 0.2f)});
  frame();
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].size(), 1u);
}

TEST_F(HandPoseFeedTest, StopAndStartDuringARequestNeverLetTwoRunAndOnlyTheNewestWarmUpEndsWarming) {
  startWarm();
  frame(); // request A queued
  feed->stop();
  feed->start(); // warm-up 2 queued behind A
  state->runAll();
  EXPECT_TRUE(feed->isPrewarming());

  vision->runOne(); // A finishes and is delivered (after stop(): still delivered)
  state->runAll();
  EXPECT_EQ(deliveries.size(), 1u);
  frame(); // warm-up 2 is still pending: dropped, no second job
  EXPECT_EQ(vision->pending(), 1u);
  EXPECT_TRUE(feed->isPrewarming());

  feed->stop();
  feed->start(); // warm-up 3 behind warm-up 2
  state->runAll();
  vision->runOne(); // warm-up 2 ends: an older warm-up does not end warming
  state->runAll();
  EXPECT_TRUE(feed->isPrewarming());
  vision->runOne();
  state->runAll();
  EXPECT_FALSE(feed->isPrewarming());
  frame();
  EXPECT_EQ(vision->pending(), 1u);
}

TEST_F(HandPoseFeedTest, AfterStopTheRunningRequestDeliversAndLaterFramesAreIgnored) {
  startWarm();
  frame();
  feed->stop();
  state->runAll();
  vision->runAll();
  state->runAll();
  EXPECT_EQ(deliveries.size(), 1u);
  frame();
  EXPECT_EQ(vision->pending(), 0u);
  EXPECT_EQ(feed->droppedFrames(), 0u);
}

platform::PixelBufferRef noiseFrame(int width, int height, uint32_t seed) {
  auto frame = std::make_shared<platform::PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->row(y);
    for (int i = 0; i < 4 * width; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(seed >> 24);
    }
  }
  return frame;
}

// A frame taken for later is the feed's frame until it is handed over: the
// detector then sees the half it is handed, the same bytes as the frame
// scaled on the delivery thread, and frames meanwhile are dropped as while
// a detection runs. One never handed counts as dropped and frees the feed
// for the next frame.
TEST_F(HandPoseFeedTest, AFrameTakenForLaterIsAnalysedFromTheHalfItIsHanded) {
  startWarm();
  const platform::PixelBufferRef camera = noiseFrame(1920, 1080, 7);
  platform::PixelBuffer half(960, 540);
  ASSERT_TRUE(halveBgra(*camera, half));

  std::unique_ptr<HandPoseFeedPort::LaterFrame> later = feed->takeLater(camera, platform::MediaTime::make(1, 30));
  ASSERT_TRUE(later);
  frame(); // the feed is busy with the frame taken
  EXPECT_EQ(feed->droppedFrames(), 1u);
  EXPECT_EQ(vision->pending(), 0u);
  later->hand(*camera, &half);
  state->runAll();
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 1u);
  const std::vector<uint8_t> fromHalf = detector->lastImage;

  feed->process(camera, platform::MediaTime::make(2, 30));
  state->runAll();
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_TRUE(fromHalf == detector->lastImage);
  EXPECT_EQ(fromHalf.size(), 4u * 960 * 540);

  later = feed->takeLater(camera, platform::MediaTime::make(3, 30));
  ASSERT_TRUE(later);
  later.reset();
  state->runAll();
  EXPECT_EQ(feed->droppedFrames(), 2u);
  EXPECT_EQ(vision->pending(), 0u);
  frame();
  EXPECT_EQ(vision->pending(), 1u);
}

TEST_F(HandPoseFeedTest, FramesAreScaledToALongSideOf960WithThePoolRebuiltOnASizeChange) {
  startWarm();
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1920, 1080}, std::pair{640, 480}}) {
    frame(w, h);
    vision->runAll();
    state->runAll();
  }
  EXPECT_EQ(detector->script.calls(),
            (std::vector<ImageSize>{{960, 540}, {960, 540}, {960, 540}, {640, 480}}));
}

// Detection lags the camera by several frames on a busy machine: neither the
// queued frame nor the one being detected may be the camera's own buffer,
// which goes back to the camera's small pool as soon as process() returns,
// whether the frame is taken, dropped while busy or ignored while stopped.
TEST(HandPoseFeedFrames, TheCameraFrameIsFreeOnceProcessReturns) {
  platform::FakeClock clock{5'000'000'000};
  auto state = std::make_shared<test::StepQueue>();
  auto vision = std::make_shared<test::StepQueue>();
  auto detector = std::make_shared<platform::ScriptedHandPoseDetector>();
  HandPoseFeed feed(HandPoseFeed::Environment{detector, state, vision, &clock});
  auto offer = [&](int w, int h) {
    auto camera = std::make_shared<platform::PixelBuffer>(w, h);
    std::weak_ptr<platform::PixelBuffer> watch = camera;
    feed.process(camera, platform::MediaTime::make(0, 30));
    camera.reset(); // the camera's own reference: nothing else may be left
    return watch.expired();
  };
  EXPECT_TRUE(offer(1920, 1080)) << "stopped";
  feed.start();
  state->runAll();
  EXPECT_TRUE(offer(1920, 1080)) << "warming up";
  vision->runAll();
  state->runAll();
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{640, 480}}) {
    EXPECT_TRUE(offer(w, h)) << "taken";
    EXPECT_TRUE(offer(w, h)) << "dropped while the first waits";
    state->runAll();
    EXPECT_TRUE(offer(w, h)) << "dropped while detecting";
    state->runAll();
    vision->runAll();
    state->runAll();
  }
  // The warm-up's blank picture, then each taken frame scaled down.
  EXPECT_EQ(detector->calls(), (std::vector<ImageSize>{{960, 540}, {960, 540}, {640, 480}}));
  EXPECT_EQ(feed.droppedFrames(), 5u);
}

TEST_F(HandPoseFeedTest, WithoutTelemetryDetectionWorksTheSame) {
  feed->setTelemetry(nullptr);
  startWarm();
  detector->script.push({hand(DetectedHand::Handedness::left, 0.9f, 0.2f, 0.2f)});
  frame();
  frame();
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].size(), 1u);
  EXPECT_EQ(telemetry->readout(), TrackingTelemetry::Readout{});
}

TEST_F(HandPoseFeedTest, WorkQueuedForAReleasedFeedDoesNothing) {
  startWarm();
  frame();
  feed.reset();
  vision->runAll();
  state->runAll();
  EXPECT_TRUE(deliveries.empty());
}

// On the feed's own threads, with detections ending while the camera thread
// gives frames: no frame the detector named as passed over reaches it.
// The frame pump takes frames for later on the delivery thread and hands
// them on its own (or, when it fell behind, the delivery thread hands them):
// each frame handed reaches the detector at most once, one never handed
// never does, and the feed keeps taking frames either way.
TEST(HandPoseFeedThreads, FramesTakenForLaterAndHandedOnAnotherThreadReachTheDetector) {
  class Recording final : public platform::HandPoseDetector {
  public:
    std::vector<DetectedHand> detect(const platform::PixelBuffer&, int, double frameSeconds) override {
      std::lock_guard hold(lock);
      seen.push_back(frameSeconds);
      return {};
    }
    std::mutex lock;
    std::vector<double> seen;
  };
  auto detector = std::make_shared<Recording>();
  std::vector<double> handed, unhanded;
  {
    HandPoseFeed feed(HandPoseFeed::Environment{detector});
    feed.start();
    while (feed.isPrewarming()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto camera = std::make_shared<platform::PixelBuffer>(1920, 1080);
    camera->fill(10, 20, 30, 255);
    auto half = std::make_shared<platform::PixelBuffer>(960, 540);
    half->fill(10, 20, 30, 255);
    // Until each way has come round a few times (a sanitizer build on a
    // loaded machine may drop many frames while its queues catch up).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int taken = 0;
    for (int64_t i = 0; taken < 9 && std::chrono::steady_clock::now() < deadline; ++i) {
      const platform::MediaTime pts = platform::MediaTime::make(i, 30);
      std::shared_ptr<HandPoseFeedPort::LaterFrame> later = feed.takeLater(camera, pts);
      if (later) {
        switch (taken++ % 3) {
        case 0: // the pump hands the half it made
          handed.push_back(pts.seconds());
          std::async(std::launch::async, [later, camera, half] { later->hand(*camera, half.get()); }).wait();
          break;
        case 1: // the pump fell behind: handed on the delivery thread
          handed.push_back(pts.seconds());
          later->hand(*camera, nullptr);
          break;
        default: // dropped unhanded
          unhanded.push_back(pts.seconds());
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } // drained and joined
  std::lock_guard hold(detector->lock);
  ASSERT_GE(detector->seen.size(), 2u); // the warm-up and at least one frame
  for (size_t i = 1; i < detector->seen.size(); ++i) {
    const double at = detector->seen[i];
    EXPECT_EQ(std::count(handed.begin(), handed.end(), at), 1) << "frame at " << at;
    EXPECT_EQ(std::count(detector->seen.begin(), detector->seen.end(), at), 1) << "frame at " << at;
  }
  EXPECT_GE(unhanded.size(), 3u);
}

TEST(HandPoseFeedThreads, FramesPassedOverNeverReachTheDetector) {
  class SecondOnly final : public platform::HandPoseDetector {
  public:
    std::vector<DetectedHand> detect(const platform::PixelBuffer&, int, double frameSeconds) override {
      std::lock_guard hold(lock);
      seen.push_back(frameSeconds);
      return {};
    }
    PassedOver passesOver() const override { return {0.0, 1.0}; }
    std::mutex lock;
    std::vector<double> seen;
  };
  auto detector = std::make_shared<SecondOnly>();
  {
    HandPoseFeed feed(HandPoseFeed::Environment{detector});
    feed.start();
    while (feed.isPrewarming()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto frame = std::make_shared<platform::PixelBuffer>(1920, 1080);
    // Frames the feed is still busy for are dropped, so frames of the second
    // second come until one reached the detector (a sanitizer build on a
    // loaded machine may spend the first second's worth on setting up).
    const auto seenFrames = [&detector] {
      std::lock_guard hold(detector->lock);
      return detector->seen.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int64_t i = 0; i < 60 || (seenFrames() < 2 && std::chrono::steady_clock::now() < deadline); ++i) {
      feed.process(frame, platform::MediaTime::make(i, 30));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } // drained and joined
  std::lock_guard hold(detector->lock);
  ASSERT_GE(detector->seen.size(), 2u); // the warm-up and frames of the second second
  EXPECT_TRUE(std::isnan(detector->seen.front()));
  for (size_t i = 1; i < detector->seen.size(); ++i) {
    EXPECT_GE(detector->seen[i], 1.0);
  }
}

// The application's feed detects on a thread of its own at a lower
// priority, from its first detection (the warm-up) on.
TEST(HandPoseFeedPriority, DetectionRunsAtTheVisionThreadsNiceValue) {
  class NiceRecorder final : public platform::HandPoseDetector {
  public:
    std::vector<DetectedHand> detect(const platform::PixelBuffer&, int, double) override {
      errno = 0;
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
      seen.set_value(nice);
      return {};
    }
    std::promise<int> seen;
  };
  auto detector = std::make_shared<NiceRecorder>();
  std::future<int> seen = detector->seen.get_future();
  errno = 0;
  const int callers = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  const int wanted = std::min(callers + 4, 19);
  HandPoseFeed::Environment environment;
  environment.detector = detector;
  environment.lowerVisionThreadBy = 4;
  HandPoseFeed feed(std::move(environment));
  feed.start();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(seen.get(), wanted);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), callers);
}

TEST(VisionDownsampler, TargetSizes) {
  struct Case {
    int w, h;
    VisionDownsampler::Size expected;
  };
  for (Case c : {Case{1920, 1080, {480, 270}}, Case{640, 480, {480, 360}}, Case{3, 1000, {2, 480}},
                 Case{1080, 1920, {270, 480}}, Case{1000, 1000, {480, 480}}, Case{320, 240, {480, 360}},
                 Case{1366, 768, {480, 270}}}) {
    EXPECT_EQ(VisionDownsampler::targetSize(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
  // The face feed's: a long side of 960, never enlarged (a smaller frame is
  // copied at its own size, odd sides made even).
  for (Case c : {Case{1920, 1080, {960, 540}}, Case{1280, 720, {960, 540}}, Case{1080, 1920, {540, 960}},
                 Case{640, 480, {640, 480}}, Case{961, 541, {960, 540}}, Case{641, 361, {640, 360}}}) {
    EXPECT_EQ(VisionDownsampler::targetSize(c.w, c.h, 960, false), c.expected) << c.w << "x" << c.h;
  }
}

TEST(VisionDownsampler, ScalesThePictureAndReusesThePoolUntilTheSizeChanges) {
  VisionDownsampler downsampler;
  platform::PixelBuffer source(1920, 1080);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = source.row(y) + 4 * x;
      bool left = x < 960;
      p[0] = left ? 255 : 0;
      p[1] = y < 540 ? 200 : 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  }
  platform::PixelBufferRef scaled = downsampler.scale(source);
  ASSERT_TRUE(scaled);
  ASSERT_EQ(scaled->width(), 480);
  ASSERT_EQ(scaled->height(), 270);
  const uint8_t* topLeft = scaled->row(10) + 4 * 10;
  const uint8_t* bottomRight = scaled->row(260) + 4 * 470;
  EXPECT_EQ((std::vector<int>{topLeft[0], topLeft[1], topLeft[2]}), (std::vector<int>{255, 200, 0}));
  EXPECT_EQ((std::vector<int>{bottomRight[0], bottomRight[1], bottomRight[2]}), (std::vector<int>{0, 0, 255}));
  scaled.reset();
  ASSERT_TRUE(downsampler.scale(source));
  EXPECT_EQ(downsampler.poolBuilds(), 1u);
  platform::PixelBuffer other(640, 480);
  ASSERT_TRUE(downsampler.scale(other));
  EXPECT_EQ(downsampler.poolBuilds(), 2u);
  EXPECT_EQ(downsampler.target(), (VisionDownsampler::Size{480, 360}));
}

} // namespace

// A camera exactly twice the analysed size is reduced to the 2x2 means
// whatever its rows hold, and a half made elsewhere is taken as it is only
// where it is exactly that; other sizes still come out at the analysed size.
TEST(VisionDownsampler, ACameraTwiceTheAnalysedSizeGivesTheMeanOfEachTwoByTwoBlock) {
  struct Case {
    int width, height, longSide;
  };
  // The usual camera; one whose analysed rows end in part of a vector step;
  // two that are not exactly twice the analysed size.
  for (auto [w, h, longSide] :
       {Case{1920, 1080, 960}, Case{1004, 564, 502}, Case{1934, 1090, 960}, Case{1280, 720, 960}}) {
    const platform::PixelBufferRef camera = noiseFrame(w, h, 12345);
    VisionDownsampler downsampler(longSide);
    platform::PixelBufferRef scaled = downsampler.scale(*camera);
    ASSERT_TRUE(scaled);
    const VisionDownsampler::Size target = downsampler.target();
    EXPECT_EQ(scaled->width(), target.width);
    EXPECT_EQ(scaled->height(), target.height);
    // A half of the wrong picture, handed with the camera: taken only at
    // exactly half the camera's size, and then as it is.
    platform::PixelBuffer half(w / 2, h / 2);
    half.fill(1, 2, 3, 4);
    platform::PixelBufferRef fromHalf = downsampler.scale(*camera, &half);
    ASSERT_TRUE(fromHalf);
    const bool exact = 2 * target.width == w && 2 * target.height == h;
    bool wholeRowFromHalf = true;
    for (int x = 0; x < target.width; ++x) {
      const uint8_t* p = fromHalf->row(target.height - 1) + 4 * x;
      wholeRowFromHalf = wholeRowFromHalf && p[0] == 1 && p[1] == 2 && p[2] == 3 && p[3] == 4;
    }
    EXPECT_EQ(wholeRowFromHalf, exact) << w << "x" << h;
    if (!exact) {
      continue;
    }
    for (int y = 0; y < scaled->height(); ++y) {
      const uint8_t* top = camera->row(2 * y);
      const uint8_t* bottom = camera->row(2 * y + 1);
      for (int x = 0; x < 4 * scaled->width(); ++x) {
        const int i = 8 * (x / 4) + x % 4;
        const int sum = top[i] + top[i + 4] + bottom[i] + bottom[i + 4];
        ASSERT_EQ(scaled->row(y)[x], (sum + 2) / 4) << w << "x" << h << " at byte " << x << " of row " << y;
      }
    }
  }
}
