#include "platform/usd/UsdLayer.h"

namespace lanternfly::platform {

const UsdPrimSpec* UsdPrimSpec::child(std::string_view name) const {
  auto it = childIndex_.find(name);
  return it == childIndex_.end() ? nullptr : it->second;
}

UsdPrimSpec& UsdPrimSpec::childOrNew(const std::string& name) {
  auto it = childIndex_.find(name);
  if (it != childIndex_.end()) {
    return *it->second;
  }
  children_.push_back(std::make_unique<UsdPrimSpec>());
  UsdPrimSpec& child = *children_.back();
  child.name = name;
  childIndex_.emplace(child.name, &child);
  return child;
}

const UsdPropertySpec* UsdPrimSpec::property(std::string_view name) const {
  auto it = propertyIndex_.find(name);
  return it == propertyIndex_.end() ? nullptr : it->second;
}

UsdPropertySpec& UsdPrimSpec::propertyOrNew(const std::string& name) {
  auto it = propertyIndex_.find(name);
  if (it != propertyIndex_.end()) {
    return *it->second;
  }
  properties_.push_back(std::make_unique<UsdPropertySpec>());
  UsdPropertySpec& property = *properties_.back();
  property.name = name;
  propertyIndex_.emplace(property.name, &property);
  return property;
}

UsdPrimSpec& UsdPrimSpec::variantOrNew(const std::string& set, const std::string& variant) {
  auto& slot = variantSets[set][variant];
  if (!slot) {
    slot = std::make_unique<UsdPrimSpec>();
    slot->name = name;
  }
  return *slot;
}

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
