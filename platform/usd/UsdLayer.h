#pragma once
// One layer as read from a file, before composition: a tree of prim specs
// with their properties, arcs and variant sets. The text reader (UsdaParser)
// and the binary reader (CrateReader) both produce it; UsdStage composes
// layers into prims.
//
// Paths used here are absolute prim paths ("/World/Cube"), optionally with
// variant selections ("/World/Thing{shape=box}/Part").

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/usd/UsdValue.h"

namespace lanternfly::platform {

enum class UsdSpecifier { Def, Over, Class };

struct UsdPropertySpec {
  std::string name;
  std::string typeName; // "float3[]", "token", ... (empty for relationships)
  bool isRelationship = false;
  bool custom = false;
  bool uniform = false;
  std::optional<UsdValue> defaultValue; // may hold a blocked value
  std::vector<std::pair<double, UsdValue>> timeSamples; // sorted by time
  std::vector<std::string> connections; // attribute connection targets
  std::vector<std::string> targets;     // relationship targets
  UsdDictionary metadata;               // interpolation, elementSize, ...
};

struct UsdPrimSpec {
  std::string name;
  UsdSpecifier specifier = UsdSpecifier::Over;
  std::string typeName;
  UsdDictionary metadata; // active, kind, instanceable, ...
  std::vector<UsdReference> references;
  std::vector<UsdReference> payloads;
  std::vector<std::string> inherits;
  std::vector<std::string> specializes;
  std::map<std::string, std::string> variantSelections;
  // variant set name -> variant name -> the variant's opinions
  std::map<std::string, std::map<std::string, std::unique_ptr<UsdPrimSpec>>> variantSets;

  UsdPrimSpec() = default;
  UsdPrimSpec(const UsdPrimSpec&) = delete;
  UsdPrimSpec& operator=(const UsdPrimSpec&) = delete;

  const std::vector<std::unique_ptr<UsdPrimSpec>>& children() const { return children_; }
  const std::vector<std::unique_ptr<UsdPropertySpec>>& properties() const { return properties_; }

  const UsdPrimSpec* child(std::string_view name) const;
  // The child of that name, created (as an `over`) when missing.
  UsdPrimSpec& childOrNew(const std::string& name);
  const UsdPropertySpec* property(std::string_view name) const;
  UsdPropertySpec& propertyOrNew(const std::string& name);
  // The variant's opinions, created when missing.
  UsdPrimSpec& variantOrNew(const std::string& set, const std::string& variant);

private:
  // Children and properties are held by pointer, so a long list grows by
  // moving pointers, not whole specs, and the indexes can key on the names
  // the specs hold (a name never changes once its spec exists).
  std::vector<std::unique_ptr<UsdPrimSpec>> children_;
  std::unordered_map<std::string_view, UsdPrimSpec*> childIndex_;
  std::vector<std::unique_ptr<UsdPropertySpec>> properties_;
  std::unordered_map<std::string_view, UsdPropertySpec*> propertyIndex_;
};

struct UsdLayer {
  std::string identifier; // the name the resolver knows it by
  std::string defaultPrim;
  std::optional<std::string> upAxis;
  std::optional<double> metersPerUnit;
  std::vector<std::string> subLayers; // asset paths, strongest first
  UsdDictionary metadata;             // everything else of the layer's metadata
  UsdPrimSpec root;                   // the pseudo-root; its children are the top-level prims

  // The prim spec at an absolute prim path, variant selections included; null
  // when there is none.
  const UsdPrimSpec* primAt(std::string_view path) const;
};

// Splits "/A/B{set=sel}/C" into elements "A", "B", "{set=sel}", "C".
// Returns false when the text is not an absolute prim path.
bool splitUsdPrimPath(std::string_view path, std::vector<std::string>& elements);

} // namespace lanternfly::platform
