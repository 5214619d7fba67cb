/*
 * Turns a root asset, and the layers its arcs name, into one finished prim tree. UsdStage::open
 * unwraps a package if the root is one, then UsdComposer reads layers through the stage's
 * resolver, gathers them into strongest-first stacks and walks the tree down from "/". For a prim,
 * expand turns its arcs into an ordered list of Nodes; composePrim merges the specs found there,
 * mostly first opinion wins, and recurses into the child names they mention. The composer's
 * counters run over the whole load, so limits bound the stage rather than one prim. The path index
 * is built last, after pruning.
 */
#include "platform/usd/UsdStage.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/Log.h"
#include "platform/usd/CrateReader.h"
#include "platform/usd/UsdError.h"
#include "platform/usd/UsdaParser.h"

namespace lanternfly::platform {
namespace {

const Logger& stageLog() {
  return Log::get("studio.quillmere.Lanternfly", "USD");
}

using LayerStack = std::vector<std::shared_ptr<const UsdLayer>>; // strongest first

// A place opinions come from: a layer stack and a path in it. `mappings`
// translate paths of that namespace into the stage's, innermost arc first.
struct Node {
  // Points into UsdComposer::stackStorage_, which owns the stack. The address doubles as the
  // stack's identity when expand compares nodes.
  const LayerStack* stack = nullptr;
  // May carry a variant selection, as in "/Chair{look=red}", so it is not always a path a stage
  // prim could have.
  std::string path;
  std::vector<std::pair<std::string, std::string>> mappings;
};

// A plain text prefix is not enough: "/World/Ch" must not match "/World/Chair", so the character
// after the prefix has to end the element. '/' starts a child, '.' a property and '{' a variant
// selection. The prefix "/" needs its own case, because in "/A" the character after it is 'A'.
bool hasPrefixPath(const std::string& path, const std::string& prefix) {
  if (prefix == "/") {
    return !path.empty() && path.front() == '/';
  }
  return path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/' || path[prefix.size()] == '.' ||
          path[prefix.size()] == '{');
}

// The root's own slash is dropped first, otherwise "/" and "A" would give "//A". "/A" and "B" give
// "/A/B".
std::string childPath(const std::string& parent, std::string_view name) {
  std::string path = parent == "/" ? std::string() : parent;
  path += '/';
  path += name;
  return path;
}

} // namespace

// Builds a stage's prim tree. Lives only during UsdStage::open.
class UsdComposer final {
public:
  UsdComposer(UsdStage& stage, UsdAbandonFlag abandon) : stage_(stage), abandon_(abandon) {}

  void compose(UsdAsset root) {
    auto layer = std::shared_ptr<const UsdLayer>(UsdStage::readLayer(root, abandon_));
    // Registered by identifier, so an arc that resolves back to the root layer reuses this copy
    // instead of reading it again.
    layers_[root.identifier] = layer;
    // Has to be set before any arc is followed: the limit errors thrown further down read the root
    // layer's identifier.
    stage_.rootLayer_ = layer;
    const LayerStack* rootStack = layerStack(layer, 0, {});
    rootStack_ = rootStack;
    stage_.root_ = std::make_unique<UsdPrim>();
    stage_.root_->path = "/";
    // The walk starts with a single node, "/" in the root stack, with no mappings because that
    // namespace already is the stage's.
    composePrim(*stage_.root_, {Node{rootStack, "/", {}}}, 0);
  }

private:
  void warn(const std::string& message) {
    stageLog().warning("{}", Log::priv(message));
    stage_.warnings_.push_back(message);
  }

