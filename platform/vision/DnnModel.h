#pragma once
// One converted model run by OpenCV's DNN module (the runners' fall-back,
// see ModelRunner.h), and the letterbox that fits a BGRA image into the
// model's square RGB input.
//
// One thread at a time.

#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "platform/PixelBuffer.h"
#include "platform/vision/AreaScaler.h"
#include "platform/vision/ImageSquare.h"
#include "platform/vision/ModelRunner.h"

namespace lanternfly::platform {

class DnnModel final : public ModelRunner {
public:
  // Null when the file is missing or not a model OpenCV can run.
  static std::unique_ptr<DnnModel> load(const std::filesystem::path& onnx);

  // Runs the model on one NHWC float input; the outputs in the model's
  // order. Throws VisionError.
  const std::vector<cv::Mat>& run(const cv::Mat& input) override;

private:
  explicit DnnModel(cv::dnn::Net net);
  cv::dnn::Net net_;
  std::vector<cv::String> outputNames_;
  std::vector<cv::Mat> outputs_;
};

// An image scaled into a square of `size` pixels, centred, aspect kept, the
// rest black; channels RGB scaled from 0...255 to lo...hi. `fraction` below
// 1 makes the image's long side that share of the square (a wider border).
// Given a view, only that square of the image is shown, filling the model's
// square; where it reaches past the image the model sees black.
struct Letterbox {
  float scale = 1; // model pixels per image pixel
  float padX = 0;  // model pixels left of the image
  float padY = 0;
  int size = 0;
  cv::Mat rgb;  // size x size, CV_32FC3
  cv::Mat blob; // the same memory as 1 x size x size x 3

  void fill(const PixelBuffer& image, int size, float lo, float hi, float fraction = 1.0f);
  // The same for a BGRA picture (CV_8UC4, may be a view into a larger one).
  void fill(const cv::Mat& bgra, int size, float lo, float hi, float fraction = 1.0f);
  void fill(const cv::Mat& bgra, int size, float lo, float hi, const ImageSquare& view);
  // A model-input position (0...1) in image pixels.
  float imageX(float u) const { return (u * static_cast<float>(size) - padX) / scale; }
  float imageY(float v) const { return (v * static_cast<float>(size) - padY) / scale; }

private:
  AreaScaler shrinker_;
  cv::Mat scaled_;
  cv::Mat canvas_;
};

// The NHWC blob over a continuous CV_32FC3 square image.
cv::Mat nhwcBlob(cv::Mat& rgb);

// A BGRA buffer as a CV_8UC4 matrix over the same memory.
cv::Mat bgraView(const PixelBuffer& image);

} // namespace lanternfly::platform
