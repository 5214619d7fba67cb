/*
 * Turns a file of little-endian 32-bit words into a graph of tensors and nodes, refusing one whose
 * counts, ids or lengths do not fit. Reading a file loads its bytes and hands them to the parser,
 * which copies them into the graph's own words and walks these once, front to back: header,
 * tensors, inputs, outputs, nodes. Tensors come first because later ids are checked against their
 * number. Weights are not copied out again: a tensor keeps the index of its first word, and the
 * weights are viewed in place.
 */
#include "platform/vision/ModelGraph.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace lanternfly::platform {

static_assert(std::endian::native == std::endian::little, "the graph file is read in place as little-endian words");

namespace {

constexpr uint32_t magic = 0x4758464Cu; // "LFXG"
constexpr uint32_t version = 1;
// parse accepts kinds 1 to this one, so a kind numbered after it is refused until this constant
// names it.
constexpr uint32_t lastKind = static_cast<uint32_t>(ModelGraph::Kind::clamp);
// No node of these models has more.
constexpr uint32_t maxNodeInputs = 3;
constexpr uint32_t maxNodeInts = 16;

// Reads words front to back; every read is checked against the end.
class Cursor {
public:
  explicit Cursor(const std::vector<uint32_t>& words) : words_(words) {}
  bool take(uint32_t& value) {
    if (at_ >= words_.size()) {
      return false;
    }
    value = words_[at_++];
    return true;
  }
  bool skip(size_t count) {
    // Compared with what remains, since at_ + count could wrap; at_ never passes the size, so the
    // subtraction cannot.
    if (count > words_.size() - at_) {
      return false;
    }
    at_ += count;
    return true;
  }
  size_t at() const { return at_; }
  bool done() const { return at_ == words_.size(); }

private:
  const std::vector<uint32_t>& words_;
  size_t at_ = 0;
};

} // namespace

// The span points into words_ and is valid only while they live unchanged; the tensor must belong
// to this graph. A tensor without data gives an empty span.
std::span<const float> ModelGraph::weights(const Tensor& tensor) const {
  if (!tensor.dataWord) {
    return {};
  }
  return {reinterpret_cast<const float*>(words_.data() + *tensor.dataWord), tensor.elements};
}

std::optional<ModelGraph> ModelGraph::parse(std::span<const uint8_t> bytes, std::string& error) {
  ModelGraph graph;
  if (bytes.size() % 4 != 0) {
    error = "the graph file is not made of whole words";
    return std::nullopt;
  }
  graph.words_.resize(bytes.size() / 4);
  if (!bytes.empty()) {
    std::memcpy(graph.words_.data(), bytes.data(), bytes.size());
  }
  Cursor in(graph.words_);
  // A failed take or skip does not advance, so the position reported is the first word not
  // consumed.
  auto fail = [&](const std::string& why) {
    error = why + " (at word " + std::to_string(in.at()) + ")";
    return std::nullopt;
  };
  uint32_t word = 0, count = 0;
  if (!in.take(word) || word != magic || !in.take(word) || word != version) {
    return fail("not a graph file of version " + std::to_string(version));
  }
  if (!in.take(count)) {
    return fail("truncated");
  }
  // The count needs no bound of its own: each tensor takes at least two words, so one too large
  // runs out of input and fails.
  for (uint32_t t = 0; t < count; ++t) {
    Tensor tensor;
    uint32_t rank = 0;
    if (!in.take(rank) || rank > maxRank) {
      return fail("a tensor of too high a rank");
    }
    // Rank 0 leaves this at 1, a single value.
    tensor.elements = 1;
    for (uint32_t d = 0; d < rank; ++d) {
      uint32_t dim = 0;
      if (!in.take(dim) || dim == 0) {
        return fail("a tensor dimension missing or zero");
      }
      // Tested by division before multiplying, as the product could wrap: for 65536 x 65536 the
      // limit is 65535, so it is refused. The zero check above keeps the divisor valid.
      if (tensor.elements > std::numeric_limits<uint32_t>::max() / dim) {
        return fail("a tensor too large");
      }
      tensor.elements *= dim;
      tensor.dims.push_back(dim);
    }
    uint32_t hasData = 0;
    if (!in.take(hasData) || hasData > 1) {
      return fail("a tensor's data flag missing");
    }
    if (hasData == 1) {
      tensor.dataWord = in.at();
      if (!in.skip(tensor.elements)) {
        return fail("a tensor's weights cut short");
      }
    }
    graph.tensors.push_back(std::move(tensor));
  }
  const auto tensorCount = static_cast<uint32_t>(graph.tensors.size());
  // The number of ids is bounded before the resize, so a corrupt count cannot demand a huge
  // allocation.
  auto takeIds = [&](std::vector<uint32_t>& ids, uint32_t most, bool absentAllowed) {
    uint32_t n = 0;
    if (!in.take(n) || n > most) {
      return false;
    }
    ids.resize(n);
    for (uint32_t& id : ids) {
      if (!in.take(id) || (id >= tensorCount && !(absentAllowed && id == absent))) {
        return false;
      }
    }
    return true;
  };
  if (!takeIds(graph.inputs, tensorCount, false) || graph.inputs.empty()) {
    return fail("bad graph inputs");
  }
  if (!in.take(count) || count == 0 || count > tensorCount) {
    return fail("bad graph outputs");
  }
  graph.outputs.resize(count);
  for (std::vector<uint32_t>& parts : graph.outputs) {
    if (!takeIds(parts, tensorCount, false) || parts.empty()) {
      return fail("bad graph output parts");
    }
  }
  if (!in.take(count)) {
    return fail("truncated");
  }
  for (uint32_t n = 0; n < count; ++n) {
    Node node;
    uint32_t kind = 0;
    if (!in.take(kind) || kind == 0 || kind > lastKind) {
      return fail("an unknown node kind");
    }
    node.kind = static_cast<Kind>(kind);
    // Later inputs may be absent, the first may not.
    if (!takeIds(node.inputs, maxNodeInputs, true) || node.inputs.empty() || node.inputs[0] == absent ||
        !in.take(node.output) || node.output >= tensorCount) {
      return fail("a node's tensors out of range");
    }
    uint32_t ints = 0;
    if (!in.take(ints) || ints > maxNodeInts) {
      return fail("a node's parameters out of range");
    }
    for (uint32_t i = 0; i < ints; ++i) {
      if (!in.take(word)) {
        return fail("truncated");
      }
      node.ints.push_back(static_cast<int32_t>(word));
    }
    uint32_t lo = 0, hi = 0;
    if (!in.take(lo) || !in.take(hi)) {
      return fail("truncated");
    }
    // The limits are stored as float bit patterns: 0x3F800000 gives 1.0.
    node.outputMin = std::bit_cast<float>(lo);
    node.outputMax = std::bit_cast<float>(hi);
    graph.nodes.push_back(std::move(node));
  }
  if (!in.done()) {
    return fail("bytes past the last node");
  }
  return graph;
}

std::optional<ModelGraph> ModelGraph::read(const std::filesystem::path& file, std::string& error) {
  std::error_code code;
  const auto size = std::filesystem::file_size(file, code);
  if (code) {
    error = file.string() + ": " + code.message();
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream stream(file, std::ios::binary);
  // Reading fewer bytes than the size asked for earlier also fails here, so a file that shrank in
  // between is not parsed.
  if (!stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = file.string() + ": cannot be read";
    return std::nullopt;
  }
  auto graph = parse(bytes, error);
  if (!graph) {
    error = file.string() + ": " + error;
  }
  return graph;
}

} // namespace lanternfly::platform
