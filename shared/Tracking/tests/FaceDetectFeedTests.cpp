#include "shared/Tracking/FaceDetectFeed.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vision/ScriptedDetectors.h"
#include "shared/Tracking/tests/StepQueue.h"

using namespace lanternfly;
using platform::DetectedFace;

namespace {

class FaceDetectFeedTest : public testing::Test {
protected:
  static constexpr int stride = static_cast<int>(FaceDetectFeed::frameStride);
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      feed->process(std::make_shared<platform::PixelBuffer>(64, 36), platform::MediaTime::zero());
    }
    state->runAll();
  }
  void finishDetections() {
    vision->runAll();
    state->runAll();
  }
  void start() {
    feed->start();
    state->runAll();
  }

  std::shared_ptr<test::StepQueue> state = std::make_shared<test::StepQueue>();
  std::shared_ptr<test::StepQueue> vision = std::make_shared<test::StepQueue>();
  std::shared_ptr<platform::ScriptedFaceDetector> detector = std::make_shared<platform::ScriptedFaceDetector>();
  std::unique_ptr<FaceDetectFeed> feed =
      std::make_unique<FaceDetectFeed>(FaceDetectFeed::Environment{detector, state, vision});
};

TEST_F(FaceDetectFeedTest, EveryStrideThFrameIsAnalysedAndABusyOneWaitsForTheNext) {
  frames(stride); // not started
  EXPECT_EQ(vision->pending(), 0u);
  start();
  frames(stride - 1);
  EXPECT_EQ(vision->pending(), 0u);
  EXPECT_FALSE(feed->latestFace().has_value());
  frames(1);
  EXPECT_EQ(vision->pending(), 1u);
  frames(stride); // the second arrives while the first is still analysed: skipped
  EXPECT_EQ(vision->pending(), 1u);
  finishDetections();
  frames(stride - 1);
  EXPECT_EQ(vision->pending(), 0u);
  frames(1); // the third
  EXPECT_EQ(vision->pending(), 1u);
  EXPECT_EQ(detector->calls().size(), 1u);
}

