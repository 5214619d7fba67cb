#include "platform/vision/DnnModel.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "platform/vision/AreaScaler.h"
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
  fill(bgra, side, lo, hi, ImageSquare::around(bgra.cols, bgra.rows, fraction));
}

void Letterbox::fill(const cv::Mat& bgra, int side, float lo, float hi, const ImageSquare& view) {
  size = side;
  scale = static_cast<float>(side) / std::max(view.side, 1.0f);
  // The part of the image inside the view, in whole pixels, and where it
  // lands in the model's square.
  const int x0 = std::clamp(static_cast<int>(std::floor(view.left)), 0, bgra.cols);
  const int y0 = std::clamp(static_cast<int>(std::floor(view.top)), 0, bgra.rows);
  const int x1 = std::clamp(static_cast<int>(std::ceil(view.left + view.side)), x0, bgra.cols);
  const int y1 = std::clamp(static_cast<int>(std::ceil(view.top + view.side)), y0, bgra.rows);
  const int tx = std::clamp(static_cast<int>(std::lround((static_cast<float>(x0) - view.left) * scale)), 0, side - 1);
  const int ty = std::clamp(static_cast<int>(std::lround((static_cast<float>(y0) - view.top) * scale)), 0, side - 1);
  const int tw = std::clamp(static_cast<int>(std::lround(static_cast<float>(x1 - x0) * scale)), 1, side - tx);
  const int th = std::clamp(static_cast<int>(std::lround(static_cast<float>(y1 - y0) * scale)), 1, side - ty);
  // Model pixels left of and above the image's origin, from the integer
  // placement, so that imageX/imageY invert it.
  padX = static_cast<float>(tx) - static_cast<float>(x0) * scale;
  padY = static_cast<float>(ty) - static_cast<float>(y0) * scale;
  const auto gain = static_cast<float>((hi - lo) / 255.0);
  try {
    const cv::Rect into(tx, ty, tw, th);
    const cv::Mat part = x1 > x0 && y1 > y0 ? bgra(cv::Rect(x0, y0, x1 - x0, y1 - y0)) : cv::Mat();
    if (!part.empty() && AreaScaler::shrinks(part.size(), into.size())) {
      // The picture shrunk straight in, black in the bands around it.
      rgb.create(side, side, CV_32FC3);
      const cv::Scalar black = cv::Scalar::all(lo);
      rgb.rowRange(0, ty).setTo(black);
      rgb.rowRange(ty + th, side).setTo(black);
      rgb(cv::Rect(0, ty, tx, th)).setTo(black);
      rgb(cv::Rect(tx + tw, ty, side - tx - tw, th)).setTo(black);
      shrinker_.shrink(part, rgb, into, gain, lo);
    } else {
      // Enlarged (a view smaller than the model's input): rare, by OpenCV.
      canvas_.create(side, side, CV_8UC3);
      canvas_.setTo(cv::Scalar::all(0));
      if (!part.empty()) {
        cv::resize(part, scaled_, into.size(), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(scaled_, canvas_(into), cv::COLOR_BGRA2RGB);
      }
      canvas_.convertTo(rgb, CV_32FC3, gain, lo);
    }
  } catch (const cv::Exception& error) {
    throw VisionError(error.what());
  }
  blob = nhwcBlob(rgb);
}

} // namespace lanternfly::platform
