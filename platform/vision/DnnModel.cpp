#include "platform/vision/DnnModel.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "platform/vision/DepthwiseConvolution.h"
#include "platform/vision/VisionError.h"

namespace lanternfly::platform {

std::unique_ptr<DnnModel> DnnModel::load(const std::filesystem::path& onnx) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(onnx, error)) {
    return nullptr;
  }
  // The hand and face models spend most of their time in large depthwise
  // kernels, which OpenCV's own layer runs several times slower.
  DepthwiseConvolution::install();
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(onnx.string());
    if (net.empty()) {
      return nullptr;
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return std::unique_ptr<DnnModel>(new DnnModel(std::move(net)));
  } catch (const cv::Exception&) {
    return nullptr;
  }
}

DnnModel::DnnModel(cv::dnn::Net net) : net_(std::move(net)) {
  // The converter names the outputs output0, output1, ... in the model's order.
  std::vector<cv::String> names = net_.getUnconnectedOutLayersNames();
  std::sort(names.begin(), names.end());
  outputNames_ = names;
}

const std::vector<cv::Mat>& DnnModel::run(const cv::Mat& input) {
  try {
    net_.setInput(input);
    net_.forward(outputs_, outputNames_);
  } catch (const cv::Exception& error) {
    throw VisionError(error.what());
  }
  return outputs_;
}

cv::Mat nhwcBlob(cv::Mat& rgb) {
  int dims[4] = {1, rgb.rows, rgb.cols, 3};
  return cv::Mat(4, dims, CV_32F, rgb.ptr<float>());
}

cv::Mat bgraView(const PixelBuffer& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uint8_t*>(image.data()), image.stride());
}

void Letterbox::fill(const PixelBuffer& image, int side, float lo, float hi, float fraction) {
  fill(bgraView(image), side, lo, hi, fraction);
}

void Letterbox::fill(const cv::Mat& bgra, int side, float lo, float hi, float fraction) {
  size = side;
  const int w = bgra.cols;
  const int h = bgra.rows;
  scale = static_cast<float>(side) * std::clamp(fraction, 0.01f, 1.0f) / static_cast<float>(std::max(w, h));
  int sw = std::clamp(static_cast<int>(std::lround(static_cast<float>(w) * scale)), 1, side);
  int sh = std::clamp(static_cast<int>(std::lround(static_cast<float>(h) * scale)), 1, side);
  padX = static_cast<float>(side - sw) / 2;
  padY = static_cast<float>(side - sh) / 2;
  try {
    cv::resize(bgra, scaled_, cv::Size(sw, sh), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    canvas_.create(side, side, CV_8UC3);
    canvas_.setTo(cv::Scalar::all(0));
    cv::Mat target = canvas_(cv::Rect((side - sw) / 2, (side - sh) / 2, sw, sh));
    cv::cvtColor(scaled_, target, cv::COLOR_BGRA2RGB);
    // Keep the reported pads equal to the integer placement.
    padX = static_cast<float>((side - sw) / 2);
    padY = static_cast<float>((side - sh) / 2);
    canvas_.convertTo(rgb, CV_32FC3, (hi - lo) / 255.0, lo);
  } catch (const cv::Exception& error) {
    throw VisionError(error.what());
  }
  blob = nhwcBlob(rgb);
}

} // namespace lanternfly::platform