TEST_F(FaceDetectFeedTest, PublishesTheLargestFaceBottomUpAndClearsOnNoFaceOrFailure) {
  start();
  struct Case {
    const char* what;
    std::vector<DetectedFace> faces;
    bool fails;
    std::optional<FaceRect> expected;
  };
  const Case cases[] = {
      {"largest wins", {{0.1f, 0.1f, 0.1f, 0.1f}, {0.5f, 0.2f, 0.25f, 0.5f}, {0.0f, 0.0f, 0.2f, 0.2f}}, false,
       FaceRect{0.5, 0.3, 0.25, 0.5}},
      {"a tie keeps the first", {{0.1f, 0.5f, 0.25f, 0.25f}, {0.6f, 0.5f, 0.125f, 0.5f}}, false,
       FaceRect{0.1, 0.25, 0.25, 0.25}},
      {"a half-sure larger box loses to a sure face",
       {{0.5f, 0.2f, 0.3f, 0.3f, 0.55f}, {0.1f, 0.1f, 0.2f, 0.2f, 0.95f}, {0.7f, 0.7f, 0.1f, 0.1f, 0.9f}}, false,
       FaceRect{0.1, 0.7, 0.2, 0.2}},
      {"a box around a better face and what surrounds it is that face",
       {{0.3f, 0.1f, 0.5f, 0.6f, 0.73f}, {0.45f, 0.2f, 0.2f, 0.2f, 0.89f}}, false, FaceRect{0.45, 0.6, 0.2, 0.2}},
      {"a larger face beside a better one still wins",
       {{0.05f, 0.1f, 0.4f, 0.4f, 0.8f}, {0.5f, 0.2f, 0.2f, 0.2f, 0.9f}}, false, FaceRect{0.05, 0.5, 0.4, 0.4}},
      {"no face clears", {}, false, std::nullopt},
      {"set again", {{0.0f, 0.0f, 0.5f, 0.5f}}, false, FaceRect{0.0, 0.5, 0.5, 0.5}},
      {"a failure clears", {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.fails) {
      detector->pushFailure("face model broke");
    } else {
      detector->push(c.faces);
    }
    frames(stride);
    finishDetections();
    std::optional<FaceRect> face = feed->latestFace();
    ASSERT_EQ(face.has_value(), c.expected.has_value()) << c.what;
    if (face) {
      EXPECT_NEAR(face->x, c.expected->x, 1e-6) << c.what;
      EXPECT_NEAR(face->y, c.expected->y, 1e-6) << c.what;
      EXPECT_NEAR(face->width, c.expected->width, 1e-6) << c.what;
      EXPECT_NEAR(face->height, c.expected->height, 1e-6) << c.what;
    }
  }
}

TEST_F(FaceDetectFeedTest, StopClearsAtOnceAndAResultStillRunningAtStopIsDropped) {
  start();
  detector->push({{0.1f, 0.1f, 0.2f, 0.2f}});
  frames(stride);
  finishDetections();
  ASSERT_TRUE(feed->latestFace().has_value());

  detector->push({{0.3f, 0.3f, 0.2f, 0.2f}});
  frames(stride); // running when stop() comes
  feed->stop();
  EXPECT_FALSE(feed->latestFace().has_value()); // at once, before the state queue runs
  finishDetections();
  EXPECT_FALSE(feed->latestFace().has_value());

  // A new start counts from zero again and publishes normally.
  start();
  detector->push({{0.4f, 0.4f, 0.2f, 0.2f}});
  frames(stride - 1);
  EXPECT_EQ(vision->pending(), 0u);
  frames(1);
  finishDetections();
  ASSERT_TRUE(feed->latestFace().has_value());
  EXPECT_FLOAT_EQ(static_cast<float>(feed->latestFace()->x), 0.4f);
}

// With no face sure in the whole frame the closer looks are paced: a small
// face they found stays published through the glances between, a whole
// frame sure of a face answers at once, and losing that face brings a
// closer look in the same analysis. A new start looks closer first.
TEST_F(FaceDetectFeedTest, CloserLooksArePacedAndAnOpenGlanceLeavesTheLastAnswer) {
  using Look = platform::ScriptedFaceDetector::Look;
  detector->sureScore = 0.75f;
  const DetectedFace small{0.8f, 0.1f, 0.05f, 0.05f, 0.9f};
  const DetectedFace halfSure{0.2f, 0.4f, 0.3f, 0.3f, 0.55f}; // a raised hand
  const DetectedFace near{0.4f, 0.2f, 0.2f, 0.3f, 0.95f};
  struct Analysis {
    std::vector<std::vector<DetectedFace>> answers; // one per look, in order
    std::vector<Look> looks;
    std::optional<float> publishedX;
  };
  const std::vector<Analysis> analyses = {
      {{{small}}, {Look::detect}, 0.8f}, // the first looks closer
      {{{}}, {Look::glance}, 0.8f},
      {{{halfSure}}, {Look::glance}, 0.8f},
      {{{}}, {Look::glance}, 0.8f},
      {{{}}, {Look::glance}, 0.8f},
      {{{}}, {Look::detect}, std::nullopt}, // the fifth: closer, and the face is gone
      {{{near}}, {Look::glance}, 0.4f},
      {{{halfSure}, {small}}, {Look::glance, Look::detect}, 0.8f}, // lost: closer at once
      {{{}}, {Look::glance}, 0.8f},
  };
  start();
  size_t looked = 0;
  for (size_t i = 0; i < analyses.size(); ++i) {
    const Analysis& a = analyses[i];
    for (const std::vector<DetectedFace>& answer : a.answers) {
      detector->push(answer);
    }
    frames(stride);
    finishDetections();
    const std::vector<Look> looks = detector->looks();
    ASSERT_EQ(looks.size(), looked + a.looks.size()) << "analysis " << i;
    EXPECT_EQ(std::vector<Look>(looks.begin() + static_cast<std::ptrdiff_t>(looked), looks.end()), a.looks)
        << "analysis " << i;
    looked = looks.size();
    const std::optional<FaceRect> face = feed->latestFace();
    ASSERT_EQ(face.has_value(), a.publishedX.has_value()) << "analysis " << i;
    if (face) {
      EXPECT_NEAR(face->x, *a.publishedX, 1e-6) << "analysis " << i;
    }
  }
  feed->stop();
  start();
  frames(stride);
  finishDetections();
  EXPECT_EQ(detector->looks().back(), Look::detect);
}

// Face detection runs long after its frame came: what it analyses is a
// smaller copy (never enlarged), and the camera's own buffer is free as
// soon as process() returns, picked or not.
TEST(FaceDetectFeedFrames, TheCameraFrameIsFreeOnceProcessReturnsAndACopyIsAnalysed) {
  auto state = std::make_shared<test::StepQueue>();
  auto vision = std::make_shared<test::StepQueue>();
  auto detector = std::make_shared<platform::ScriptedFaceDetector>();
  FaceDetectFeed feed(FaceDetectFeed::Environment{detector, state, vision});
  feed.start();
  state->runAll();
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}, std::pair{640, 480}}) {
    for (int i = 0; i < FaceDetectFeed::frameStride; ++i) {
      auto camera = std::make_shared<platform::PixelBuffer>(w, h);
      std::weak_ptr<platform::PixelBuffer> watch = camera;
      feed.process(camera, platform::MediaTime::zero());
      camera.reset();
      EXPECT_TRUE(watch.expired()) << w << "x" << h << " frame " << i;
    }
    state->runAll();
    vision->runAll();
    state->runAll();
  }
  EXPECT_EQ(detector->calls(), (std::vector<platform::ImageSize>{{960, 540}, {960, 540}, {640, 480}}));
}

} // namespace
