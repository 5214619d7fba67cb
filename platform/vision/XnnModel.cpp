#include "platform/vision/XnnModel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <pthreadpool.h>
#include <xnnpack.h>

#include "platform/vision/VisionError.h"

namespace lanternfly::platform {

namespace {

// xnn_initialize once per process; its answer holds for every model.
xnn_status initializeOnce() {
  static std::once_flag once;
  static xnn_status status = xnn_status_uninitialized;
  std::call_once(once, [] { status = xnn_initialize(nullptr); });
  return status;
}

using Dims = std::vector<size_t>;

// The output a 2-D window of `kernel` taps `dilation` apart at `stride`
// slides out of `size` padded by `before` and `after`; 0 when none fits.
size_t windowOutput(size_t size, size_t before, size_t after, size_t kernel, size_t stride, size_t dilation) {
  const size_t span = (kernel - 1) * dilation + 1;
  const size_t padded = size + before + after;
  return padded < span ? 0 : (padded - span) / stride + 1;
}

// Why `node` cannot be built as the file gives it, or nothing. XNNPACK of
// this version takes a node's declared shapes and weights on trust (a
// missing weight is read through a null pointer, an output larger than
// declared is written past its buffer), so each node is checked here: its
// inputs and parameters, its weights present and of the size they must
// have, and its output of the shape the node makes.
std::string nodeError(const ModelGraph& g, const ModelGraph::Node& node) {
  using Kind = ModelGraph::Kind;
  auto tensor = [&](size_t i) -> const ModelGraph::Tensor* {
    return i < node.inputs.size() && node.inputs[i] != ModelGraph::absent ? &g.tensors[node.inputs[i]] : nullptr;
  };
  auto weightsOf = [&](size_t i, const Dims& dims) {
    const ModelGraph::Tensor* t = tensor(i);
    return t && t->dataWord && t->dims == dims;
  };
  const ModelGraph::Tensor& output = g.tensors[node.output];
  if (output.dataWord) {
    return "writes into weights";
  }
  if (std::any_of(node.ints.begin(), node.ints.end(), [](int32_t v) { return v < 0; })) {
    return "a negative parameter";
  }
  const Dims& in = g.tensors[node.inputs[0]].dims;
  auto u = [&](size_t i) { return static_cast<size_t>(node.ints[i]); };
  auto expect = [&](size_t inputs, size_t ints) { return node.inputs.size() == inputs && node.ints.size() == ints; };
  auto positive = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (u(i) == 0) {
        return false;
      }
    }
    return true;
  };
  Dims made;
  switch (node.kind) {
  case Kind::convolution:
  case Kind::depthwiseConvolution: {
    const bool depthwise = node.kind == Kind::depthwiseConvolution;
    if (!expect(3, depthwise ? 12 : 13) || in.size() != 4 || !positive(4, node.ints.size())) {
      return "malformed";
    }
    const size_t kh = u(4), kw = u(5);
    size_t channels = 0;
    if (depthwise) {
      channels = u(11) * u(10);
      if (in[3] != u(11) || !weightsOf(1, {1, kh, kw, channels})) {
        return "weights that do not fit";
      }
    } else {
      channels = u(10) * u(12);
      if (in[3] != u(10) * u(11) || !weightsOf(1, {channels, kh, kw, u(11)})) {
        return "weights that do not fit";
      }
    }
    if (!weightsOf(2, {channels})) {
      return "a bias that does not fit";
    }
    made = {in[0], windowOutput(in[1], u(0), u(2), kh, u(6), u(8)), windowOutput(in[2], u(3), u(1), kw, u(7), u(9)),
            channels};
    break;
  }
  case Kind::maxPool:
    if (!expect(1, 8) || in.size() != 4 || !positive(4, 8)) {
      return "malformed";
    }
    made = {in[0], windowOutput(in[1], u(0), u(2), u(4), u(6), 1), windowOutput(in[2], u(3), u(1), u(5), u(7), 1),
            in[3]};
    break;
  case Kind::add: {
    const ModelGraph::Tensor* other = tensor(1);
    if (!expect(2, 0) || !other) {
      return "malformed";
    }
    // Broadcast, the shapes aligned at their last dimension.
    const Dims& a = in;
    const Dims& b = other->dims;
    made.assign(std::max(a.size(), b.size()), 1);
    for (size_t i = 0; i < made.size(); ++i) {
      const size_t da = i < a.size() ? a[a.size() - 1 - i] : 1;
      const size_t db = i < b.size() ? b[b.size() - 1 - i] : 1;
      if (da != db && da != 1 && db != 1) {
        return "shapes that do not broadcast";
      }
      made[made.size() - 1 - i] = std::max(da, db);
    }
    break;
  }
  case Kind::prelu:
    if (!expect(2, 0) || in.size() != 4 || !weightsOf(1, {in[3]})) {
      return "slopes that do not fit";
    }
    made = in;
    break;
  case Kind::constantPad:
    if (!expect(1, 2 * in.size())) {
      return "malformed";
    }
    made = in;
    for (size_t d = 0; d < in.size(); ++d) {
      made[d] += u(d) + u(in.size() + d);
    }
    break;
  case Kind::resizeBilinear:
    if (!expect(1, 3) || in.size() != 4 || !positive(0, 2) || u(2) > 2) {
      return "malformed";
    }
    made = {in[0], u(0), u(1), in[3]};
    break;
  case Kind::reshape: {
    made.assign(node.ints.begin(), node.ints.end());
    size_t elements = 1;
    for (size_t d : made) {
      elements *= d;
    }
    if (!expect(1, made.size()) || elements != g.tensors[node.inputs[0]].elements) {
      return "a shape of another size";
    }
    break;
  }
  case Kind::globalAveragePool:
    if (!expect(1, 0) || in.size() != 4) {
      return "malformed";
    }
    made = {in[0], 1, 1, in[3]};
    break;
  case Kind::fullyConnected: {
    const ModelGraph::Tensor* filter = tensor(1);
    if (!expect(3, 0) || !filter || filter->dims.size() != 2 || !weightsOf(1, filter->dims) ||
        !weightsOf(2, {filter->dims[0]}) || g.tensors[node.inputs[0]].elements % filter->dims[1] != 0) {
      return "weights that do not fit";
    }
    made = {g.tensors[node.inputs[0]].elements / filter->dims[1], filter->dims[0]};
    break;
  }
  case Kind::sigmoid:
  case Kind::clamp:
    if (!expect(1, 0)) {
      return "malformed";
    }
    made = in;
    break;
  }
  if (made != output.dims) {
    return "an output of another shape than it makes";
  }
  return {};
}

