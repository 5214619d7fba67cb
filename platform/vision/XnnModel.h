#pragma once
// A converted model (ModelGraph) run by XNNPACK: each node becomes one node
// of an XNNPACK subgraph; the runtime is planned once at load, with the
// weights packed for this processor, and every run only copies the input
// in. Outputs laid out from several parts (the detectors' concatenated
// heads) are written by XNNPACK straight into their place.
//
// One thread at a time; see ModelRunner.h.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vision/ModelGraph.h"
#include "platform/vision/ModelRunner.h"

typedef struct xnn_runtime* xnn_runtime_t;
typedef struct pthreadpool* pthreadpool_t;

namespace lanternfly::platform {

class XnnModel final : public ModelRunner {
public:
  // Where the values passed between nodes live: in one buffer laid out at
  // load so that values never live at once share memory (what the
  // application uses), or where XNNPACK's own planner puts them, which for
  // some graphs takes several times that (kept for comparing the two in
  // benchmarks).
  enum class Activations { planned, xnnpackLayout };

  // Null, with the reason in `error`, when the file is missing or malformed,
  // XNNPACK does not run on this processor, or it refuses a node.
  // `threads`: the caller's and threads - 1 workers of the model's own,
  // which sleep in the kernel between runs.
  static std::unique_ptr<XnnModel> load(const std::filesystem::path& graphFile, size_t threads,
                                        std::string& error, Activations activations = Activations::planned);
  static std::unique_ptr<XnnModel> build(ModelGraph graph, size_t threads, std::string& error,
                                         Activations activations = Activations::planned);
  ~XnnModel() override;

  const std::vector<cv::Mat>& run(const cv::Mat& input) override;

  // Bytes held for the values passed between nodes.
  size_t activationBytes() const { return activations_.size() * sizeof(float); }

private:
  explicit XnnModel(size_t threads);
  bool define(const ModelGraph& graph, Activations activations, std::string& error);

  // The graph, kept only where the runtime still reads weights of it (the
  // detection models' weights are all packed by XNNPACK at load).
  std::optional<ModelGraph> weights_;
  pthreadpool_t pool_ = nullptr;
  xnn_runtime_t runtime_ = nullptr;
  std::vector<float> input_;
  std::vector<float> activations_; // the values between nodes, laid out by define()
  size_t inputElements_ = 0;
  std::vector<std::vector<float>> outputStore_;
  std::vector<cv::Mat> outputs_;
};

} // namespace lanternfly::platform