  // --- layers -----------------------------------------------------------------
  std::shared_ptr<const UsdLayer> openLayer(const std::string& anchor, const std::string& assetPath) {
    // A layer that cannot be resolved gives a warning and null, and both callers then skip the
    // arc. One that resolves but cannot be read is different: readLayer throws and the whole load
    // ends.
    std::string why;
    auto asset = stage_.resolver_->openLayer(anchor, assetPath, why);
    if (!asset) {
      warn("skipped @" + assetPath + "@ named in " + anchor + ": " + why);
      return nullptr;
    }
    if (asset->bytes && UsdzArchive::looksLikeZip({asset->bytes->data(), asset->bytes->size()})) {
      warn("skipped @" + assetPath + "@ named in " + anchor + ": packages inside a layer set are not supported");
      return nullptr;
    }
    // The key is the resolved identifier, not the path as written, so two spellings that resolve
    // to one layer share a single parsed copy.
    auto cached = layers_.find(asset->identifier);
    if (cached != layers_.end()) {
      return cached->second;
    }
    auto layer = std::shared_ptr<const UsdLayer>(UsdStage::readLayer(*asset, abandon_));
    layers_[asset->identifier] = layer;
    return layer;
  }

  // The layer with its sublayers, strongest first; cached per root layer.
  const LayerStack* layerStack(const std::shared_ptr<const UsdLayer>& root, int depth, std::vector<std::string> chain) {
    // One stack per root layer matters for more than speed. Nodes compare stacks by address, so
    // building a second stack for the same layer would hide both cycles and duplicates from
    // expand.
    auto cached = stacks_.find(root->identifier);
    if (cached != stacks_.end() && chain.empty()) {
      return cached->second;
    }
    LayerStack stack;
    appendSubLayers(stack, root, depth, chain);
    // A deque keeps its elements in place on push_back, so the pointers already held in stacks_
    // and in Nodes stay valid as more stacks are added.
    stackStorage_.push_back(std::move(stack));
    stacks_[root->identifier] = &stackStorage_.back();
    return &stackStorage_.back();
  }

  // Depth first, a layer before its own sublayers: if the root lists a and b, and a lists c, the
  // stack becomes root, a, c, b. The chain holds just the layers on the way down to this one.
  void appendSubLayers(LayerStack& stack, const std::shared_ptr<const UsdLayer>& layer, int depth,
                       std::vector<std::string>& chain) {
    if (std::find(chain.begin(), chain.end(), layer->identifier) != chain.end()) {
      throw UsdError(layer->identifier, "subLayers", "sublayer cycle through \"" + layer->identifier + "\"");
    }
    if (depth > UsdStage::kMaxArcDepth) {
      throw UsdError(layer->identifier, "subLayers", "sublayers nested too deeply");
    }
    stack.push_back(layer);
    chain.push_back(layer->identifier);
    for (const std::string& sub : layer->subLayers) {
      if (auto subLayer = openLayer(layer->identifier, sub)) {
        appendSubLayers(stack, subLayer, depth + 1, chain);
      }
    }
    // Leaving the chain here means that a layer named by two separate branches is accepted; only a
    // layer that contains itself counts as a cycle.
    chain.pop_back();
  }

  // --- arcs -------------------------------------------------------------------
  void count(const Node& node) {
    // One count per node added by expand, summed over the whole stage. The cap is 2^18, or 262144.
    if (++opinions_ > UsdStage::kMaxComposedOpinions) {
      throw UsdError(stage_.rootLayer_->identifier, node.path, "composition too large (more than " +
                                                                    std::to_string(UsdStage::kMaxComposedOpinions) +
                                                                    " opinions)");
    }
  }

  // Appends `node` and everything its arcs bring, weaker after stronger.
  void expand(const Node& node, std::vector<Node>& out, std::map<std::string, std::string>& selections,
              std::vector<std::pair<const LayerStack*, std::string>>& chain) {
    // The cycle test looks at the arcs that led here, and it must come before the duplicate test
    // below. A prim that references itself is also already in `out`, so the other order would
    // quietly accept the cycle.
    const auto key = std::make_pair(node.stack, node.path);
    if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
      throw UsdError(node.stack->front()->identifier, node.path, "composition arc cycle at <" + node.path + ">");
    }
    if (chain.size() > static_cast<size_t>(UsdStage::kMaxArcDepth)) {
      throw UsdError(node.stack->front()->identifier, node.path, "composition arcs nested too deeply");
    }
    // The earlier entry is the stronger one, so keeping it and dropping this node preserves the
    // order.
    for (const Node& existing : out) {
      if (existing.stack == node.stack && existing.path == node.path) {
        return; // already contributes (e.g. reached through two arcs)
      }
    }
    count(node);
    out.push_back(node);
    chain.push_back(key);

