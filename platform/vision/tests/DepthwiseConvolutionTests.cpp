// The depthwise convolution against OpenCV's own convolution layer on the
// same weights and input: kernels, strides and paddings as the hand and face
// models have them, and the awkward sizes (rows shorter than a vector,
// uneven padding, more than one picture).

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include "platform/cpu/VectorPaths.h"
#include "platform/vision/DepthwiseConvolution.h"

using namespace lanternfly::platform;

namespace {

struct Shape {
  int pictures, channels, height, width;
  int kernelH, kernelW;
  int strideH, strideW;
  int padTop, padLeft, padBottom, padRight;
  bool bias;
};

cv::dnn::LayerParams paramsFor(const Shape& s) {
  cv::theRNG() = cv::RNG(17);
  cv::dnn::LayerParams params;
  params.name = "depthwise";
  params.type = "Convolution";
  int dims[4] = {s.channels, 1, s.kernelH, s.kernelW};
  cv::Mat weights(4, dims, CV_32F);
  cv::randu(weights, -1, 1);
  params.blobs.push_back(weights);
  if (s.bias) {
    cv::Mat bias(1, s.channels, CV_32F);
    cv::randu(bias, -1, 1);
    params.blobs.push_back(bias);
  }
  const int kernel[2] = {s.kernelH, s.kernelW};
  const int stride[2] = {s.strideH, s.strideW};
  const int pad[4] = {s.padTop, s.padLeft, s.padBottom, s.padRight};
  params.set("kernel_size", cv::dnn::DictValue::arrayInt(kernel, 2));
  params.set("stride", cv::dnn::DictValue::arrayInt(stride, 2));
  params.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
  params.set("group", s.channels);
  params.set("num_output", s.channels);
  params.set("bias_term", s.bias);
  return params;
}

// The output of one convolution layer of `type` on `input`, and whether the
// net built it as a DepthwiseConvolution.
cv::Mat convolve(const std::string& type, cv::dnn::LayerParams params, const cv::Mat& input, bool& ours) {
  cv::dnn::Net net;
  const int id = net.addLayerToPrev("depthwise", type, params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setInput(input);
  cv::Mat out = net.forward().clone();
  ours = dynamic_cast<DepthwiseConvolution*>(net.getLayer(id).get()) != nullptr;
  return out;
}

class DepthwiseConvolutionTest : public testing::TestWithParam<Shape> {
protected:
  static void SetUpTestSuite() {
    // OpenCV's own layer under a name of its own, to compare with.
    cv::dnn::LayerFactory::registerLayer("OpenCVConvolution", [](cv::dnn::LayerParams& params) {
      return cv::Ptr<cv::dnn::Layer>(cv::dnn::ConvolutionLayer::create(params));
    });
    DepthwiseConvolution::install();
  }
  static void TearDownTestSuite() { cv::dnn::LayerFactory::unregisterLayer("OpenCVConvolution"); }
};

TEST_P(DepthwiseConvolutionTest, MatchesOpenCVsConvolution) {
  const Shape& s = GetParam();
  cv::dnn::LayerParams params = paramsFor(s);
  int dims[4] = {s.pictures, s.channels, s.height, s.width};
  cv::Mat input(4, dims, CV_32F);
  cv::randu(input, -2, 2);
  // OpenCV's layer takes no uneven padding: it gets the input zero-padded
  // beforehand (as OpenCV's model importers do it) and no padding of its own.
  int paddedDims[4] = {s.pictures, s.channels, s.height + s.padTop + s.padBottom,
                       s.width + s.padLeft + s.padRight};
  cv::Mat padded(4, paddedDims, CV_32F);
  for (int n = 0; n < s.pictures; ++n) {
    for (int c = 0; c < s.channels; ++c) {
      cv::Mat plane(s.height, s.width, CV_32F, input.ptr<float>(n, c));
      cv::Mat target(paddedDims[2], paddedDims[3], CV_32F, padded.ptr<float>(n, c));
      cv::copyMakeBorder(plane, target, s.padTop, s.padBottom, s.padLeft, s.padRight, cv::BORDER_CONSTANT, 0);
    }
  }
  cv::dnn::LayerParams unpadded = params;
  const int noPad[4] = {0, 0, 0, 0};
  unpadded.set("pad", cv::dnn::DictValue::arrayInt(noPad, 4));
  bool opencvOurs = false, ours = false;
  cv::Mat expected = convolve("OpenCVConvolution", unpadded, padded, opencvOurs);
  cv::Mat actual = convolve("Convolution", params, input, ours);
  EXPECT_FALSE(opencvOurs);
  EXPECT_TRUE(ours) << "the net did not use the depthwise layer";
  ASSERT_EQ(cv::dnn::shape(actual), cv::dnn::shape(expected));
  EXPECT_LE(cv::norm(actual.reshape(1, 1), expected.reshape(1, 1), cv::NORM_INF), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DepthwiseConvolutionTest,
                         testing::Values(
                             // The palm model's first stage.
                             Shape{1, 32, 96, 96, 5, 5, 1, 1, 2, 2, 2, 2, true},
                             // Stride 2 with the extra padding row and column on the far side.
                             Shape{1, 24, 56, 56, 5, 5, 2, 2, 1, 1, 2, 2, true},
                             Shape{1, 8, 57, 31, 5, 5, 2, 2, 1, 1, 2, 2, true},
                             // Rows shorter than one vector; rows that end in a part vector.
                             Shape{1, 64, 7, 7, 5, 5, 1, 1, 2, 2, 2, 2, true},
                             Shape{1, 3, 13, 21, 5, 5, 1, 1, 2, 2, 2, 2, false},
                             // No padding, an uneven kernel and stride, two pictures.
                             Shape{2, 5, 20, 18, 7, 3, 2, 1, 0, 0, 0, 0, true},
                             Shape{1, 4, 16, 16, 5, 5, 3, 3, 2, 2, 2, 2, true}));

TEST(DepthwiseConvolution, TakesOnlyTheLargeDepthwiseKernels) {
  struct Case {
    Shape shape;
    int dilation;
    bool taken;
  } cases[] = {
      {{1, 32, 8, 8, 5, 5, 1, 1, 2, 2, 2, 2, true}, 1, true},
      {{1, 32, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, true}, 1, false}, // OpenCV's own is fast for 3 x 3
      {{1, 32, 8, 8, 5, 5, 1, 1, 4, 4, 4, 4, true}, 2, false},
  };
  for (const Case& c : cases) {
    cv::dnn::LayerParams params = paramsFor(c.shape);
    const int dilation[2] = {c.dilation, c.dilation};
    params.set("dilation", cv::dnn::DictValue::arrayInt(dilation, 2));
    EXPECT_EQ(DepthwiseConvolution::takes(params), c.taken) << c.shape.kernelH << " dilation " << c.dilation;
  }
  // An ordinary convolution: every input channel into every output.
  cv::dnn::LayerParams full = paramsFor({1, 4, 8, 8, 5, 5, 1, 1, 2, 2, 2, 2, true});
  int dims[4] = {4, 4, 5, 5};
  full.blobs[0] = cv::Mat(4, dims, CV_32F, cv::Scalar(0.1));
  full.set("group", 1);
  EXPECT_FALSE(DepthwiseConvolution::takes(full));
}

} // namespace

// The vector loop against the plain one (which runs where the processor has
// no AVX2): every row tail of an eight-lane step, both strides, with and
// without padding. They differ only by the fused multiply-add's rounding.
TEST_F(DepthwiseConvolutionTest, VectorAndPlainLoopsAgreeOverEveryRowTail) {
  for (int width = 1; width <= 18; ++width) {
    for (const Shape& s : {Shape{1, 3, 6, width, 5, 5, 1, 1, 2, 2, 2, 2, true},
                           Shape{1, 2, 7, width + 4, 5, 5, 2, 2, 1, 1, 2, 2, true},
                           Shape{1, 2, 6, width + 4, 5, 5, 1, 1, 0, 0, 0, 0, false}}) {
      cv::dnn::LayerParams params = paramsFor(s);
      int dims[4] = {s.pictures, s.channels, s.height, s.width};
      cv::Mat input(4, dims, CV_32F);
      cv::randu(input, -2, 2);
      bool ours = false;
      const cv::Mat fast = convolve("Convolution", params, input, ours);
      ASSERT_TRUE(ours);
      cv::Mat plain;
      {
        vectorpaths::ScopedPlainLoops plainLoops;
        plain = convolve("Convolution", params, input, ours);
      }
      ASSERT_EQ(cv::dnn::shape(fast), cv::dnn::shape(plain));
      EXPECT_LE(cv::norm(fast.reshape(1, 1), plain.reshape(1, 1), cv::NORM_INF), 1e-5)
          << "width " << s.width << ", stride " << s.strideW;
    }
  }
}
