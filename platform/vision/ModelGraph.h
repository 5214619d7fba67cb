#pragma once
// A detection model as the build's converter writes it for the XNNPACK
// runner (tools/vision-models/graph_writer.py describes the file): tensors
// with their shapes and constant weights, the graph's inputs and outputs,
// and the nodes in the order they run. Reading checks only that every count,
// id and weight lies inside the file; whether the nodes make sense is for
// the runner (XnnModel) to check.
//
// A value type; the weights live in the object and move with it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lanternfly::platform {

struct ModelGraph {
  static constexpr uint32_t absent = 0xFFFFFFFFu;
  static constexpr size_t maxRank = 6;

  // Keep in step with the writer.
  enum class Kind : uint32_t {
    convolution = 1,
    depthwiseConvolution = 2,
    add = 3,
    prelu = 4,
    maxPool = 5,
    constantPad = 6,
    resizeBilinear = 7,
    reshape = 8,
    globalAveragePool = 9,
    fullyConnected = 10,
    sigmoid = 11,
    clamp = 12,
  };

  struct Tensor {
    std::vector<size_t> dims;
    size_t elements = 0;
    std::optional<size_t> dataWord; // where its constant weights start, if any
  };

  struct Node {
    Kind kind{};
    std::vector<uint32_t> inputs; // tensor ids; `absent` for an optional one left out
    uint32_t output = 0;
    std::vector<int32_t> ints;
    float outputMin = 0, outputMax = 0;
  };

  std::vector<Tensor> tensors;
  std::vector<uint32_t> inputs;
  std::vector<std::vector<uint32_t>> outputs; // each laid out from its parts, in order
  std::vector<Node> nodes;

  // The constant weights of `tensor`, empty when it has none.
  std::span<const float> weights(const Tensor& tensor) const;

  // The graph in `bytes`, or nothing with the reason in `error`.
  static std::optional<ModelGraph> parse(std::span<const uint8_t> bytes, std::string& error);
  // The same from a file (nothing when it cannot be read).
  static std::optional<ModelGraph> read(const std::filesystem::path& file, std::string& error);

private:
  std::vector<uint32_t> words_;
};

} // namespace lanternfly::platform
