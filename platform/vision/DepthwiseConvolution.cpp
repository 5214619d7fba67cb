#include "platform/vision/DepthwiseConvolution.h"

#include <algorithm>
#include <mutex>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include "platform/cpu/VectorPaths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define LF_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LF_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef LF_UNDER_THREAD_SANITIZER
#define LF_UNDER_THREAD_SANITIZER 0
#endif

namespace lanternfly::platform {

namespace {

// A stride's phase planes: the padded channel split so that plane p holds
// the padded columns p, p + stride, p + 2 stride, ... The kernel tap in
// column j of output column x then reads phase j % stride at x + j / stride.
struct Phases {
  int stride = 1;
  int width = 0; // floats per row of one phase plane
  int rows = 0;  // padded rows
  std::vector<float> data;

  const float* row(int phase, int y) const {
    return data.data() + (static_cast<size_t>(phase) * rows + y) * width;
  }
  float* row(int phase, int y) { return data.data() + (static_cast<size_t>(phase) * rows + y) * width; }
};

// One channel's kernel and where to write, for the row kernels below.
struct Plane {
  const Phases* phases;
  const float* weights; // kernelH x kernelW
  float bias;
  int kernelH, kernelW, strideH;
  float* out;
  int outW;
};

// out[y][x] = bias + sum over i, j of w[i][j] * padded[y * sH + i][x * sW + j]
template <class Unused = void> inline void convolveRowsBody(const Plane& p, int firstRow, int endRow) {
  for (int y = firstRow; y < endRow; ++y) {
    float* out = p.out + static_cast<size_t>(y) * p.outW;
    std::fill(out, out + p.outW, p.bias);
    for (int i = 0; i < p.kernelH; ++i) {
      for (int j = 0; j < p.kernelW; ++j) {
        const float w = p.weights[i * p.kernelW + j];
        const float* in = p.phases->row(j % p.phases->stride, y * p.strideH + i) + j / p.phases->stride;
        for (int x = 0; x < p.outW; ++x) {
          out[x] += w * in[x];
        }
      }
    }
  }
}

// The same with eight outputs kept in a register across all taps; the
// last, partial group of a row is summed in full (the phase planes' rows
// have room past their end) and stored in part. An explicit check picks it
// at run time (ifunc resolvers run before a sanitizer's runtime is up).
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void convolveRowsAvx2(const Plane& p, int firstRow, int endRow) {
  const int taps = p.kernelH * p.kernelW;
  const int stride = p.phases->stride;
  std::vector<const float*> tapRows(static_cast<size_t>(taps));
  alignas(32) float last[8];
  for (int y = firstRow; y < endRow; ++y) {
    for (int t = 0; t < taps; ++t) {
      const int i = t / p.kernelW;
      const int j = t % p.kernelW;
      tapRows[static_cast<size_t>(t)] = p.phases->row(j % stride, y * p.strideH + i) + j / stride;
    }
    float* out = p.out + static_cast<size_t>(y) * p.outW;
    for (int x = 0; x < p.outW; x += 8) {
      __m256 sum = _mm256_set1_ps(p.bias);
      for (int t = 0; t < taps; ++t) {
        sum = _mm256_fmadd_ps(_mm256_broadcast_ss(p.weights + t),
                              _mm256_loadu_ps(tapRows[static_cast<size_t>(t)] + x), sum);
      }
      if (x + 8 <= p.outW) {
        _mm256_storeu_ps(out + x, sum);
      } else {
        _mm256_store_ps(last, sum);
        std::copy(last, last + (p.outW - x), out + x);
      }
    }
  }
}

bool hasAvx2Fma() {
  return vectorpaths::avx2Fma();
}
#endif

void convolveRows(const Plane& p, int firstRow, int endRow) {
#if defined(__x86_64__)
  if (hasAvx2Fma()) {
    convolveRowsAvx2(p, firstRow, endRow);
    return;
  }
#endif
  convolveRowsBody(p, firstRow, endRow);
}

// A parameter given as one value for both axes or as (height, width).
bool pairOf(const cv::dnn::LayerParams& params, const char* name, int& h, int& w) {
  if (!params.has(name)) {
    return false;
  }
  const cv::dnn::DictValue& v = params.get(name);
  if (v.size() == 1) {
    h = w = v.get<int>(0);
  } else if (v.size() == 2) {
    h = v.get<int>(0);
    w = v.get<int>(1);
  } else {
    return false;
  }
  return true;
}

cv::Ptr<cv::dnn::Layer> makeConvolution(cv::dnn::LayerParams& params) {
  if (DepthwiseConvolution::takes(params)) {
    return cv::makePtr<DepthwiseConvolution>(params);
  }
  return cv::dnn::ConvolutionLayer::create(params);
}

} // namespace

void DepthwiseConvolution::install() {
  static std::once_flag once;
  std::call_once(once, [] { cv::dnn::LayerFactory::registerLayer("Convolution", makeConvolution); });
}

bool DepthwiseConvolution::takes(const cv::dnn::LayerParams& params) {
  if (params.blobs.empty() || params.blobs[0].dims != 4 || params.blobs[0].type() != CV_32F) {
    return false;
  }
  const cv::Mat& w = params.blobs[0];
  const int channels = w.size[0];
  if (w.size[1] != 1 || params.get<int>("group", 1) != channels || channels < 2) {
    return false;
  }
  if (params.blobs.size() > 1 && params.blobs[1].total() != static_cast<size_t>(channels)) {
    return false;
  }
  if (!params.get<cv::String>("pad_mode", "").empty()) {
    return false; // padding worked out from the input size: left to OpenCV
  }
  int dh = 1, dw = 1;
  pairOf(params, "dilation", dh, dw);
  if (params.has("dilation") && (dh != 1 || dw != 1)) {
    return false;
  }
  if (params.has("pad")) {
    const size_t n = params.get("pad").size();
    if (n != 1 && n != 2 && n != 4) {
      return false;
    }
  }
  int sh = 1, sw = 1;
  pairOf(params, "stride", sh, sw);
  return sh >= 1 && sw >= 1 && w.size[2] * w.size[3] > 9;
}

DepthwiseConvolution::DepthwiseConvolution(const cv::dnn::LayerParams& params) {
  setParamsFrom(params);
  const cv::Mat& w = params.blobs[0];
  channels_ = w.size[0];
  kernelH_ = w.size[2];
  kernelW_ = w.size[3];
  pairOf(params, "stride", strideH_, strideW_);
  if (params.has("pad")) {
    // (top, left, bottom, right) when four values; otherwise the same both sides.
    const cv::dnn::DictValue& v = params.get("pad");
    if (v.size() == 4) {
      padTop_ = v.get<int>(0);
      padLeft_ = v.get<int>(1);
      padBottom_ = v.get<int>(2);
      padRight_ = v.get<int>(3);
    } else {
      pairOf(params, "pad", padTop_, padLeft_);
      padBottom_ = padTop_;
      padRight_ = padLeft_;
    }
  }
  const float* source = w.ptr<float>();
  weights_.assign(source, source + w.total());
  bias_.assign(static_cast<size_t>(channels_), 0.0f);
  if (params.blobs.size() > 1) {
    cv::Mat b = params.blobs[1].reshape(1, 1);
    for (int c = 0; c < channels_; ++c) {
      bias_[static_cast<size_t>(c)] = b.at<float>(c);
    }
  }
}

bool DepthwiseConvolution::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                           std::vector<cv::dnn::MatShape>& outputs,
                                           std::vector<cv::dnn::MatShape>&) const {
  CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == channels_);
  const int outH = (inputs[0][2] + padTop_ + padBottom_ - kernelH_) / strideH_ + 1;
  const int outW = (inputs[0][3] + padLeft_ + padRight_ - kernelW_) / strideW_ + 1;
  CV_Assert(outH > 0 && outW > 0);
  outputs.assign(1, cv::dnn::MatShape{inputs[0][0], channels_, outH, outW});
  return false;
}

