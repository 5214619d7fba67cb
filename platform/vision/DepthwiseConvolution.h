#pragma once
// Depthwise convolutions (each channel filtered by a kernel of its own) with
// kernels larger than 3 x 3, for OpenCV's DNN module. The hand and face
// models are mostly 5 x 5 depthwise convolutions, which OpenCV 4.6 runs on a
// general scalar path; here each output row is summed in vector registers
// over a zero-padded copy of its channel, split into one plane per stride
// phase so that every load is contiguous. The results match OpenCV's layer
// to float rounding.
//
// install() replaces OpenCV's "Convolution" layer factory for the whole
// process (nets loaded before keep their layers): convolutions this layer
// takes are built here, every other one by OpenCV as before. Safe to call
// from any thread, any number of times. The layer itself runs on the thread
// that runs its net, spreading channels over OpenCV's worker threads.

#include <memory>
#include <vector>

#include <opencv2/dnn.hpp>

namespace lanternfly::platform {

class DepthwiseConvolution final : public cv::dnn::Layer {
public:
  static void install();

  // Whether a convolution with these parameters is one this layer runs:
  // 2-D, one input and one output channel per group, kernel over 3 x 3, no
  // dilation.
  static bool takes(const cv::dnn::LayerParams& params);

  explicit DepthwiseConvolution(const cv::dnn::LayerParams& params);

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
               cv::OutputArrayOfArrays internals) override;

private:
  int channels_ = 0;
  int kernelH_ = 0, kernelW_ = 0;
  int strideH_ = 1, strideW_ = 1;
  int padTop_ = 0, padLeft_ = 0, padBottom_ = 0, padRight_ = 0;
  std::vector<float> weights_; // channels x kernelH x kernelW
  std::vector<float> bias_;    // channels
};

} // namespace lanternfly::platform
