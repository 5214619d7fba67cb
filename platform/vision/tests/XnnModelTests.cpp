// The graph file reader and the XNNPACK runner on a small graph written
// here: what a run gives, an output laid out from two parts, damaged files
// refused with a reason instead of read past their end, and the engine
// choice falling back to OpenCV where the graph cannot be used. The real
// models against the originals: ModelConversionTests.

#include <unistd.h>

#include <bit>
#include <limits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vision/DnnModel.h"
#include "platform/vision/ModelGraph.h"
#include "platform/vision/VisionError.h"
#include "platform/vision/VisionModels.h"
#include "platform/vision/XnnModel.h"
#include "platform/vision/tests/Models.h"

using namespace lanternfly;
using namespace lanternfly::platform;

namespace {

uint32_t word(float f) { return std::bit_cast<uint32_t>(f); }

// Input [1, 2, 2, 2]; output 0 = PReLU(input) (slopes 0.5, 0.25) followed
// by clamp(input, -1, 1); one tensor spare. Word positions of a few fields,
// for damaging them.
struct SmallGraph {
  std::vector<uint32_t> words;
  size_t firstNode = 0;   // the PReLU node's kind
  size_t outputPart = 0;  // the output's second part
  size_t secondRank = 0;  // the slope tensor's rank
  size_t thirdRank = 0;   // the PReLU output's rank
};

SmallGraph smallGraph() {
  SmallGraph g;
  auto& w = g.words;
  w = {0x4758464Cu, 1, 5};
  w.insert(w.end(), {4, 1, 2, 2, 2, 0}); // 0: input
  g.secondRank = w.size();
  w.insert(w.end(), {1, 2, 1, word(0.5f), word(0.25f)}); // 1: slopes
  g.thirdRank = w.size();
  w.insert(w.end(), {4, 1, 2, 2, 2, 0});                 // 2: PReLU out
  w.insert(w.end(), {4, 1, 2, 2, 2, 0});                 // 3: clamp out
  w.insert(w.end(), {4, 1, 2, 2, 2, 0});                 // 4: unused
  w.insert(w.end(), {1, 0});                             // inputs
  w.insert(w.end(), {1, 2, 2, 3});                       // output 0 = [2, 3]
  g.outputPart = w.size() - 1;
  w.push_back(2); // nodes
  g.firstNode = w.size();
  const float inf = std::numeric_limits<float>::infinity();
  w.insert(w.end(), {static_cast<uint32_t>(ModelGraph::Kind::prelu), 2, 0, 1, 2, 0, word(-inf), word(inf)});
  w.insert(w.end(), {static_cast<uint32_t>(ModelGraph::Kind::clamp), 1, 0, 3, 0, word(-1.0f), word(1.0f)});
  return g;
}

std::span<const uint8_t> bytesOf(const std::vector<uint32_t>& words, size_t byteCount) {
  return {reinterpret_cast<const uint8_t*>(words.data()), byteCount};
}

std::optional<ModelGraph> parse(const std::vector<uint32_t>& words, std::string& error) {
  return ModelGraph::parse(bytesOf(words, words.size() * 4), error);
}

TEST(XnnModel, RunsAGraphAndLaysAnOutputOutFromItsParts) {
  std::string error;
  auto graph = parse(smallGraph().words, error);
  ASSERT_TRUE(graph) << error;
  auto model = XnnModel::build(std::move(*graph), 1, error);
  ASSERT_TRUE(model) << error;
  const float in[8] = {-2, 2, -4, 4, 0.5f, -0.5f, 3, -3};
  const float expected[16] = {-1, 2, -2, 4, 0.5f, -0.125f, 3, -0.75f, // PReLU, channel slopes alternate
                              -1, 1, -1, 1, 0.5f, -0.5f,   1, -1};    // clamp
  // Twice: the second run must not see the first's state.
  for (int run = 0; run < 2; ++run) {
    const std::vector<cv::Mat>& out = model->run(cv::Mat(1, 8, CV_32F, const_cast<float*>(in)));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].total(), 16u);
    for (int i = 0; i < 16; ++i) {
      EXPECT_FLOAT_EQ(out[0].at<float>(i), expected[i]) << "element " << i;
    }
  }
  EXPECT_THROW(model->run(cv::Mat(1, 7, CV_32F, cv::Scalar(0))), VisionError);
  EXPECT_THROW(model->run(cv::Mat(1, 8, CV_8U, cv::Scalar(0))), VisionError);
}

