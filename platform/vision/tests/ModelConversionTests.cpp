// The converted models against the original TFLite models: all run on the
// same crop of a real photo, the TFLite model by the converter's own plain
// NHWC evaluator (no TFLite interpreter exists in Debian), the ONNX model by
// OpenCV and the graph by XNNPACK; every output of either engine must agree
// with the original, and the two engines with each other, within 1e-3.

#include <cmath>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/ProcessRunner.h"
#include "platform/vision/DnnModel.h"
#include "platform/vision/ModelRunner.h"
#include "platform/vision/VisionModels.h"
#include "platform/vision/tests/Models.h"
#include "platform/vision/tests/Photos.h"

using namespace lanternfly;
using namespace lanternfly::platform;

namespace {

struct Case {
  std::string_view model;
  const char* photo;
  cv::Rect crop;
  int size;
  float lo, hi;
};

std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> values(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

class ModelConversion : public testing::TestWithParam<Case> {};

TEST_P(ModelConversion, ConvertedModelMatchesTheOriginalOnAPhotoCrop) {
  const Case& c = GetParam();
  LF_REQUIRE_MODEL(c.model);
  std::filesystem::path tflite = test::modelPath(c.model).replace_extension(".tflite");
  ASSERT_TRUE(std::filesystem::is_regular_file(tflite)) << tflite << " is missing (the build writes it)";
  LF_REQUIRE_PHOTO(bgr, c.photo);

  cv::Mat crop, rgb, input;
  cv::resize(bgr(c.crop), crop, cv::Size(c.size, c.size), 0, 0, cv::INTER_AREA);
  cv::cvtColor(crop, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(input, CV_32FC3, (c.hi - c.lo) / 255.0, c.lo);

  auto dir = std::filesystem::temp_directory_path() / ("lf-conversion-" + std::to_string(::getpid()) + "-" +
                                                        std::string(c.model));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "input.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.ptr<float>()),
              static_cast<std::streamsize>(input.total() * 3 * sizeof(float)));
  }
  ProcessResult evaluated = ProcessRunner::run({"/usr/bin/python3", LF_SOURCE_DIR "/tools/vision-models/vision_models.py",
                                                "evaluate", tflite.string(), (dir / "input.f32").string(),
                                                (dir / "expected").string()});
  ASSERT_TRUE(evaluated.succeeded()) << evaluated.output;

  auto opencv = loadModel(test::modelPath(c.model), InferenceEngine::opencv);
  auto xnnpack = loadModel(test::modelPath(c.model), InferenceEngine::xnnpack);
  ASSERT_TRUE(opencv) << "OpenCV does not load " << c.model;
  ASSERT_TRUE(xnnpack) << "XNNPACK does not load the graph of " << c.model << " (see the log)";
  // Copies: each engine's outputs live until its next run only.
  std::vector<cv::Mat> byOpenCV;
  for (const cv::Mat& m : opencv->run(nhwcBlob(input))) {
    byOpenCV.push_back(m.clone());
  }
  const std::vector<cv::Mat>& byXnnpack = xnnpack->run(nhwcBlob(input));
  ASSERT_EQ(byOpenCV.size(), byXnnpack.size());
  auto worstDifference = [](const cv::Mat& got, const float* expected) {
    const float* p = got.ptr<float>();
    double worst = 0;
    for (size_t i = 0; i < got.total(); ++i) {
      worst = std::max(worst, static_cast<double>(std::abs(p[i] - expected[i])));
    }
    return worst;
  };
  for (size_t k = 0; k < byOpenCV.size(); ++k) {
    std::vector<float> expected = readFloats(dir / ("expected" + std::to_string(k) + ".f32"));
    ASSERT_EQ(expected.size(), byOpenCV[k].total()) << "output " << k;
    ASSERT_EQ(expected.size(), byXnnpack[k].total()) << "output " << k;
    EXPECT_LT(worstDifference(byOpenCV[k], expected.data()), 1e-3) << c.model << " output " << k << " by OpenCV";
    EXPECT_LT(worstDifference(byXnnpack[k], expected.data()), 1e-3) << c.model << " output " << k << " by XNNPACK";
    EXPECT_LT(worstDifference(byXnnpack[k], byOpenCV[k].ptr<float>()), 1e-3)
        << c.model << " output " << k << ": XNNPACK against OpenCV";
  }
  std::filesystem::remove_all(dir);
}

// Every converted model is valid ONNX for the operator set it declares, so
// any runtime that reads the standard can run it, not only OpenCV.
TEST(ModelConversionCheck, EveryConvertedModelPassesTheOnnxChecker) {
  std::vector<std::string> command{"/usr/bin/python3", LF_SOURCE_DIR "/tools/vision-models/vision_models.py", "check"};
  for (std::string_view model :
       {VisionModels::palmDetection, VisionModels::handLandmarks, VisionModels::faceDetection}) {
    LF_REQUIRE_MODEL(model);
    command.push_back(test::modelPath(model).string());
  }
  ProcessResult checked = ProcessRunner::run(command);
  EXPECT_TRUE(checked.succeeded()) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelConversion,
    testing::Values(Case{VisionModels::palmDetection, "two_hands_thumbs_up.jpg", {0, 0, 427, 427}, 192, 0, 1},
                    Case{VisionModels::handLandmarks, "hand_thumb_up.jpg", {120, 40, 300, 300}, 224, 0, 1},
                    Case{VisionModels::faceDetection, "faces.jpg", {0, 0, 853, 853}, 128, -1, 1}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name(info.param.model.substr(0, info.param.model.find('.')));
      return name;
    });

} // namespace
