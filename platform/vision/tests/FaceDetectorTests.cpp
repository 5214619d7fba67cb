/*
 * Runs the Haar cascade and neural face detectors on one photo of two children, and checks how
 * detectors and model folders are chosen. Detected faces are turned from fractions of the frame
 * into photo pixels and then matched to fixed regions, so the same expectations serve the full
 * photo and a shrunken copy pasted into a larger frame. The remaining tests cover the neural
 * detector's quick glance, the fallback when the model folder is absent, and the folder picked for
 * a given executable path.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/paths/ShareFolder.h"
#include "platform/vision/DnnFaceDetector.h"
#include "platform/vision/DnnHandPoseDetector.h"
#include "platform/vision/HaarFaceDetector.h"
#include "platform/vision/tests/Models.h"
#include "platform/vision/VisionModels.h"
#include "platform/vision/tests/Photos.h"

using namespace lanternfly;
using namespace lanternfly::platform;
using test::Region;

namespace {

// faces.jpg (1280 x 853): the boy on the left, the girl on the right.
// Centres must fall in the tight regions, whole boxes in the loose ones.
const Region boyCentre{200, 180, 500, 480};
const Region girlCentre{680, 230, 1000, 530};
// The loose boxes overlap between x 540 and 660, so they cannot tell the children apart; the
// centre regions, which end at 500 and start at 680, can.
const Region boyLoose{40, 0, 660, 660};
const Region girlLoose{540, 40, 1140, 720};

// Top left corner and size, in pixels of the original photo.
struct PixelBox {
  float x, y, w, h;
  float cx() const { return x + w / 2; }
  float cy() const { return y + h / 2; }
};

// Undoes a paste at (dx, dy) shrunk by `scale`: the offset comes off the position only, while the
// size is just rescaled. In a 1920 wide frame with dx 1200 and scale 427/1280, x = 0.7 gives 1344,
// then 144, then about 432 in the photo.
PixelBox inPixels(const DetectedFace& face, float width, float height, float dx = 0, float dy = 0, float scale = 1) {
  return {(face.x * width - dx) / scale, (face.y * height - dy) / scale, face.width * width / scale,
          face.height * height / scale};
}

// ASSERT_EQ leaves only this helper, not the calling test, so callers go on after a wrong count.
void expectBoyAndGirl(const std::vector<PixelBox>& boxes) {
  ASSERT_EQ(boxes.size(), 2u);
  int boys = 0, girls = 0;
  for (const PixelBox& b : boxes) {
    if (boyCentre.contains(b.cx(), b.cy())) {
      ++boys;
      EXPECT_TRUE(boyLoose.contains(b.x, b.y) && boyLoose.contains(b.x + b.w, b.y + b.h));
    } else if (girlCentre.contains(b.cx(), b.cy())) {
      ++girls;
      EXPECT_TRUE(girlLoose.contains(b.x, b.y) && girlLoose.contains(b.x + b.w, b.y + b.h));
    } else {
      ADD_FAILURE() << "a face at " << b.cx() << "," << b.cy() << " where there is none";
    }
  }
  // Two boxes on the same face pass the count of two above and are caught here, as 2 and 0.
  EXPECT_EQ(boys, 1);
  EXPECT_EQ(girls, 1);
}

// Both face detectors must pass the same photo checks.
class FaceDetectorOnPhotos : public testing::TestWithParam<const char*> {
protected:
  // A fatal failure here keeps the test body from running, so the bodies use `detector` without
  // checking it.
  void SetUp() override {
    if (std::string(GetParam()) == "haar") {
      detector = HaarFaceDetector::load();
      ASSERT_TRUE(detector) << "the cascade " << HaarFaceDetector::defaultCascade() << " (opencv-data) is missing";
    } else {
      LF_REQUIRE_MODEL(VisionModels::faceDetection);
      detector = DnnFaceDetector::load(test::modelPath(VisionModels::faceDetection));
      ASSERT_TRUE(detector) << "the converted face model does not load";
    }
  }
  std::unique_ptr<FaceDetector> detector;
};

TEST_P(FaceDetectorOnPhotos, FindsBothFacesOfThePhoto) {
  LF_REQUIRE_PHOTO(bgr, "faces.jpg");
  std::vector<PixelBox> boxes;
  for (const DetectedFace& face : detector->detect(*test::bufferFrom(bgr))) {
    // The size must be that of faces.jpg, since the regions are given in its pixels.
    boxes.push_back(inPixels(face, 1280, 853));
  }
  expectBoyAndGirl(boxes);
}

TEST_P(FaceDetectorOnPhotos, FindsTheFacesSmallInAFullHdFrameAndNothingInPlainFrames) {
  LF_REQUIRE_PHOTO(bgr, "faces.jpg");
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::Mat small;
  cv::resize(bgr, small, cv::Size(), 1.0 / 3, 1.0 / 3, cv::INTER_AREA);
  // The shrunken photo is 427 x 284 and ends at (1627, 434), inside the frame. The rectangle takes
  // its size from `small` because copyTo must find a target of equal size to write into the
  // frame's own pixels.
  small.copyTo(frame(cv::Rect(1200, 150, small.cols, small.rows)));
  std::vector<PixelBox> boxes;
  for (const DetectedFace& face : detector->detect(*test::bufferFrom(frame))) {
    // The scale comes from the rounded width, 427/1280, not from an exact third; used for the
    // height too, it is off by less than two pixels.
    boxes.push_back(inPixels(face, 1920, 1080, 1200, 150, static_cast<float>(small.cols) / 1280));
  }
  expectBoyAndGirl(boxes);

  for (int level : {0, 128}) {
    cv::Mat plain(1080, 1920, CV_8UC3, cv::Scalar(level, level, level));
    EXPECT_TRUE(detector->detect(*test::bufferFrom(plain)).empty()) << "level " << level;
  }
}

// A glance answers where the whole frame is sure of a face and leaves the
// answer open where only a closer look would find one, or none.
TEST(DnnFaceDetectorGlance, AnswersForFacesTheWholeFrameShowsAndLeavesTheRestOpen) {
  LF_REQUIRE_MODEL(VisionModels::faceDetection);
  LF_REQUIRE_PHOTO(bgr, "faces.jpg");
  auto detector = DnnFaceDetector::load(test::modelPath(VisionModels::faceDetection));
  ASSERT_TRUE(detector);
  const std::optional<std::vector<DetectedFace>> near = detector->glance(*test::bufferFrom(bgr));
  ASSERT_TRUE(near.has_value());
  std::vector<PixelBox> boxes;
  for (const DetectedFace& face : *near) {
    boxes.push_back(inPixels(face, 1280, 853));
  }
  expectBoyAndGirl(boxes);

  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::Mat small;
  cv::resize(bgr, small, cv::Size(), 1.0 / 3, 1.0 / 3, cv::INTER_AREA);
  small.copyTo(frame(cv::Rect(1200, 150, small.cols, small.rows)));
  // No value means undecided, which differs from an empty list; detect() on the same frame then
  // finds both faces.
  EXPECT_FALSE(detector->glance(*test::bufferFrom(frame)).has_value());
  EXPECT_EQ(detector->detect(*test::bufferFrom(frame)).size(), 2u);
  const cv::Mat plain(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
  EXPECT_FALSE(detector->glance(*test::bufferFrom(plain)).has_value());
}

// SetUp compares these strings: "haar" picks the cascade, and any other value the neural detector.
INSTANTIATE_TEST_SUITE_P(Detectors, FaceDetectorOnPhotos, testing::Values("haar", "model"));

TEST(VisionModels, TheBuildsModelsGiveTheNeuralDetectors) {
  LF_REQUIRE_MODEL(VisionModels::palmDetection);
  LF_REQUIRE_MODEL(VisionModels::handLandmarks);
  LF_REQUIRE_MODEL(VisionModels::faceDetection);
  auto dir = test::modelPath(VisionModels::faceDetection).parent_path();
  // The factory falls back to the cascade, so a non-null result would not prove the model was
  // used; the cast checks the actual type.
  EXPECT_TRUE(dynamic_cast<DnnFaceDetector*>(VisionModels::makeFaceDetector(dir).get()));
  EXPECT_TRUE(dynamic_cast<DnnHandPoseDetector*>(VisionModels::makeHandPoseDetector(dir).get()));
}

TEST(VisionModels, WithoutModelsHandsAreNeverFoundAndFacesComeFromTheCascade) {
  LF_REQUIRE_PHOTO(bgr, "faces.jpg");
  // This folder is only named, not created, and the test relies on it holding no models.
  auto empty = std::filesystem::temp_directory_path() / "lanternfly-no-models";
  auto hands = VisionModels::makeHandPoseDetector(empty);
  ASSERT_TRUE(hands);
  EXPECT_TRUE(hands->detect(*test::bufferFrom(bgr), 2, 0.0).empty());
  auto faces = VisionModels::makeFaceDetector(empty);
  ASSERT_TRUE(faces);
  EXPECT_EQ(faces->detect(*test::bufferFrom(bgr)).size(), 2u);
  // The cascade is a weaker detector: using it is said in the log.
  const auto entries = Log::recentEntries();
  // Matches part of the message text, so rewording that log line fails this test.
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const LogEntry& entry) {
    return entry.message.find("using the Haar cascade") != std::string::npos;
  }));
}

TEST(VisionModels, AProgramInsideTheBuildTreeUsesTheBuildsModels) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("lanternfly-models-layout-" + std::to_string(::getpid()));
  fs::create_directories(root / "build/share/lanternfly/models");
  // canonical() needs an existing path, so the folders are created first; it also resolves a
  // temporary directory that is a symbolic link.
  const fs::path build = fs::canonical(root / "build");
  EXPECT_EQ(VisionModels::directoryFor(build / "Lanternfly/App/lanternfly", build),
            build / "share/lanternfly/models");
  // An installed program without models is told its own place, never the tree's.
  EXPECT_EQ(VisionModels::directoryFor(root / "prefix/bin/lanternfly", build),
            root / "prefix/share/lanternfly/models");
  // The checks above are EXPECTs, so a mismatch still reaches this cleanup.
  fs::remove_all(root);

  // This test program runs from inside the real build tree.
  LF_REQUIRE_MODEL(VisionModels::faceDetection);
  // Both sides are normalised, so different spellings of one folder compare equal.
  EXPECT_EQ(fs::weakly_canonical(VisionModels::directoryFor(ShareFolder::runningExecutable(),
                                                            ShareFolder::buildTree())),
            fs::weakly_canonical(test::modelPath(VisionModels::faceDetection).parent_path()));
}

} // namespace