// Whether the runtime reads the graph's own weights when it runs. XNNPACK
// packs the weights of convolutions, fully connected layers and PReLU
// slopes into buffers of its own when it plans the graph; any other
// constant input it reads where it lies.
bool readsWeightsWhenRun(const ModelGraph& g) {
  using Kind = ModelGraph::Kind;
  for (const ModelGraph::Node& node : g.nodes) {
    const bool packs = node.kind == Kind::convolution || node.kind == Kind::depthwiseConvolution ||
                       node.kind == Kind::fullyConnected || node.kind == Kind::prelu;
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      const bool packed = packs && i > 0;
      if (!packed && node.inputs[i] != ModelGraph::absent && g.tensors[node.inputs[i]].dataWord) {
        return true;
      }
    }
  }
  return false;
}

// The activations XNNPACK would lay out itself, given to it instead as
// external values in one buffer planned here. Its own planner (this
// version) never fills the room below the lowest block still live, so a
// graph with long-lived skip connections gets a workspace several times
// what is live at once: the palm model 18.3 MB for 3.5 MB live. Values
// XNNPACK fuses away (a clamp folded into its producer, a zero padding
// into the convolution reading it) are left to it: marking them external
// would keep them from being fused. A fused pair runs as one node, so its
// values live over both nodes' span.
struct ActivationPlan {
  std::vector<size_t> offset; // bytes into the buffer, per tensor; only `planned` ones
  std::vector<bool> planned;
  size_t bytes = 0;
};