void DepthwiseConvolution::forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
                                   cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArray.getMatVector(inputs);
  outputsArray.getMatVector(outputs);
  const cv::Mat& input = inputs[0];
  cv::Mat& output = outputs[0];
  CV_Assert(input.type() == CV_32F && input.isContinuous() && output.isContinuous());
  const int inH = input.size[2], inW = input.size[3];
  const int outH = output.size[2], outW = output.size[3];
  // The padded rows and columns the outputs read (padding on the far side
  // beyond them is never read; an input row or column past them is unused).
  const int rows = (outH - 1) * strideH_ + kernelH_;
  const int cols = (outW - 1) * strideW_ + kernelW_;
  const int planes = input.size[0] * channels_;
  const float* in = input.ptr<float>();
  float* out = output.ptr<float>();

  // A few stripes per thread: each fills one buffer, whose padding (the
  // same for every channel) stays zero while it copies channel after
  // channel into the middle.
  const auto convolveStripe = [&](const cv::Range& range) {
    Phases phases;
    phases.stride = strideW_;
    phases.width = (cols + strideW_ - 1) / strideW_ + 8; // room for the last vector's loads
    phases.rows = rows;
    phases.data.assign(static_cast<size_t>(strideW_) * rows * phases.width, 0.0f);
    for (int plane = range.start; plane < range.end; ++plane) {
      const int c = plane % channels_;
      const float* source = in + static_cast<size_t>(plane) * inH * inW;
      for (int y = 0; y < rows; ++y) {
        const int sy = y - padTop_;
        if (sy < 0 || sy >= inH) {
          continue;
        }
        const float* sourceRow = source + static_cast<size_t>(sy) * inW;
        const int end = std::min(cols, inW + padLeft_);
        if (end <= padLeft_) {
          continue;
        }
        if (strideW_ == 1) {
          std::copy(sourceRow, sourceRow + (end - padLeft_), phases.row(0, y) + padLeft_);
          continue;
        }
        for (int x = padLeft_, phase = padLeft_ % strideW_, k = padLeft_ / strideW_; x < end; ++x) {
          phases.row(phase, y)[k] = sourceRow[x - padLeft_];
          if (++phase == strideW_) {
            phase = 0;
            ++k;
          }
        }
      }
      Plane p{&phases,
              weights_.data() + static_cast<size_t>(c) * kernelH_ * kernelW_,
              bias_[static_cast<size_t>(c)],
              kernelH_,
              kernelW_,
              strideH_,
              out + static_cast<size_t>(plane) * outH * outW,
              outW};
      convolveRows(p, 0, outH);
    }
  };
#if LF_UNDER_THREAD_SANITIZER
  // OpenCV's worker pool is not built with the thread sanitizer, which then
  // cannot see its hand-offs and takes every stripe for a race (and its
  // bookkeeping of those makes the run hundreds of times slower). The stripes
  // share nothing, so under the sanitizer they run one after another here.
  convolveStripe(cv::Range(0, planes));
#else
  cv::parallel_for_(cv::Range(0, planes), convolveStripe,
                    std::min(planes, 2 * std::max(1, cv::getNumThreads())));
#endif
}

} // namespace lanternfly::platform