TEST(ModelGraph, RefusesEveryCutShortFile) {
  const std::vector<uint32_t> words = smallGraph().words;
  std::string error;
  for (size_t bytes = 0; bytes < words.size() * 4; ++bytes) {
    EXPECT_FALSE(ModelGraph::parse(bytesOf(words, bytes), error)) << bytes << " bytes";
  }
}

TEST(ModelGraph, RefusesDamagedFieldsWithAReason) {
  const SmallGraph g = smallGraph();
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"another magic", 0, 0x4C465847u},
      {"another version", 1, 2},
      {"more tensors than the file holds", 2, 6},
      {"a rank past six", g.secondRank, 7},
      {"a zero dimension", g.secondRank + 1, 0},
      {"an output part past the tensors", g.outputPart, 5},
      {"an unknown node kind", g.firstNode, 99},
      {"a node input past the tensors", g.firstNode + 2, 5},
      {"a node output past the tensors", g.firstNode + 4, 5},
      {"a missing first input", g.firstNode + 2, ModelGraph::absent},
      {"more parameters than any node has", g.firstNode + 5, 1000},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words = g.words;
    words[c.at] = c.value;
    std::string error;
    EXPECT_FALSE(parse(words, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::vector<uint32_t> longer = g.words;
  longer.push_back(0);
  std::string error;
  EXPECT_FALSE(parse(longer, error)) << "a word past the last node";
}

TEST(XnnModel, RefusesNodesItCannotBuild) {
  const SmallGraph small = smallGraph();
  const size_t node = small.firstNode;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"a clamp given the PReLU's inputs", node, static_cast<uint32_t>(ModelGraph::Kind::clamp)},
      {"a PReLU whose slopes are its input", node + 3, 0},
      {"a convolution without its parameters", node, static_cast<uint32_t>(ModelGraph::Kind::convolution)},
      {"a node writing into weights", node + 4, 1},
      {"an output declared smaller than the node makes", small.thirdRank + 4, 1},
      {"a result nothing reads", node + 11, 4},
      {"a clamp whose least value is above its greatest", node + 13, word(2.0f)},
  };
  for (const Case& c : cases) {
    SmallGraph g = small;
    g.words[c.at] = c.value;
    std::string error;
    auto graph = parse(g.words, error);
    ASSERT_TRUE(graph) << c.what << ": " << error;
    EXPECT_FALSE(XnnModel::build(std::move(*graph), 1, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// Where the graph is absent or damaged, the fastest engine is OpenCV on the
// ONNX model beside it; asked for XNNPACK alone, nothing.
TEST(ModelEngines, FallBackToOpenCVWhereTheGraphCannotBeUsed) {
  LF_REQUIRE_MODEL(VisionModels::faceDetection);
  const std::filesystem::path onnx = test::modelPath(VisionModels::faceDetection);
  const auto dir = std::filesystem::temp_directory_path() / ("lf-engines-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path model = dir / onnx.filename();
  std::filesystem::create_symlink(onnx, model);

  auto xnnpack = loadModel(model, InferenceEngine::xnnpack);
  auto fastest = loadModel(model, InferenceEngine::fastest);
  EXPECT_FALSE(xnnpack) << "no graph file";
  EXPECT_TRUE(dynamic_cast<DnnModel*>(fastest.get()));

  std::filesystem::path graph = model;
  graph.replace_extension(".xnngraph");
  std::ofstream(graph, std::ios::binary) << "LFXG but nothing a graph holds";
  EXPECT_FALSE(loadModel(model, InferenceEngine::xnnpack));
  EXPECT_TRUE(dynamic_cast<DnnModel*>(loadModel(model, InferenceEngine::fastest).get()));

  std::filesystem::remove(graph);
  std::filesystem::path real = onnx;
  std::filesystem::create_symlink(real.replace_extension(".xnngraph"), graph);
  EXPECT_TRUE(dynamic_cast<XnnModel*>(loadModel(model, InferenceEngine::fastest).get()));
  std::filesystem::remove_all(dir);
}

// The values passed between nodes share memory wherever their lifetimes
// allow. Every activation of the palm model apart takes 40 MB, XNNPACK's
// own layout of them 18 MB; at most 3.6 MB of them are live at once, the
// largest alone 1.2 MB.
TEST(XnnModel, ActivationsShareMemoryAcrossTheirLifetimes) {
  LF_REQUIRE_MODEL(VisionModels::palmDetection);
  std::filesystem::path graph = test::modelPath(VisionModels::palmDetection);
  std::string error;
  auto model = XnnModel::load(graph.replace_extension(".xnngraph"), 1, error);
  ASSERT_TRUE(model) << error;
  EXPECT_GT(model->activationBytes(), 1u << 20);
  EXPECT_LT(model->activationBytes(), 4u << 20);
}

} // namespace
