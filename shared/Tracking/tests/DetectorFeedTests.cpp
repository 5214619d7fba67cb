// The feeds over the real detectors and the converted models of the build
// tree, on the fixture photographs: what a presenter's camera would give.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/VisionModels.h"
#include "shared/Tracking/FaceDetectFeed.h"
#include "shared/Tracking/HandGestureRecognizer.h"
#include "shared/Tracking/HandPoseFeed.h"
#include "shared/Tracking/tests/StepQueue.h"

using namespace lanternfly;

namespace {

const std::filesystem::path models = LF_MODELS_DIR;

platform::PixelBufferRef photo(const std::string& name) {
  cv::Mat bgr = cv::imread((std::filesystem::path(LF_FIXTURES_DIR) / "vision" / name).string());
  if (bgr.empty()) {
    return nullptr;
  }
  auto buffer = std::make_shared<platform::PixelBuffer>(bgr.cols, bgr.rows);
  cv::Mat target(bgr.rows, bgr.cols, CV_8UC4, buffer->data(), buffer->stride());
  cv::cvtColor(bgr, target, cv::COLOR_BGR2BGRA);
  return buffer;
}

#define LF_REQUIRE_MODELS()                                                                                       \
  for (std::string_view name : {platform::VisionModels::palmDetection, platform::VisionModels::handLandmarks,     \
                                platform::VisionModels::faceDetection}) {                                         \
    if (!std::filesystem::is_regular_file(models / name)) {                                                       \
      FAIL() << "model " << models / name << " is missing: scripts/install-deps fetches the model packages and "  \
             << "the build converts them (tools/vision-models)";                                                 \
    }                                                                                                             \
  }

TEST(DetectorFeeds, TheFaceFeedPublishesTheLargerOfTheTwoFacesOfThePhoto) {
  LF_REQUIRE_MODELS();
  auto frame = photo("faces.jpg");
  if (!frame) {
    GTEST_SKIP() << "fixture photo faces.jpg is absent (../shared/fixtures/vision)";
  }
  auto state = std::make_shared<test::StepQueue>();
  auto vision = std::make_shared<test::StepQueue>();
  std::shared_ptr<platform::FaceDetector> detector = platform::VisionModels::makeFaceDetector(models);
  std::vector<platform::DetectedFace> faces = detector->detect(*frame);
  ASSERT_EQ(faces.size(), 2u);
  const platform::DetectedFace& larger =
      faces[0].width * faces[0].height >= faces[1].width * faces[1].height ? faces[0] : faces[1];

  FaceDetectFeed feed(FaceDetectFeed::Environment{detector, state, vision});
  feed.start();
  for (int i = 0; i < 6; ++i) {
    feed.process(frame, platform::MediaTime::zero());
  }
  state->runAll();
  vision->runAll();
  state->runAll();
  std::optional<FaceRect> face = feed.latestFace();
  ASSERT_TRUE(face.has_value());
  // The feed analyses a smaller copy of the frame: the same face, its box
  // within a hundredth of the frame of the full frame's.
  EXPECT_NEAR(face->x, larger.x, 0.01);
  EXPECT_NEAR(face->y, 1.0 - larger.y - larger.height, 0.01);
  EXPECT_NEAR(face->width, larger.width, 0.01);
  EXPECT_NEAR(face->height, larger.height, 0.01);
  // Inside the boy's face (the larger one), y measured from the bottom.
  double cx = (face->x + face->width / 2) * 1280;
  double cyFromTop = (1.0 - face->y - face->height / 2) * 853;
  EXPECT_TRUE(cx > 200 && cx < 500 && cyFromTop > 180 && cyFromTop < 480) << cx << "," << cyFromTop;
}

TEST(DetectorFeeds, TheHandFeedDeliversTheHandOfThePhotoUprightAndUnmirrored) {
  LF_REQUIRE_MODELS();
  auto frame = photo("hand_thumb_up.jpg");
  if (!frame) {
    GTEST_SKIP() << "fixture photo hand_thumb_up.jpg is absent (../shared/fixtures/vision)";
  }
  auto state = std::make_shared<test::StepQueue>();
  auto vision = std::make_shared<test::StepQueue>();
  std::vector<std::vector<HandPose>> deliveries;
  HandPoseFeed feed(HandPoseFeed::Environment{platform::VisionModels::makeHandPoseDetector(models), state, vision});
  feed.setPoseCallback([&](const std::vector<HandPose>& poses) { deliveries.push_back(poses); });
  feed.start();
  state->runAll();
  vision->runAll();
  state->runAll();
  feed.process(frame, platform::MediaTime::make(7, 30));
  state->runAll();
  vision->runAll();
  state->runAll();
  ASSERT_EQ(deliveries.size(), 1u);
  ASSERT_EQ(deliveries[0].size(), 1u);
  const HandPose& pose = deliveries[0][0];
  EXPECT_EQ(pose.landmarks.size(), 21);
  EXPECT_EQ(pose.chirality, HandPose::Chirality::left); // the palm faces the camera, the thumb on the left
  const HandPose::Point* tip = pose.landmarks.find(HandLandmark::thumbTip);
  const HandPose::Point* wrist = pose.landmarks.find(HandLandmark::wrist);
  ASSERT_TRUE(tip && wrist);
  // The thumb points up: its tip is above the wrist with y measured upward,
  // near the top of the 640 x 521 photo.
  EXPECT_GT(tip->y, wrist->y);
  EXPECT_NEAR(tip->x * 640, 240, 35);
  EXPECT_NEAR((1 - tip->y) * 521, 80, 35);
  EXPECT_GT(pose.averageConfidence, 0.5f);
}

// The poses the hand feed over the real detector delivers for one frame.
std::vector<HandPose> posesOf(const platform::PixelBufferRef& frame) {
  auto state = std::make_shared<test::StepQueue>();
  auto vision = std::make_shared<test::StepQueue>();
  std::vector<std::vector<HandPose>> deliveries;
  HandPoseFeed feed(HandPoseFeed::Environment{platform::VisionModels::makeHandPoseDetector(models), state, vision});
  feed.setPoseCallback([&](const std::vector<HandPose>& poses) { deliveries.push_back(poses); });
  feed.start();
  for (int step = 0; step < 2; ++step) {
    if (step == 1) {
      feed.process(frame, platform::MediaTime::make(1, 30));
    }
    state->runAll();
    vision->runAll();
    state->runAll();
  }
  return deliveries.size() == 1 ? deliveries[0] : std::vector<HandPose>{};
}

// What the gestures see on photographs: each hand named as the person's
// own (the camera's frames are not mirrored) and where it is, and no hand
// showing a peace sign where none is shown. x of each hand's wrist, 0...1
// of the frame's width, in the order of x.
struct PhotoHands {
  const char* photo;
  bool besideItsMirror; // the photo and its mirror image side by side
  std::vector<std::pair<HandPose::Chirality, float>> hands;
};

class DetectorFeedPhotos : public testing::TestWithParam<PhotoHands> {};

TEST_P(DetectorFeedPhotos, TheRecognisersSeeTheHandsThePhotoShows) {
  LF_REQUIRE_MODELS();
  const PhotoHands& c = GetParam();
  cv::Mat bgr = cv::imread((std::filesystem::path(LF_FIXTURES_DIR) / "vision" / c.photo).string());
  if (bgr.empty()) {
    GTEST_SKIP() << "fixture photo " << c.photo << " is absent (../shared/fixtures/vision)";
  }
  if (c.besideItsMirror) {
    cv::Mat mirrored;
    cv::flip(bgr, mirrored, 1);
    cv::hconcat(bgr, mirrored, bgr);
  }
  auto frame = std::make_shared<platform::PixelBuffer>(bgr.cols, bgr.rows);
  cv::Mat target(bgr.rows, bgr.cols, CV_8UC4, frame->data(), frame->stride());
  cv::cvtColor(bgr, target, cv::COLOR_BGR2BGRA);

  std::vector<HandPose> poses = posesOf(frame);
  ASSERT_EQ(poses.size(), c.hands.size());
  std::sort(poses.begin(), poses.end(), [](const HandPose& a, const HandPose& b) {
    return a.landmarks.find(HandLandmark::wrist)->x < b.landmarks.find(HandLandmark::wrist)->x;
  });
  for (size_t i = 0; i < poses.size(); ++i) {
    EXPECT_EQ(poses[i].chirality, c.hands[i].first) << "hand " << i;
    EXPECT_NEAR(poses[i].landmarks.find(HandLandmark::wrist)->x, c.hands[i].second, 0.1f) << "hand " << i;
    EXPECT_GE(poses[i].averageConfidence, 0.5f);
    EXPECT_FALSE(HandGestureRecognizer::showsPeaceSign(poses[i], HandGestureRecognizer::Parameters::defaults()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, DetectorFeedPhotos,
    testing::Values(PhotoHands{"thumbs-up.png", false, {{HandPose::Chirality::right, 0.63f}}},
                    PhotoHands{"hand_thumb_up.jpg", true,
                               {{HandPose::Chirality::left, 0.14f}, {HandPose::Chirality::right, 0.86f}}},
                    PhotoHands{"business-person.png", false,
                               {{HandPose::Chirality::left, 0.2f}, {HandPose::Chirality::right, 0.54f}}}));

} // namespace
