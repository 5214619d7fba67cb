#pragma once
// What the detectors run a converted model through: one NHWC float input
// in, the model's outputs out. Two engines: XNNPACK (XnnModel), which runs
// these small networks several times cheaper, and OpenCV's DNN module
// (DnnModel), kept as the fall-back for a machine or build where XNNPACK
// cannot run the graph.
//
// One thread at a time.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace lanternfly::platform {

class ModelRunner {
public:
  virtual ~ModelRunner() = default;
  // Runs the model on one NHWC float input of the model's size; the outputs
  // in the model's order, each flat in the model's element order, valid
  // until the next run. Throws VisionError.
  virtual const std::vector<cv::Mat>& run(const cv::Mat& input) = 0;
};

// The models run on the thread that asks for them (each feed's own vision
// thread), with no workers. A model is a hundred-odd layers of tens of
// microseconds each, and each layer's share handed to a worker is waited for
// by spinning: on two busy cores a second thread took a few percent off a
// palm pass for four-fifths more CPU, and where the worker had to wait for
// a core the waiting side spun for many times the pass's own cost (the
// benchmark's xnnpack_2t). Two feeds, one thread each.
constexpr size_t defaultModelThreads = 1;

enum class InferenceEngine {
  // XNNPACK when its graph file loads and the processor suits it, else
  // OpenCV.
  fastest,
  xnnpack,
  opencv,
};

// The model converted from one original, named by any of its files: the
// engine reads its own file beside it (<name>.xnngraph for XNNPACK,
// <name>.onnx for OpenCV). Null when the chosen engine cannot run it.
// `threads` is how many threads XNNPACK runs the model on, the caller's
// included; OpenCV uses its own process-wide threads.
std::unique_ptr<ModelRunner> loadModel(const std::filesystem::path& model, InferenceEngine engine,
                                       size_t threads = defaultModelThreads);

} // namespace lanternfly::platform
