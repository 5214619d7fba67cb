// The live path end to end on real threads: synthetic camera -> camera feed
// -> hand-pose feed (scripted detector) -> pinch recogniser on the feed's
// state queue.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialQueue.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/vision/ScriptedDetectors.h"
#include "shared/Camera/CameraFeed.h"
#include "shared/Tracking/HandPoseFeed.h"
#include "shared/Tracking/PinchRecognizer.h"
#include "shared/Tracking/tests/PoseBuilder.h"

using namespace lanternfly;

namespace {

// What a detector reports for a pose: y down, the same hand (the frames are
// not mirrored).
platform::DetectedHand asDetected(const HandPose& pose) {
  platform::DetectedHand hand;
  // Anything but left, unknown included, is reported as right.
  hand.handedness = pose.chirality == HandPose::Chirality::left ? platform::DetectedHand::Handedness::left
                                                                : platform::DetectedHand::Handedness::right;
  hand.presence = 0.9f;
  hand.palmScore = 0.9f;
  for (HandLandmark landmark : allHandLandmarks) {
    const HandPose::Point* p = pose.landmarks.find(landmark);
    // Needs a pose that has all its landmarks, as PoseBuilder gives unless without() was called.
    // Poses have y up, hence the flip.
    hand.joints[indexOf(landmark)] = {p->x, 1.0f - p->y};
  }
  return hand;
}

TEST(TrackingPipeline, SyntheticCameraFramesReachThePinchRecognizerThroughTheHandPoseFeed) {
  auto detector = std::make_shared<platform::ScriptedHandPoseDetector>();
  detector->push({}); // the warm-up
  // Ten closed frames, then ten open ones. Gaps of 0.005 and 0.2 are 0.05 and 2 times the hand
  // size, far from both thresholds, because the recogniser keeps its default filters here.
  for (int i = 0; i < 10; ++i) {
    detector->push({asDetected(test::PoseBuilder(HandPose::Chirality::left).pinch(0.005f))});
  }
  for (int i = 0; i < 10; ++i) {
    detector->push({asDetected(test::PoseBuilder(HandPose::Chirality::left).pinch(0.2f))});
  }

  // Guards kinds and arrivals, which the feed's queue writes and the test thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::string kinds;
  std::vector<uint64_t> arrivals;

  auto feed = std::make_shared<HandPoseFeed>(HandPoseFeed::Environment{detector});
  auto recognizer = std::make_shared<PinchRecognizer>();
  recognizer->setEventCallback([&](const PinchEvent& event) {
    std::lock_guard hold(mutex);
    kinds += event.kind == PinchEvent::Kind::began ? 'B' : event.kind == PinchEvent::Kind::changed ? 'C' : 'E';
    arrivals.push_back(event.arrivedAtUptimeNanos);
    changed.notify_all();
  });
  feed->setPoseCallback([recognizer](const std::vector<HandPose>& poses) { recognizer->process(poses); });

  platform::ManualExecutor main;
  auto camera = CameraFeed::create(std::make_shared<platform::SyntheticCameraBackend>(), main);
  camera->setFrameCallback([feed](const platform::PixelBufferRef& frame, platform::MediaTime pts) {
    feed->process(frame, pts);
  });
  feed->start();
  camera->start();
  {
    std::unique_lock hold(mutex);
    // The predicate also covers an E that arrived before the wait began.
    EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return kinds.find('E') != std::string::npos; }))
        << kinds;
  }
  camera->stop();
  // Lets work already on the session queue finish before the callback is taken away.
  camera->sessionQueue().sync([] {});
  // The callback holds a reference to the feed; unless it is dropped, the reset below would not
  // destroy the feed, and its queues could still touch the locals captured above.
  camera->setFrameCallback(nullptr);
  camera->sessionQueue().sync([] {});
  feed->stop();
  feed.reset(); // drains and joins the feed's queues

  std::lock_guard hold(mutex);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.front(), 'B');
  EXPECT_EQ(kinds.back(), 'E');
  // After the leading B, the first letter that is not C must be the last one: B, any number of C,
  // then E.
  EXPECT_EQ(kinds.find_first_not_of('C', 1), kinds.size() - 1) << kinds;
  // Strictly rising times also show that the pinch ended by a release, as a timeout would carry an
  // arrival of 0.
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GT(arrivals[i], arrivals[i - 1]) << "events follow the camera frames' order";
  }
}

} // namespace