    std::vector<const UsdPrimSpec*> specs;
    std::vector<const UsdLayer*> specLayers;
    for (const auto& layer : *node.stack) {
      if (const UsdPrimSpec* spec = layer->primAt(node.path)) {
        specs.push_back(spec);
        specLayers.push_back(layer.get());
        // emplace leaves an existing choice alone, so the strongest selection for a set wins. The
        // map is shared by the prim's whole expansion, which lets a selection made outside a
        // reference pick the variant inside it.
        for (const auto& [set, selection] : spec->variantSelections) {
          selections.emplace(set, selection);
        }
      }
    }
    // Arcs within the same layer stack keep the mappings unchanged, since they do not change
    // namespace.
    auto sameStack = [&](const std::string& path) { return Node{node.stack, path, node.mappings}; };
    // Inherits and specializes name paths in this namespace.
    for (const UsdPrimSpec* spec : specs) {
      for (const std::string& path : spec->inherits) {
        if (!path.empty() && path.front() == '/') {
          expand(sameStack(path), out, selections, chain);
        }
      }
    }
    for (const UsdPrimSpec* spec : specs) {
      for (const auto& [set, variants] : spec->variantSets) {
        auto selected = selections.find(set);
        // A set with no selection, or with a selection this spec has no variant for, adds nothing.
        // When two layers hold the same selected variant, both lead to the same node path, and the
        // second call returns at the duplicate test; the one node reads the specs of both layers.
        if (selected != selections.end() && variants.count(selected->second)) {
          expand(sameStack(node.path + "{" + set + "=" + selected->second + "}"), out, selections, chain);
        }
      }
    }
    // Two passes over the specs put the references of all layers ahead of any payload. A single
    // pass would let a strong layer's payload beat a weaker layer's reference.
    for (int kind = 0; kind < 2; ++kind) {
      for (size_t i = 0; i < specs.size(); ++i) {
        for (const UsdReference& reference : kind == 0 ? specs[i]->references : specs[i]->payloads) {
          // The layer that wrote the arc is passed along because a relative asset path resolves
          // against that layer, not against the root of its stack.
          expandReference(node, *specLayers[i], reference, out, selections, chain);
        }
      }
    }
    for (const UsdPrimSpec* spec : specs) {
      for (const std::string& path : spec->specializes) {
        if (!path.empty() && path.front() == '/') {
          expand(sameStack(path), out, selections, chain);
        }
      }
    }
    // The node is no longer an ancestor, so a sibling arc may reach the same prim without it being
    // taken for a cycle.
    chain.pop_back();
  }

  void expandReference(const Node& node, const UsdLayer& authoredIn, const UsdReference& reference,
                       std::vector<Node>& out, std::map<std::string, std::string>& selections,
                       std::vector<std::pair<const LayerStack*, std::string>>& chain) {
    // With no asset path the reference stays in the node's own stack, and an empty prim path then
    // means the default prim of that stack's root layer.
    const LayerStack* target = node.stack;
    std::string defaultPrim = node.stack->front()->defaultPrim;
    if (!reference.assetPath.empty()) {
      auto layer = openLayer(authoredIn.identifier, reference.assetPath);
      if (!layer) {
        return;
      }
      std::vector<std::string> noChain;
      target = layerStack(layer, 0, noChain);
      defaultPrim = layer->defaultPrim;
    }
    std::string path = reference.primPath;
    if (path.empty()) {
      if (defaultPrim.empty()) {
        warn("skipped a reference to @" + reference.assetPath + "@ from <" + node.path +
             ">: it names no prim and the layer has no defaultPrim");
        return;
      }
      path = "/" + defaultPrim;
    }
    if (path.front() != '/' || path.find('.') != std::string::npos) {
      warn("skipped a reference to <" + path + "> from <" + node.path + ">: not an absolute prim path");
      return;
    }
    // One layer of the target stack holding the prim is enough; the prim may come from a sublayer
    // alone.
    bool exists = false;
    for (const auto& layer : *target) {
      exists = exists || layer->primAt(path) != nullptr;
    }
    if (!exists) {
      warn("skipped a reference from <" + node.path + ">: <" + path + "> does not exist in @" +
           reference.assetPath + "@");
      return;
    }
    Node referenced{target, path, node.mappings};
    // The new pair goes in front because mapPath works from the innermost arc outwards. If
    // "/World/Chair{look=red}" references "/Model", the pair is "/Model" to "/World/Chair", and a
    // connection to "/Model/Mat.out" ends up as "/World/Chair/Mat.out". Selections are stripped
    // because stage paths do not carry them.
    referenced.mappings.insert(referenced.mappings.begin(), {path, stripVariants(node.path)});
    expand(referenced, out, selections, chain);
  }

  // Drops each "{...}" part: "/A{look=red}/B" becomes "/A/B". If a brace is not closed, the rest
  // of the path is dropped with it.
  static std::string stripVariants(const std::string& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '{') {
        i = path.find('}', i);
        if (i == std::string::npos) {
          break;
        }
        continue;
      }
      out += path[i];
    }
    return out;
  }

  static std::string mapPath(const Node& node, std::string path) {
    // Each pair works on the result of the one before, which carries a path out through nested
    // references. A path outside the referenced prim matches no prefix and passes through as it
    // is.
    for (const auto& [from, to] : node.mappings) {
      if (hasPrefixPath(path, from)) {
        // A target of "/" contributes no text when something follows, so "/Model/A" mapped from
        // "/Model" to "/" gives "/A" and not "//A".
        path = (to == "/" && path.size() > from.size() ? std::string() : to) + path.substr(from.size());
      }
    }
    return path;
  }

  // --- prims ------------------------------------------------------------------
  void composePrim(UsdPrim& prim, const std::vector<Node>& direct, int depth) {
    if (depth > UsdStage::kMaxPrimDepth) {
      throw UsdError(stage_.rootLayer_->identifier, prim.path,
                     "prims nested deeper than " + std::to_string(UsdStage::kMaxPrimDepth) + " levels");
    }
    // The pseudo-root (depth 0) is the stage's own, not a prim of any file.
    if (depth > 0 && ++prims_ > UsdLoadBounds::kMaxPrims) {
      throw UsdError(stage_.rootLayer_->identifier, prim.path,
                     "more than " + std::to_string(UsdLoadBounds::kMaxPrims) + " prims on the stage");
    }
    // The flag is looked at once per 256 prims, which keeps the check cheap and still ends an
    // abandoned load soon.
    if ((prims_ & 255) == 0) {
      throwIfAbandoned(abandon_, stage_.rootLayer_->identifier);
    }
    std::vector<Node> nodes;
    std::map<std::string, std::string> selections;
    // `nodes` and `selections` are shared by the direct nodes, so earlier ones stay stronger, but
    // each starts its own chain because it is not reached through the others.
    for (const Node& node : direct) {
      std::vector<std::pair<const LayerStack*, std::string>> chain;
      expand(node, nodes, selections, chain);
    }

    // Every spec that contributes, strongest first. Names below are views of
    // the specs' own names: the layers outlive the composition.
    std::vector<std::pair<const Node*, std::pair<const UsdLayer*, const UsdPrimSpec*>>> contributing;
    size_t propertySpecs = 0;
    for (const Node& node : nodes) {
      for (const auto& layer : *node.stack) {
        if (const UsdPrimSpec* spec = layer->primAt(node.path)) {
          contributing.push_back({&node, {layer.get(), spec}});
          propertySpecs += spec->properties().size();
        }
      }
    }
    // Sized once for every property spec (the count when each property has
    // one opinion), so no long list is ever moved while it grows.
    // Never beyond what the stage may still hold: opinions of many layers on
    // the same names must not reserve room for each of them.
    const size_t room =
        std::min(propertySpecs, UsdLoadBounds::kMaxProperties - std::min(properties_, UsdLoadBounds::kMaxProperties) + 1);
    // Keys are views of the spec names, which live in the layers, so they stay valid even if
    // prim.properties moves its elements.
    PropertyIndex properties;
    properties.reserve(room);
    prim.properties.reserve(room);
    std::vector<std::string_view> childNames;
    std::unordered_set<std::string_view> seenChildren;
    bool specifierSet = false;
    for (const auto& [node, where] : contributing) {
      const auto& [layer, spec] = where;
      if (prim.typeName.empty()) {
        prim.typeName = spec->typeName;
      }
      // The strongest specifier other than `over` wins. A strong `over` on top of a weaker `def`
      // therefore still leaves the prim defined.
      if (!specifierSet && spec->specifier != UsdSpecifier::Over) {
        prim.specifier = spec->specifier;
        specifierSet = true;
      }
      for (const auto& [key, value] : spec->metadata) {
        prim.metadata.emplace(key, value);
      }
      for (const auto& property : spec->properties()) {
        mergeProperty(prim, properties, *node, *layer, *property);
      }
      // Child order follows the first mention, strongest spec first; a name met again is not added
      // twice.
      for (const auto& child : spec->children()) {
        if (seenChildren.insert(child->name).second) {
          childNames.push_back(child->name);
        }
      }
    }
    // The reservation counted specs, not distinct names. With 100 specs for 10 properties the
    // capacity is at least 100, above 10 * 2 + 16 = 36, so the spare room is given back.
    if (prim.properties.capacity() > prim.properties.size() * 2 + 16) {
      prim.properties.shrink_to_fit(); // many opinions on few properties
    }
    // Released before the recursion, otherwise the index of each ancestor would stay in memory
    // while its descendants are composed.
    properties = PropertyIndex();
    seenChildren = {};
    for (std::string_view name : childNames) {
      std::vector<Node> childDirect;
      // A child inherits its places from its parent's nodes: if "/World/Chair" came from "/Model",
      // then "Leg" is looked up at "/Model/Leg" as well. The order of `nodes` carries over as the
      // order of strength.
      for (const Node& node : nodes) {
        Node child{node.stack, childPath(node.path, name), node.mappings};
        bool exists = false;
        for (const auto& layer : *node.stack) {
          exists = exists || layer->primAt(child.path) != nullptr;
        }
        if (exists) {
          childDirect.push_back(std::move(child));
        }
      }
      auto child = std::make_unique<UsdPrim>();
      child->name = std::string(name);
      child->path = childPath(prim.path, name);
      composePrim(*child, childDirect, depth + 1);
      // `active` is known only after the child's opinions are merged, so an inactive prim is
      // composed first and still counts towards the limits. A value that is not numeric has no
      // scalar and leaves the prim in place.
      auto active = child->metadata.find("active");
      if (active != child->metadata.end() && active->second.scalar() == 0.0) {
        continue; // inactive: pruned with its subtree
      }
      prim.children.push_back(std::move(child));
    }
  }

  // Set when the strongest opinion on that part is seen, even if it leaves nothing behind. A
  // blocked value must still stop weaker values, and an empty optional alone could not show that.
  struct Decided {
    bool value = false;
    bool connections = false;
    bool targets = false;
  };
  // The prim's properties by name while its opinions are merged, with which
  // parts the strongest opinion has decided.
  struct Merged {
    // A position rather than a pointer, because prim.properties may move its elements as it grows.
    size_t index = 0;
    Decided decided;
  };
  using PropertyIndex = std::unordered_map<std::string_view, Merged>;

  void mergeProperty(UsdPrim& prim, PropertyIndex& index, const Node& node, const UsdLayer& layer,
                     const UsdPropertySpec& spec) {
    // This count is separate from opinions_ and covers property specs over the whole stage. The
    // abandon flag is read at each 4096th.
    if ((++mergedSpecs_ & 4095) == 0) {
      throwIfAbandoned(abandon_, stage_.rootLayer_->identifier);
    }
    if (mergedSpecs_ > UsdStage::kMaxComposedOpinions) {
      throw UsdError(stage_.rootLayer_->identifier, prim.path,
                     "composition too large (more than " + std::to_string(UsdStage::kMaxComposedOpinions) +
                         " property opinions)");
    }
    auto [it, fresh] = index.try_emplace(spec.name);
    if (fresh) {
      if (++properties_ > UsdLoadBounds::kMaxProperties) {
        throw UsdError(stage_.rootLayer_->identifier, prim.path,
                       "more than " + std::to_string(UsdLoadBounds::kMaxProperties) + " properties on the stage");
      }
      // The position is taken before the property is appended, so it names the element about to be
      // added.
      it->second.index = prim.properties.size();
      prim.properties.emplace_back();
      prim.properties.back().name = spec.name;
      prim.properties.back().isRelationship = spec.isRelationship;
    }
    UsdProperty* property = &prim.properties[it->second.index];
    // Filled by the first spec that states a type, since a stronger one may leave it empty.
    if (property->typeName.empty()) {
      property->typeName = spec.typeName;
    }
    Decided& decided = it->second.decided;
    // A default beats time samples within one spec, but a stronger spec with samples alone still
    // beats a weaker default. The front sample is the earliest, as parseTimeSamples keeps them
    // sorted.
    if (!decided.value && (spec.defaultValue || !spec.timeSamples.empty())) {
      decided.value = true;
      const UsdValue& chosen = spec.defaultValue ? *spec.defaultValue : spec.timeSamples.front().second;
      if (chosen.kind != UsdValue::Kind::Blocked) {
        // Charged before the copy is made, so an oversized stage fails without allocating the last
        // value. An array of 1000 points of width 3 adds 3000 * 8 = 24000 bytes.
        valueBytes_ += chosen.numbers.size() * sizeof(double) + chosen.texts.size() * sizeof(std::string);
        if (valueBytes_ > UsdStage::kMaxComposedValueBytes) {
          throw UsdError(stage_.rootLayer_->identifier, prim.path,
                         "composed values exceed " + std::to_string(UsdStage::kMaxComposedValueBytes >> 20) + " MB");
        }
        property->value = chosen;
        property->valueLayer = layer.identifier;
      }
    }
    // The first non-empty list is taken whole; lists from different specs are not joined.
    if (!decided.connections && !spec.connections.empty()) {
      decided.connections = true;
      for (const std::string& path : spec.connections) {
        property->connections.push_back(mapPath(node, path));
      }
    }
    if (!decided.targets && !spec.targets.empty()) {
      decided.targets = true;
      for (const std::string& path : spec.targets) {
        property->targets.push_back(mapPath(node, path));
      }
    }
    for (const auto& [key, value] : spec.metadata) {
      property->metadata.emplace(key, value);
    }
  }

  UsdStage& stage_;
  UsdAbandonFlag abandon_ = nullptr;
  const LayerStack* rootStack_ = nullptr;
  std::map<std::string, std::shared_ptr<const UsdLayer>> layers_;
  std::map<std::string, const LayerStack*> stacks_;
  // Owns the stacks that stacks_ and the Nodes point to.
  std::deque<LayerStack> stackStorage_;
  size_t opinions_ = 0;
  size_t prims_ = 0;
  size_t properties_ = 0;
  size_t mergedSpecs_ = 0;
  size_t valueBytes_ = 0;
};