ActivationPlan planActivations(const ModelGraph& g, const std::vector<uint32_t>& external) {
  using Kind = ModelGraph::Kind;
  const size_t nodeCount = g.nodes.size();
  std::vector<uint32_t> producer(g.tensors.size(), ModelGraph::absent);
  std::vector<uint32_t> consumers(g.tensors.size(), 0);
  std::vector<uint32_t> consumer(g.tensors.size(), ModelGraph::absent);
  for (uint32_t n = 0; n < nodeCount; ++n) {
    producer[g.nodes[n].output] = n;
    for (uint32_t input : g.nodes[n].inputs) {
      if (input != ModelGraph::absent) {
        ++consumers[input];
        consumer[input] = n;
      }
    }
  }
  // Each node's span: its own index, or its fused pair's (chains merge).
  std::vector<size_t> lo(nodeCount), hi(nodeCount);
  std::vector<uint32_t> root(nodeCount);
  for (uint32_t n = 0; n < nodeCount; ++n) {
    lo[n] = hi[n] = root[n] = n;
  }
  auto find = [&](uint32_t n) {
    while (root[n] != n) {
      n = root[n] = root[root[n]];
    }
    return n;
  };
  std::vector<bool> planned(g.tensors.size(), false);
  for (size_t t = 0; t < g.tensors.size(); ++t) {
    const ModelGraph::Tensor& tensor = g.tensors[t];
    if (tensor.dataWord || external[t] != XNN_INVALID_VALUE_ID || producer[t] == ModelGraph::absent) {
      continue;
    }
    bool fused = false;
    if (consumers[t] == 1) {
      const ModelGraph::Node& from = g.nodes[producer[t]];
      const ModelGraph::Node& to = g.nodes[consumer[t]];
      const bool clampFolds = to.kind == Kind::clamp &&
                              (from.kind == Kind::add || from.kind == Kind::convolution ||
                               from.kind == Kind::depthwiseConvolution || from.kind == Kind::fullyConnected ||
                               from.kind == Kind::maxPool || from.kind == Kind::clamp);
      // Padding of height and width only (ints: before[4], after[4]).
      const bool padFolds = from.kind == Kind::constantPad && tensor.dims.size() == 4 &&
                            (to.kind == Kind::convolution || to.kind == Kind::depthwiseConvolution) &&
                            from.ints[0] == 0 && from.ints[3] == 0 && from.ints[4] == 0 && from.ints[7] == 0;
      fused = clampFolds || padFolds;
    }
    if (fused) {
      const uint32_t a = find(producer[t]), b = find(consumer[t]);
      if (a != b) {
        root[b] = a;
        lo[a] = std::min(lo[a], lo[b]);
        hi[a] = std::max(hi[a], hi[b]);
      }
    } else {
      planned[t] = true;
    }
  }

  struct Value {
    uint32_t tensor;
    size_t bytes, first, last;
  };
  constexpr size_t alignment = 64;
  std::vector<size_t> first(g.tensors.size(), SIZE_MAX), last(g.tensors.size(), 0);
  for (uint32_t n = 0; n < nodeCount; ++n) {
    const uint32_t r = find(n);
    auto touch = [&](uint32_t t) {
      first[t] = std::min(first[t], lo[r]);
      last[t] = std::max(last[t], hi[r]);
    };
    touch(g.nodes[n].output);
    for (uint32_t input : g.nodes[n].inputs) {
      if (input != ModelGraph::absent) {
        touch(input);
      }
    }
  }
  std::vector<Value> values;
  for (uint32_t t = 0; t < g.tensors.size(); ++t) {
    if (planned[t]) {
      const size_t bytes = (g.tensors[t].elements * sizeof(float) + alignment - 1) / alignment * alignment;
      values.push_back({t, bytes, first[t], last[t]});
    }
  }
  // Largest first, each into the tightest gap among the values live
  // beside it, counting the room below the lowest of them.
  std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.bytes > b.bytes; });
  ActivationPlan plan;
  plan.offset.assign(g.tensors.size(), 0);
  plan.planned = std::move(planned);
  std::vector<std::pair<size_t, size_t>> busy; // [start, end) of the values live beside the one placed
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    busy.clear();
    for (size_t j = 0; j < i; ++j) {
      const Value& w = values[j];
      if (w.first <= v.last && v.first <= w.last) {
        busy.emplace_back(plan.offset[w.tensor], plan.offset[w.tensor] + w.bytes);
      }
    }
    std::sort(busy.begin(), busy.end());
    size_t at = SIZE_MAX, tightest = SIZE_MAX, end = 0;
    for (const auto& [start, stop] : busy) {
      if (start >= end && start - end >= v.bytes && start - end < tightest) {
        tightest = start - end;
        at = end;
      }
      end = std::max(end, stop);
    }
    if (at == SIZE_MAX) {
      at = end;
    }
    plan.offset[v.tensor] = at;
    plan.bytes = std::max(plan.bytes, at + v.bytes);
  }
  return plan;
}

} // namespace

