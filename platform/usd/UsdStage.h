#pragma once
// A composed USD stage: the root layer with its sublayers, references,
// payloads, selected variants, local inherits and specializes, and overs,
// resolved into one tree of prims whose properties hold their strongest
// opinion. Inactive prims are pruned with their subtrees.
//
// Composition follows the usual strength order, simplified: for each prim,
// local opinions (sublayers strongest first), then inherits, variants,
// references, payloads and specializes, each expanded recursively. Paths
// inside referenced layers (connections, relationship targets) are mapped
// into the stage's namespace.
//
// Composition is linear in the number of specs. Limits keep hostile files
// bounded: prim nesting, arc nesting, the number of prims and properties
// (UsdLoadBounds) and the total number of composed opinions (prim and
// property opinions each) are capped, and
// a cycle of arcs or sublayers is refused. A load in progress stops when its
// abandon flag is set. Missing or refused arcs are logged and skipped (`warnings()`);
// damaged layers, cycles and exceeded limits throw UsdError.
//
// Built once by open(); immutable afterwards and safe to read from any
// thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/usd/UsdAssetResolver.h"
#include "platform/usd/UsdLayer.h"
#include "platform/usd/UsdLoadBounds.h"

namespace lanternfly::platform {

struct UsdProperty {
  std::string name;
  std::string typeName;
  bool isRelationship = false;
  // The value at default time, else the earliest time sample; empty when
  // neither is authored or the strongest opinion blocks it.
  std::optional<UsdValue> value;
  std::string valueLayer; // identifier of the layer that authored `value` (asset paths resolve against it)
  std::vector<std::string> connections; // stage paths
  std::vector<std::string> targets;     // stage paths
  UsdDictionary metadata;
};

struct UsdPrim {
  std::string name;
  std::string path; // "/World/Cube"; "/" for the pseudo-root
  std::string typeName;
  UsdSpecifier specifier = UsdSpecifier::Over;
  UsdDictionary metadata;
  std::vector<UsdProperty> properties;
  std::vector<std::unique_ptr<UsdPrim>> children;

  const UsdProperty* property(std::string_view name) const;
  // The property's value, if it has one.
  const UsdValue* value(std::string_view name) const;
  // Defined: some opinion says `def` (an `over` alone describes nothing).
  bool isDefined() const { return specifier == UsdSpecifier::Def; }
  bool isAbstract() const { return specifier == UsdSpecifier::Class; }
};

class UsdStage final {
public:
  static constexpr int kMaxPrimDepth = 128;
  static constexpr int kMaxArcDepth = 64;
  // About a second of composition on a machine without a GPU (the whole
  // 2^20 took four).
  static constexpr size_t kMaxComposedOpinions = size_t{1} << 18;
  // Most bytes of property values the composed prims may hold (a value
  // reached through many arcs is held once per prim).
  static constexpr size_t kMaxComposedValueBytes = size_t{512} << 20;

  // Opens a .usda, .usdc/.usd or .usdz file on disk. Throws UsdError.
  static std::unique_ptr<UsdStage> open(const std::string& path, UsdAbandonFlag abandon = nullptr);
  // Opens a root asset through a resolver; a root that is a package is
  // opened as one (its first entry is the root layer). Throws UsdError.
  static std::unique_ptr<UsdStage> open(UsdAsset root, std::shared_ptr<const UsdAssetResolver> resolver,
                                        UsdAbandonFlag abandon = nullptr);

  // Reads one layer from bytes (USDA or USDC). Throws UsdError.
  static std::unique_ptr<UsdLayer> readLayer(const UsdBytes& bytes, const std::string& identifier,
                                             UsdAbandonFlag abandon = nullptr);
  // The same for an asset, whose text layer is read as it is parsed.
  static std::unique_ptr<UsdLayer> readLayer(const UsdAsset& asset, UsdAbandonFlag abandon = nullptr);

  UsdStage(const UsdStage&) = delete;
  UsdStage& operator=(const UsdStage&) = delete;

  const UsdPrim& pseudoRoot() const { return *root_; }
  const UsdPrim* primAt(std::string_view path) const;
  const UsdLayer& rootLayer() const { return *rootLayer_; }
  const std::string& defaultPrim() const { return rootLayer_->defaultPrim; }
  // The asset an asset-path value names, resolved against `layer`.
  std::optional<UsdAsset> openAsset(const std::string& layer, const std::string& assetPath, std::string& why) const;
  // Arcs that were missing or refused and skipped, one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }

private:
  UsdStage() = default;
  friend class UsdComposer;
  void indexPrims(const UsdPrim& prim);

  std::shared_ptr<const UsdAssetResolver> resolver_;
  std::shared_ptr<const UsdLayer> rootLayer_;
  std::unique_ptr<UsdPrim> root_;
  std::vector<std::string> warnings_;
  std::unordered_map<std::string, const UsdPrim*> primIndex_; // by path
};

} // namespace lanternfly::platform