// A linear search, so a caller that needs many properties of one prim does better to walk
// `properties` once.
const UsdProperty* UsdPrim::property(std::string_view name) const {
  for (const UsdProperty& p : properties) {
    if (p.name == name) {
      return &p;
    }
  }
  return nullptr;
}

// Null covers three cases alike: no such property, a property declared without a value, and a
// blocked value. Use property() to tell them apart.
const UsdValue* UsdPrim::value(std::string_view name) const {
  const UsdProperty* p = property(name);
  return p && p->value ? &*p->value : nullptr;
}

std::unique_ptr<UsdLayer> UsdStage::readLayer(const UsdBytes& bytes, const std::string& identifier,
                                              UsdAbandonFlag abandon) {
  // The format is chosen by the leading bytes, not by the file name, so a ".usd" may hold either
  // text or binary. `bytes` is dereferenced at once and must not be null.
  std::span<const uint8_t> span(bytes->data(), bytes->size());
  if (CrateReader::looksLikeCrate(span)) {
    return CrateReader::read(span, identifier, abandon);
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (UsdaParser::looksLikeUsda(text)) {
    return UsdaParser::parse(text, identifier, abandon);
  }
  if (UsdzArchive::looksLikeZip(span)) {
    throw UsdError(identifier, "", "packages inside a layer set are not supported");
  }
  throw UsdError(identifier, "", "not a USD layer (neither \"#usda\" text nor \"PXR-USDC\" binary)");
}

std::unique_ptr<UsdLayer> UsdStage::readLayer(const UsdAsset& asset, UsdAbandonFlag abandon) {
  // A text source takes precedence over bytes and is parsed as it is read, without the content
  // tests below.
  if (asset.text) {
    return UsdaParser::parse(*asset.text, asset.identifier, abandon);
  }
  return readLayer(asset.bytes, asset.identifier, abandon);
}

std::unique_ptr<UsdStage> UsdStage::open(const std::string& path, UsdAbandonFlag abandon) {
  std::string why;
  auto asset = UsdFolderResolver::openRootLayer(path, why);
  if (!asset) {
    throw UsdError(path, "", why);
  }
  return open(std::move(*asset), std::make_shared<UsdFolderResolver>(), abandon);
}

std::unique_ptr<UsdStage> UsdStage::open(UsdAsset root, std::shared_ptr<const UsdAssetResolver> resolver,
                                         UsdAbandonFlag abandon) {
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<UsdStage> stage(new UsdStage());
  if (root.bytes && UsdzArchive::looksLikeZip({root.bytes->data(), root.bytes->size()})) {
    auto archive = std::make_shared<const UsdzArchive>(UsdzArchive::open(root.bytes, root.identifier));
    const UsdzArchive::Entry& first = archive->entries().front();
    // From here on the first entry stands in for the package, and the resolver passed in is
    // replaced, so relative asset paths are looked up inside the archive.
    root = UsdAsset{first.name, archive->copy(first)};
    resolver = std::make_shared<UsdPackageResolver>(archive);
  }
  if (!root.bytes && !root.text) {
    throw UsdError(root.identifier, "", "no data");
  }
  // Must come before compose, which opens layers through the stage's resolver.
  stage->resolver_ = std::move(resolver);
  UsdComposer(*stage, abandon).compose(std::move(root));
  // Runs after composition, so pruned prims are not in the index. The stored pointers stay valid
  // because each prim is held by its own unique_ptr.
  stage->indexPrims(*stage->root_);
  return stage;
}

void UsdStage::indexPrims(const UsdPrim& prim) {
  primIndex_.emplace(prim.path, &prim);
  for (const auto& child : prim.children) {
    indexPrims(*child);
  }
}

// Returns null both for a path that does not parse and for one with no prim. "/A/B" splits into
// "A" and "B" and is joined again, so the lookup does not depend on how the caller spelled it; no
// elements means the root.
const UsdPrim* UsdStage::primAt(std::string_view path) const {
  std::vector<std::string> elements;
  if (!splitUsdPrimPath(path, elements)) {
    return nullptr;
  }
  // Spelled the way composition spells paths ("/A/B", "/" for the root).
  std::string normal;
  for (const std::string& element : elements) {
    normal += "/" + element;
  }
  auto it = primIndex_.find(normal.empty() ? "/" : normal);
  return it == primIndex_.end() ? nullptr : it->second;
}

// `layer` is the anchor for a relative path; for a property's value, pass its valueLayer.
std::optional<UsdAsset> UsdStage::openAsset(const std::string& layer, const std::string& assetPath,
                                            std::string& why) const {
  return resolver_->open(layer, assetPath, why);
}

} // namespace lanternfly::platform
