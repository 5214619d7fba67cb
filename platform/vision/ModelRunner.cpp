/*
 * Picks the inference engine for a model, handing out the XNNPACK runner when its graph loads and
 * otherwise the OpenCV one, unless the caller insisted on XNNPACK.
 */
#include "platform/vision/ModelRunner.h"

#include "platform/Log.h"
#include "platform/vision/DnnModel.h"
#include "platform/vision/XnnModel.h"

namespace lanternfly::platform {

std::unique_ptr<ModelRunner> loadModel(const std::filesystem::path& model, InferenceEngine engine,
                                       size_t threads) {
  if (engine != InferenceEngine::opencv) {
    std::string error;
    // A copy, because replace_extension changes the path in place and the OpenCV branch below
    // starts again from `model`.
    std::filesystem::path graph = model;
    if (auto runner = XnnModel::load(graph.replace_extension(".xnngraph"), threads, error)) {
      return runner;
    }
    if (engine == InferenceEngine::xnnpack) {
      return nullptr;
    }
    Log::get("studio.quillmere.Lanternfly", "Vision").error("{}; running the model with OpenCV instead", error);
  }
  std::filesystem::path onnx = model;
  return DnnModel::load(onnx.replace_extension(".onnx"));
}

} // namespace lanternfly::platform
