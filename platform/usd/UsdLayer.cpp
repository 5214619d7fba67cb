#include "platform/usd/UsdLayer.h"

namespace lanternfly::platform {

const UsdPrimSpec* UsdPrimSpec::child(std::string_view name) const {
  auto it = childIndex_.find(std::string(name));
  return it == childIndex_.end() ? nullptr : children_[it->second].get();
}

UsdPrimSpec& UsdPrimSpec::childOrNew(const std::string& name) {
  auto it = childIndex_.find(name);
  if (it != childIndex_.end()) {
    return *children_[it->second];
  }
  childIndex_.emplace(name, children_.size());
  children_.push_back(std::make_unique<UsdPrimSpec>());
  children_.back()->name = name;
  return *children_.back();
}

const UsdPropertySpec* UsdPrimSpec::property(std::string_view name) const {
  auto it = propertyIndex_.find(std::string(name));
  return it == propertyIndex_.end() ? nullptr : &properties_[it->second];
}

UsdPropertySpec& UsdPrimSpec::propertyOrNew(const std::string& name) {
  auto it = propertyIndex_.find(name);
  if (it != propertyIndex_.end()) {
    return properties_[it->second];
  }
  propertyIndex_.emplace(name, properties_.size());
  properties_.emplace_back();
  properties_.back().name = name;
  return properties_.back();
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
  std::vector<std::string> elements;
  if (!splitUsdPrimPath(path, elements)) {
    return nullptr;
  }
  const UsdPrimSpec* spec = &root;
  for (const std::string& element : elements) {
    if (element.front() == '{') {
      size_t eq = element.find('=');
      if (eq == std::string::npos) {
        return nullptr;
      }
      auto set = spec->variantSets.find(element.substr(1, eq - 1));
      if (set == spec->variantSets.end()) {
        return nullptr;
      }
      auto variant = set->second.find(element.substr(eq + 1, element.size() - eq - 2));
      if (variant == set->second.end()) {
        return nullptr;
      }
      spec = variant->second.get();
    } else {
      spec = spec->child(element);
      if (!spec) {
        return nullptr;
      }
    }
  }
  return spec;
}

} // namespace lanternfly::platform
