// The feeds over the real detectors and the converted models of the build
// tree, on the fixture photographs: what a presenter's camera would give.

#include <algorithm>
#include <cmath>
#include <optional>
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
#include "platform/vision/tests/Photos.h"
#include "shared/Tracking/FaceDetectFeed.h"
#include "shared/Tracking/HandGestureRecognizer.h"
#include "shared/Tracking/HandPoseFeed.h"
#include "shared/Tracking/PinchRecognizer.h"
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

// What the face feed over `detector` publishes after analysing `frame`.
std::optional<FaceRect> publishedFace(std::shared_ptr<platform::FaceDetector> detector,
                                      const platform::PixelBufferRef& frame) {
  auto state = std::make_shared<test::StepQueue>();
  auto vision = std::make_shared<test::StepQueue>();
  FaceDetectFeed feed(FaceDetectFeed::Environment{std::move(detector), state, vision});
  feed.start();
  for (int64_t i = 0; i < FaceDetectFeed::frameStride; ++i) {
    feed.process(frame, platform::MediaTime::zero());
  }
  state->runAll();
  vision->runAll();
  state->runAll();
  return feed.latestFace();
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
  std::shared_ptr<platform::FaceDetector> detector = platform::VisionModels::makeFaceDetector(models);
  std::vector<platform::DetectedFace> faces = detector->detect(*frame);
  ASSERT_EQ(faces.size(), 2u);
  const platform::DetectedFace& larger =
      faces[0].width * faces[0].height >= faces[1].width * faces[1].height ? faces[0] : faces[1];

  std::optional<FaceRect> face = publishedFace(detector, frame);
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

// The hand feed over the real detector, fed frame after frame at 30 frames
// a second: each call gives the poses delivered for that frame.
class FedSequence {
public:
  FedSequence()
      : feed_(HandPoseFeed::Environment{platform::VisionModels::makeHandPoseDetector(models), state_, vision_}) {
    feed_.setPoseCallback([this](const std::vector<HandPose>& poses) { delivered_ = poses; });
    feed_.start();
    settle();
  }
  std::vector<HandPose> operator()(const platform::PixelBufferRef& frame) {
    delivered_.clear();
    feed_.process(frame, platform::MediaTime::make(frames_++, 30));
    settle();
    return delivered_;
  }
  double seconds() const { return static_cast<double>(frames_) / 30; }

private:
  void settle() {
    state_->runAll();
    vision_->runAll();
    state_->runAll();
  }
  std::shared_ptr<test::StepQueue> state_ = std::make_shared<test::StepQueue>();
  std::shared_ptr<test::StepQueue> vision_ = std::make_shared<test::StepQueue>();
  HandPoseFeed feed_;
  std::vector<HandPose> delivered_;
  int64_t frames_ = 0;
};

// Where a photo lies in the frame: centred, or flush with one edge (`inset`
// pixels from it) and centred along it.
enum class Place { centre, left, right, top, bottom };

// `photo` (mirrored when asked) fitted into a grey 1920 x 1080 frame at
// `height` of the frame's height, centred or where `place` says; the photo
// as it is when `height` is 0.
platform::PixelBufferRef inFullHd(const cv::Mat& photo, bool mirror, double height, Place place = Place::centre,
                                  int inset = 0) {
  // Mirrored into a picture of its own: flipping into a header of `photo`
  // would mirror the caller's photo in place.
  cv::Mat picture;
  if (mirror) {
    cv::flip(photo, picture, 1);
  } else {
    picture = photo;
  }
  if (height <= 0) {
    return test::bufferFrom(picture);
  }
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
  const int h = static_cast<int>(1080 * height);
  const int w = picture.cols * h / picture.rows;
  cv::Mat scaled;
  cv::resize(picture, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  int left = (1920 - w) / 2;
  int top = (1080 - h) / 2;
  switch (place) {
  case Place::centre:
    break;
  case Place::left:
    left = inset;
    break;
  case Place::right:
    left = 1920 - w - inset;
    break;
  case Place::top:
    top = inset;
    break;
  case Place::bottom:
    top = 1080 - h - inset;
    break;
  }
  scaled.copyTo(frame(cv::Rect(left, top, w, h)));
  return test::bufferFrom(frame);
}

// Still photographs fed as a video, as they are and mirrored, at sizes from
// the whole frame's height down: one hand, found within 0.4 s and then on
// every frame, the person's own hand, showing the victory sign or not, and
// still.
struct StillHand {
  const char* photo;
  double height; // of the 1080-pixel frame; 0: the photo as it is
  HandPose::Chirality hand; // as taken; mirrored the other
  bool victory;
};

void expectOneStillHand(const StillHand& c, const cv::Mat& bgr) {
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as taken");
    const auto frame = inFullHd(bgr, mirror, c.height);
    const HandPose::Chirality expected = mirror == (c.hand == HandPose::Chirality::left) ? HandPose::Chirality::right
                                                                                        : HandPose::Chirality::left;
    FedSequence next;
    platform::FakeClock clock{1'000'000'000};
    PinchRecognizer pinch{PinchRecognizer::Parameters::defaults(), clock};
    int pinchEvents = 0;
    pinch.setEventCallback([&](const PinchEvent&) { ++pinchEvents; });
    int first = -1;
    int signs = 0;
    std::optional<std::pair<float, float>> wrist;
    float moved = 0;
    // Every hand here is found within 12 frames (the closer view that holds
    // the smallest comes third in the cycle), then followed for 12 more.
    constexpr int foundBy = 12;
    constexpr int followed = 12;
    constexpr int settle = 2;
    const float shrink = std::min(1.0f, static_cast<float>(HandPoseFeed::analysedLongSide) /
                                            static_cast<float>(std::max(frame->width(), frame->height())));
    const std::pair<float, float> analysed{frame->width() * shrink, frame->height() * shrink};
    int i = 0;
    for (; first < 0 ? i <= foundBy : i < first + followed; ++i) {
      const std::vector<HandPose> poses = next(frame);
      clock.advanceNanoseconds(1'000'000'000 / 30);
      pinch.process(poses);
      if (first < 0 && poses.empty()) {
        continue;
      }
      if (first < 0) {
        first = i;
      }
      ASSERT_EQ(poses.size(), 1u) << "frame " << i;
      EXPECT_EQ(poses[0].chirality, expected) << "frame " << i;
      signs += HandGestureRecognizer::showsPeaceSign(poses[0], HandGestureRecognizer::Parameters::defaults()) ? 1 : 0;
      // Once it has settled (its region follows its own points from the
      // second frame on), in the analysed picture's pixels.
      const HandPose::Point& w = *poses[0].landmarks.find(HandLandmark::wrist);
      const float x = w.x * analysed.first, y = w.y * analysed.second;
      if (i == first + settle) {
        wrist = {x, y};
      }
      if (wrist) {
        moved = std::max(moved, std::hypot(x - wrist->first, y - wrist->second));
      }
    }
    ASSERT_GE(first, 0) << "not found within " << foundBy << " frames";
    const int seen = i - first;
    if (c.victory) {
      EXPECT_GE(signs, seen * 9 / 10);
    } else {
      EXPECT_EQ(signs, 0);
    }
    EXPECT_LE(moved, 3.0f);
    EXPECT_EQ(pinchEvents, 0);
  }
}

std::string stillHandName(const testing::TestParamInfo<StillHand>& info) {
  return info.param.height > 0 ? "at" + std::to_string(std::lround(info.param.height * 100)) : "asTaken";
}

// One suite per photo, so that each runs in CTest on its own.
class DetectorFeedVictory : public testing::TestWithParam<StillHand> {};
class DetectorFeedThumbsDown : public testing::TestWithParam<StillHand> {};

TEST_P(DetectorFeedVictory, OneStillRightHandShowingTheSign) {
  LF_REQUIRE_MODELS();
  LF_REQUIRE_PHOTO(bgr, GetParam().photo);
  expectOneStillHand(GetParam(), bgr);
}

TEST_P(DetectorFeedThumbsDown, OneStillRightHandWithoutTheSign) {
  LF_REQUIRE_MODELS();
  LF_REQUIRE_PHOTO(bgr, GetParam().photo);
  expectOneStillHand(GetParam(), bgr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DetectorFeedVictory,
                         testing::ValuesIn([] {
                           std::vector<StillHand> cases;
                           // Down to 0.18 of the frame's height, where the hand is a tenth of
                           // it (about 50 pixels of the analysed picture).
                           for (double height : {0.0, 1.0, 0.8, 0.6, 0.4, 0.33, 0.25, 0.18}) {
                             cases.push_back({"victory.jpg", height, HandPose::Chirality::right, true});
                           }
                           return cases;
                         }()),
                         stillHandName);
INSTANTIATE_TEST_SUITE_P(Sizes, DetectorFeedThumbsDown,
                         testing::Values(StillHand{"thumbs_down.jpg", 0.0, HandPose::Chirality::right, false},
                                         StillHand{"thumbs_down.jpg", 1.0, HandPose::Chirality::right, false},
                                         StillHand{"thumbs_down.jpg", 0.5, HandPose::Chirality::right, false}),
                         stillHandName);

// The victory sign of victory.jpg cropped to the hand, so that the hand
// fills the picture: the sign held up close to the camera.
cv::Mat victoryCloseUp(const cv::Mat& victory) { return victory(cv::Rect(50, 140, 150, 240)).clone(); }

// A hand at the sizes and places a presenter holds it, fed as a video, as
// taken and mirrored: found within a second, then exactly one hand on every
// frame; a victory sign recognised on nine frames in ten, read with its
// index and middle fingertips above their knuckles (not a fist the points
// fell on).
struct HeldHand {
  std::string name;
  const char* photo;
  bool closeUp; // cropped to the hand (victory.jpg)
  double height; // of the 1080-pixel frame
  Place place;
  bool onlyMirrored;
  bool victory;
};

class DetectorFeedHeldHands : public testing::TestWithParam<HeldHand> {};

TEST_P(DetectorFeedHeldHands, FoundWithinASecondAndFollowedWithItsFingers) {
  LF_REQUIRE_MODELS();
  const HeldHand& c = GetParam();
  LF_REQUIRE_PHOTO(bgr, c.photo);
  const cv::Mat picture = c.closeUp ? victoryCloseUp(bgr) : bgr;
  constexpr int foundBy = 30;
  constexpr int followed = 15;
  for (bool mirror : {false, true}) {
    if (c.onlyMirrored && !mirror) {
      continue;
    }
    SCOPED_TRACE(mirror ? "mirrored" : "as taken");
    const auto frame = inFullHd(picture, mirror, c.height, c.place);
    FedSequence next;
    int first = -1;
    int signs = 0;
    int fingersUp = 0;
    int i = 0;
    for (; first < 0 ? i < foundBy : i < first + followed; ++i) {
      const std::vector<HandPose> poses = next(frame);
      if (first < 0 && poses.empty()) {
        continue;
      }
      if (first < 0) {
        first = i;
      }
      ASSERT_EQ(poses.size(), 1u) << "frame " << i;
      signs += HandGestureRecognizer::showsPeaceSign(poses[0], HandGestureRecognizer::Parameters::defaults()) ? 1 : 0;
      // y measured upward.
      auto above = [&](HandLandmark tip, HandLandmark knuckle) {
        return poses[0].landmarks.find(tip)->y > poses[0].landmarks.find(knuckle)->y;
      };
      fingersUp += above(HandLandmark::indexTip, HandLandmark::indexMCP) &&
                           above(HandLandmark::middleTip, HandLandmark::middleMCP)
                       ? 1
                       : 0;
    }
    ASSERT_GE(first, 0) << "not found within a second";
    if (c.victory) {
      EXPECT_GE(signs, followed * 9 / 10);
      EXPECT_EQ(fingersUp, followed);
    } else {
      EXPECT_EQ(signs, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndPlaces, DetectorFeedHeldHands, testing::ValuesIn([] {
      const std::pair<Place, std::string> places[] = {{Place::centre, "Centred"},
                                                      {Place::left, "AtTheLeft"},
                                                      {Place::right, "AtTheRight"},
                                                      {Place::top, "AtTheTop"},
                                                      {Place::bottom, "AtTheBottom"}};
      std::vector<HeldHand> cases;
      for (int percent : {80, 60, 40, 25}) {
        for (const auto& [place, where] : places) {
          cases.push_back({"closeUp" + std::to_string(percent) + where, "victory.jpg", true, percent / 100.0, place,
                           false, true});
        }
      }
      // Far off: a fifth of the frame's height, the hand about a tenth of it.
      cases.push_back({"thumbsDown20Centred", "thumbs_down.jpg", false, 0.2, Place::centre, true, false});
      for (const auto& [place, where] : places) {
        if (place != Place::centre) {
          cases.push_back({"victory20" + where, "victory.jpg", false, 0.2, place, false, true});
        }
      }
      return cases;
    }()),
    [](const testing::TestParamInfo<HeldHand>& info) { return info.param.name; });

// A still picture of a hand held up close at the frame's edge, fed for ten
// seconds: the hand, once found, stays found (the count of hands changes at
// most once, when it is found).
TEST(DetectorFeeds, AStillCloseUpAtTheEdgeDoesNotFlicker) {
  LF_REQUIRE_MODELS();
  LF_REQUIRE_PHOTO(bgr, "victory.jpg");
  const cv::Mat closeUp = victoryCloseUp(bgr);
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as taken");
    const auto frame = inFullHd(closeUp, mirror, 0.4, Place::left, 60);
    FedSequence next;
    size_t count = 0;
    int changes = 0;
    while (next.seconds() < 10) {
      const size_t now = next(frame).size();
      changes += now != count ? 1 : 0;
      count = now;
    }
    EXPECT_LE(changes, 1);
    EXPECT_EQ(count, 1u);
  }
}

// A hand comes into view, stays still for two seconds, moves across and
// leaves: one hand while it is there, found within a few frames of its
// arrival, none after it has gone.
TEST(DetectorFeeds, AHandThatAppearsStaysMovesAndLeavesIsOneHandWhileThere) {
  LF_REQUIRE_MODELS();
  LF_REQUIRE_PHOTO(bgr, "victory.jpg");
  cv::Mat hand;
  cv::resize(bgr, hand, cv::Size(540, 540), 0, 0, cv::INTER_AREA);
  auto frameWith = [&](std::optional<int> left) {
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
    if (left) {
      hand.copyTo(frame(cv::Rect(*left, 300, 540, 540)));
    }
    return test::bufferFrom(frame);
  };
  FedSequence next;
  const auto empty = frameWith(std::nullopt);
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(next(empty).empty()) << "frame " << i;
  }
  // It appears: reported within the idle search interval and a frame.
  const double appeared = next.seconds();
  const auto still = frameWith(200);
  double reportedAfter = -1;
  for (int i = 0; i < 60; ++i) {
    const size_t count = next(still).size();
    if (reportedAfter < 0 && count > 0) {
      reportedAfter = next.seconds() - appeared - 1.0 / 30;
    }
    if (reportedAfter >= 0) {
      ASSERT_EQ(count, 1u) << "still, frame " << i;
    }
  }
  RecordProperty("first_reported_after_ms", static_cast<int>(std::lround(reportedAfter * 1000)));
  EXPECT_GE(reportedAfter, 0);
  EXPECT_LE(reportedAfter, 0.2);
  // It moves across the frame, 24 pixels a frame.
  for (int left = 200; left <= 1100; left += 24) {
    ASSERT_EQ(next(frameWith(left)).size(), 1u) << "at " << left;
  }
  // And leaves.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(next(empty).empty()) << "gone, frame " << i;
  }
}

// The face the app publishes is the person's face, not a raised hand the
// face model half takes for one, however large; a fist in front of a face
// leaves the box on the face.
TEST(DetectorFeeds, TheFaceFeedPublishesThePersonsFaceNotARaisedHand) {
  LF_REQUIRE_MODELS();
  LF_REQUIRE_PHOTO(person, "business-person.png");
  LF_REQUIRE_PHOTO(hands, "two_hands_thumbs_up.jpg");
  LF_REQUIRE_PHOTO(fist, "thumbs_down.jpg");
  // The person at the left, her face about 100 or 160 pixels wide; the
  // two-hand photo mirrored at the right, its front hand larger.
  cv::flip(hands, hands, 1);
  for (double personHeight : {0.5, 0.7}) {
    for (double handsHeight : {0.4, 0.5}) {
      cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
      const int ph = static_cast<int>(1080 * personHeight);
      cv::Mat scaled;
      cv::resize(person, scaled, cv::Size(person.cols * ph / person.rows, ph), 0, 0, cv::INTER_AREA);
      scaled.copyTo(frame(cv::Rect(0, 0, scaled.cols, scaled.rows)));
      const int hh = static_cast<int>(1080 * handsHeight);
      cv::resize(hands, scaled, cv::Size(hands.cols * hh / hands.rows, hh), 0, 0, cv::INTER_AREA);
      scaled.copyTo(frame(cv::Rect(960, 0, scaled.cols, scaled.rows)));
      const std::optional<FaceRect> face = publishedFace(platform::VisionModels::makeFaceDetector(models), test::bufferFrom(frame));
      ASSERT_TRUE(face.has_value()) << personHeight << " " << handsHeight;
      // The person's face: centred at (496, 328) of her 958 x 1358 photo.
      const double cx = (face->x + face->width / 2) * 1920;
      const double cyFromTop = (1.0 - face->y - face->height / 2) * 1080;
      const double scale = static_cast<double>(ph) / person.rows;
      EXPECT_NEAR(cx, 496 * scale, 60 * scale) << personHeight << " " << handsHeight;
      EXPECT_NEAR(cyFromTop, 328 * scale, 60 * scale) << personHeight << " " << handsHeight;
    }
  }
  // thumbs_down.jpg (427 x 640): the box holds the eye to the right of the
  // fist and the mouth below it.
  for (bool mirror : {false, true}) {
    const std::optional<FaceRect> face = publishedFace(platform::VisionModels::makeFaceDetector(models), inFullHd(fist, mirror, 0));
    ASSERT_TRUE(face.has_value());
    const double left = face->x * 427, right = (face->x + face->width) * 427;
    const double top = (1.0 - face->y - face->height) * 640, bottom = (1.0 - face->y) * 640;
    for (auto [x, y] : {std::pair{412.0, 370.0}, std::pair{327.0, 504.0}}) {
      const double px = mirror ? 427 - x : x;
      EXPECT_TRUE(px >= left && px <= right && y >= top && y <= bottom)
          << (mirror ? "mirrored " : "") << px << "," << y << " outside " << left << "," << top << " - " << right
          << "," << bottom;
    }
  }
  // victory.jpg at 40 % of the frame's height: the box is the face's (about
  // a twelfth of the frame wide), not the one around the head and the raised
  // hand that scores nearly as well, twice as wide.
  LF_REQUIRE_PHOTO(victory, "victory.jpg");
  for (bool mirror : {false, true}) {
    const std::optional<FaceRect> face =
        publishedFace(platform::VisionModels::makeFaceDetector(models), inFullHd(victory, mirror, 0.4));
    ASSERT_TRUE(face.has_value()) << (mirror ? "mirrored" : "as taken");
    EXPECT_LT(face->width, 0.12) << (mirror ? "mirrored" : "as taken");
  }
}

} // namespace