std::unique_ptr<XnnModel> XnnModel::load(const std::filesystem::path& graphFile, size_t threads,
                                         std::string& error, Activations activations) {
  auto graph = ModelGraph::read(graphFile, error);
  if (!graph) {
    return nullptr;
  }
  auto model = build(std::move(*graph), threads, error, activations);
  if (!model) {
    error = graphFile.string() + ": " + error;
  }
  return model;
}

std::unique_ptr<XnnModel> XnnModel::build(ModelGraph graph, size_t threads, std::string& error,
                                          Activations activations) {
  if (initializeOnce() != xnn_status_success) {
    error = "XNNPACK does not run on this processor";
    return nullptr;
  }
  std::unique_ptr<XnnModel> model(new XnnModel(threads));
  if (!model->define(graph, activations, error)) {
    return nullptr;
  }
  if (readsWeightsWhenRun(graph)) {
    model->weights_ = std::move(graph);
  }
  return model;
}

XnnModel::XnnModel(size_t threads) {
  if (threads >= 2) {
    pool_ = pthreadpool_create(threads);
  }
}

XnnModel::~XnnModel() {
  if (runtime_) {
    xnn_delete_runtime(runtime_);
  }
  if (pool_) {
    pthreadpool_destroy(pool_);
  }
}

bool XnnModel::define(const ModelGraph& g, Activations activations, std::string& error) {
  if (g.inputs.size() != 1) {
    error = "a model of one input expected";
    return false;
  }
  // External ids: the inputs first, then every output part.
  std::vector<uint32_t> external(g.tensors.size(), XNN_INVALID_VALUE_ID);
  std::vector<uint32_t> flags(g.tensors.size(), 0);
  uint32_t nextExternal = 0;
  for (uint32_t id : g.inputs) {
    if (external[id] != XNN_INVALID_VALUE_ID || g.tensors[id].dataWord) {
      error = "an input given twice or holding weights";
      return false;
    }
    external[id] = nextExternal++;
    flags[id] = XNN_VALUE_FLAG_EXTERNAL_INPUT;
  }
  for (const std::vector<uint32_t>& parts : g.outputs) {
    for (uint32_t id : parts) {
      if (external[id] != XNN_INVALID_VALUE_ID || g.tensors[id].dataWord) {
        error = "an output part given twice or holding weights";
        return false;
      }
      external[id] = nextExternal++;
      flags[id] = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    }
  }

  // XNNPACK stops the process on a node whose result nothing reads.
  std::vector<bool> read(g.tensors.size(), false);
  for (const ModelGraph::Node& node : g.nodes) {
    for (uint32_t input : node.inputs) {
      if (input != ModelGraph::absent) {
        read[input] = true;
      }
    }
  }
  for (size_t n = 0; n < g.nodes.size(); ++n) {
    const uint32_t output = g.nodes[n].output;
    if (!read[output] && !(flags[output] & XNN_VALUE_FLAG_EXTERNAL_OUTPUT)) {
      error = "node " + std::to_string(n) + ": a result nothing reads";
      return false;
    }
  }

  ActivationPlan plan;
  if (activations == Activations::planned) {
    plan = planActivations(g, external);
  } else {
    plan.planned.assign(g.tensors.size(), false);
  }
  for (size_t t = 0; t < g.tensors.size(); ++t) {
    if (plan.planned[t]) {
      external[t] = nextExternal++;
      flags[t] = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    }
  }

  xnn_subgraph_t subgraph = nullptr;
  if (xnn_create_subgraph(nextExternal, 0, &subgraph) != xnn_status_success) {
    error = "no XNNPACK subgraph";
    return false;
  }
  std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> owned(subgraph, &xnn_delete_subgraph);

  std::vector<uint32_t> value(g.tensors.size(), XNN_INVALID_VALUE_ID);
  for (size_t t = 0; t < g.tensors.size(); ++t) {
    const ModelGraph::Tensor& tensor = g.tensors[t];
    std::span<const float> weights = g.weights(tensor);
    if (xnn_define_tensor_value(subgraph, xnn_datatype_fp32, tensor.dims.size(), tensor.dims.data(),
                                weights.empty() ? nullptr : weights.data(), external[t], flags[t],
                                &value[t]) != xnn_status_success) {
      error = "tensor " + std::to_string(t) + " refused";
      return false;
    }
  }
  auto id = [&](uint32_t tensor) { return tensor == ModelGraph::absent ? XNN_INVALID_VALUE_ID : value[tensor]; };

  for (size_t n = 0; n < g.nodes.size(); ++n) {
    const ModelGraph::Node& node = g.nodes[n];
    if (std::string why = nodeError(g, node); !why.empty()) {
      error = "node " + std::to_string(n) + ": " + why;
      return false;
    }
    const auto u = [&](size_t i) { return static_cast<uint32_t>(node.ints[i]); };
    const uint32_t x = id(node.inputs[0]);
    const uint32_t y = id(node.output);
    const float lo = node.outputMin;
    const float hi = node.outputMax;
    xnn_status status = xnn_status_invalid_parameter;
    switch (node.kind) {
    case ModelGraph::Kind::convolution:
      status = xnn_define_convolution_2d(subgraph, u(0), u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8), u(9),
                                         u(10), u(11), u(12), lo, hi, x, id(node.inputs[1]), id(node.inputs[2]), y,
                                         0);
      break;
    case ModelGraph::Kind::depthwiseConvolution:
      status = xnn_define_depthwise_convolution_2d(subgraph, u(0), u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8),
                                                   u(9), u(10), u(11), lo, hi, x, id(node.inputs[1]),
                                                   id(node.inputs[2]), y, 0);
      break;
    case ModelGraph::Kind::add:
      status = xnn_define_add2(subgraph, lo, hi, x, id(node.inputs[1]), y, 0);
      break;
    case ModelGraph::Kind::prelu:
      status = xnn_define_prelu(subgraph, x, id(node.inputs[1]), y, 0);
      break;
    case ModelGraph::Kind::maxPool:
      status = xnn_define_max_pooling_2d(subgraph, u(0), u(1), u(2), u(3), u(4), u(5), u(6), u(7), 1, 1, lo, hi, x,
                                         y, 0);
      break;
    case ModelGraph::Kind::constantPad: {
      const auto rank = static_cast<std::ptrdiff_t>(node.ints.size() / 2);
      std::vector<size_t> before(node.ints.begin(), node.ints.begin() + rank);
      std::vector<size_t> after(node.ints.begin() + rank, node.ints.end());
      status = xnn_define_static_constant_pad(subgraph, before.data(), after.data(), 0.0f, x, y, 0);
      break;
    }
    case ModelGraph::Kind::resizeBilinear: {
      const uint32_t modes[] = {0, XNN_FLAG_ALIGN_CORNERS, XNN_FLAG_TENSORFLOW_LEGACY_MODE};
      if (u(2) < std::size(modes)) {
        status = xnn_define_static_resize_bilinear_2d(subgraph, u(0), u(1), x, y, modes[u(2)]);
      }
      break;
    }
    case ModelGraph::Kind::reshape: {
      std::vector<size_t> shape(node.ints.begin(), node.ints.end());
      status = xnn_define_static_reshape(subgraph, shape.size(), shape.data(), x, y, 0);
      break;
    }
    case ModelGraph::Kind::globalAveragePool:
      status = xnn_define_global_average_pooling_2d(subgraph, lo, hi, x, y, 0);
      break;
    case ModelGraph::Kind::fullyConnected:
      status = xnn_define_fully_connected(subgraph, lo, hi, x, id(node.inputs[1]), id(node.inputs[2]), y,
                                         XNN_FLAG_TENSORFLOW_RESHAPE_2D);
      break;
    case ModelGraph::Kind::sigmoid:
      status = xnn_define_sigmoid(subgraph, x, y, 0);
      break;
    case ModelGraph::Kind::clamp:
      status = xnn_define_clamp(subgraph, lo, hi, x, y, 0);
      break;
    }
    if (status != xnn_status_success) {
      error = "node " + std::to_string(n) + " (kind " + std::to_string(static_cast<uint32_t>(node.kind)) +
              ") refused by XNNPACK";
      return false;
    }
  }

  // Workers go to sleep in the kernel once a run ends instead of spinning
  // until the next one, which comes tens of milliseconds later at best.
  if (xnn_create_runtime_v2(subgraph, pool_, XNN_FLAG_YIELD_WORKERS, &runtime_) !=
      xnn_status_success) {
    runtime_ = nullptr;
    error = "XNNPACK could not plan the graph";
    return false;
  }

  // Buffers with the slack XNNPACK may read past their end.
  constexpr size_t slack = XNN_EXTRA_BYTES / sizeof(float) + 1;
  inputElements_ = g.tensors[g.inputs[0]].elements;
  input_.assign(inputElements_ + slack, 0.0f);
  std::vector<xnn_external_value> externals{{external[g.inputs[0]], input_.data()}};
  outputStore_.resize(g.outputs.size());
  for (size_t k = 0; k < g.outputs.size(); ++k) {
    size_t total = 0;
    for (uint32_t part : g.outputs[k]) {
      total += g.tensors[part].elements;
    }
    outputStore_[k].assign(total + slack, 0.0f);
    size_t at = 0;
    for (uint32_t part : g.outputs[k]) {
      externals.push_back({external[part], outputStore_[k].data() + at});
      at += g.tensors[part].elements;
    }
    outputs_.emplace_back(1, static_cast<int>(total), CV_32F, outputStore_[k].data());
  }
  // One buffer for the planned activations, its start on a cache line.
  constexpr size_t line = 64 / sizeof(float);
  if (plan.bytes > 0) {
    activations_.assign((plan.bytes + XNN_EXTRA_BYTES) / sizeof(float) + 1 + line, 0.0f);
    float* base = activations_.data();
    base += (line - reinterpret_cast<uintptr_t>(base) / sizeof(float) % line) % line;
    for (size_t t = 0; t < g.tensors.size(); ++t) {
      if (plan.planned[t]) {
        externals.push_back({external[t], base + plan.offset[t] / sizeof(float)});
      }
    }
  }
  // The buffers never move, so the runtime is set up once.
  if (xnn_setup_runtime(runtime_, externals.size(), externals.data()) != xnn_status_success) {
    error = "XNNPACK could not set up the graph's buffers";
    return false;
  }
  return true;
}

const std::vector<cv::Mat>& XnnModel::run(const cv::Mat& input) {
  if (input.depth() != CV_32F || !input.isContinuous() ||
      input.total() * static_cast<size_t>(input.channels()) != inputElements_) {
    throw VisionError("model input of the wrong size or type");
  }
  std::memcpy(input_.data(), input.ptr<float>(), inputElements_ * sizeof(float));
  if (xnn_invoke_runtime(runtime_) != xnn_status_success) {
    throw VisionError("XNNPACK failed to run the model");
  }
  return outputs_;
}

} // namespace lanternfly::platform
