/*
 * Looks up and creates the specs of a layer's tree, and reads the paths that address them. The
 * "OrNew" methods return the entry already there or add an empty one, so repeated opinions on one
 * name land in one spec. The const lookups leave the tree alone and answer null for a missing
 * name. primAt follows a path down through children and variant sets, while splitUsdPrimPath only
 * cuts one into elements.
 */
#include "platform/usd/UsdLayer.h"

namespace lanternfly::platform {

namespace {

// The entry named `name`, appended when there is none. The index keys on the
// name the entry holds, so an entry never moves once indexed (held by pointer).
template <typename Spec>
Spec& findOrAppend(std::vector<std::unique_ptr<Spec>>& specs,
                   std::unordered_map<std::string_view, Spec*>& index, const std::string& name) {
  auto it = index.find(name);
  if (it != index.end()) {
    return *it->second;
  }
  specs.push_back(std::make_unique<Spec>());
  Spec& spec = *specs.back();
  // The name is set before indexing because the key is a view of spec.name; a view of the argument
  // would dangle once the caller's string is gone.
  spec.name = name;
  index.emplace(spec.name, &spec);
  return spec;
}

} // namespace

const UsdPrimSpec* UsdPrimSpec::child(std::string_view name) const {
  auto it = childIndex_.find(name);
  return it == childIndex_.end() ? nullptr : it->second;
}

UsdPrimSpec& UsdPrimSpec::childOrNew(const std::string& name) {
  return findOrAppend(children_, childIndex_, name);
}

const UsdPropertySpec* UsdPrimSpec::property(std::string_view name) const {
  auto it = propertyIndex_.find(name);
  return it == propertyIndex_.end() ? nullptr : it->second;
}

UsdPropertySpec& UsdPrimSpec::propertyOrNew(const std::string& name) {
  return findOrAppend(properties_, propertyIndex_, name);
}

UsdPrimSpec& UsdPrimSpec::variantOrNew(const std::string& set, const std::string& variant) {
  auto& slot = variantSets[set][variant];
  if (!slot) {
    // A variant's spec takes the name of the prim that owns it; the variant's own name is only the
    // map key.
    slot = std::make_unique<UsdPrimSpec>();
    slot->name = name;
  }
  return *slot;
}

// Repeated and trailing slashes add no element, and "/" gives true with none. After an unclosed
// brace the elements cut so far stay in the output, so use them only when the result is true.
bool splitUsdPrimPath(std::string_view path, std::vector<std::string>& elements) {
  elements.clear();
  if (path.empty() || path.front() != '/') {
    return false;
  }
  size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    if (path[i] == '{') {
      size_t close = path.find('}', i);
      if (close == std::string_view::npos) {
        return false;
      }
      elements.emplace_back(path.substr(i, close - i + 1));
      i = close + 1;
      continue;
    }
    size_t end = path.find_first_of("/{", i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    elements.emplace_back(path.substr(i, end - i));
    i = end;
  }
  return true;
}

const UsdPrimSpec* UsdLayer::primAt(std::string_view path) const {
  // Walks the path in place: composition asks this for every prim of every
  // layer it visits, so it allocates nothing.
  if (path.empty() || path.front() != '/') {
    return nullptr;
  }
  const UsdPrimSpec* spec = &root;
  size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    if (path[i] == '{') {
      // For "{shape=box}" the set is "shape" and the variant "box". An '=' past the closing brace
      // belongs to later text, so "{shape}" fails here instead of borrowing it.
      const size_t close = path.find('}', i);
      const size_t eq = path.find('=', i);
      if (close == std::string_view::npos || eq == std::string_view::npos || eq > close) {
        return nullptr;
      }
      auto set = spec->variantSets.find(std::string(path.substr(i + 1, eq - i - 1)));
      if (set == spec->variantSets.end()) {
        return nullptr;
      }
      auto variant = set->second.find(std::string(path.substr(eq + 1, close - eq - 1)));
      if (variant == set->second.end()) {
        return nullptr;
      }
      spec = variant->second.get();
      i = close + 1;
      continue;
    }
    // A name also ends at '{': "Thing{shape=box}" first steps to the child Thing, then into its
    // variant, and the rest of the path is looked up inside that variant's spec.
    size_t end = path.find_first_of("/{", i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    spec = spec->child(path.substr(i, end - i));
    if (!spec) {
      return nullptr;
    }
    i = end;
  }
  return spec;
}

} // namespace lanternfly::platform
