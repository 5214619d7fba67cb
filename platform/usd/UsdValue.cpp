/*
 * Builds the plain values that the layer readers produce and answers simple questions about them.
 * The factories set the kind together with the storage that kind uses, and the accessors check the
 * kind before they touch that storage.
 */
#include "platform/usd/UsdValue.h"

namespace lanternfly::platform {

UsdValue UsdValue::boolean(bool value) {
  UsdValue v;
  v.kind = Kind::Bool;
  v.numbers = {value ? 1.0 : 0.0};
  return v;
}

UsdValue UsdValue::number(double value) {
  UsdValue v;
  v.kind = Kind::Number;
  v.numbers = {value};
  return v;
}

UsdValue UsdValue::numbers_(std::vector<double> values, int width, bool isArray) {
  UsdValue v;
  v.kind = Kind::Number;
  v.numbers = std::move(values);
  // A width below 1 is raised to 1, because count() divides by it.
  v.width = width < 1 ? 1 : width;
  v.isArray = isArray;
  return v;
}

UsdValue UsdValue::text(Kind kind, std::string value) {
  UsdValue v;
  v.kind = kind;
  v.texts = {std::move(value)};
  return v;
}

UsdValue UsdValue::texts_(Kind kind, std::vector<std::string> values, bool isArray) {
  UsdValue v;
  v.kind = kind;
  v.texts = std::move(values);
  v.isArray = isArray;
  return v;
}

UsdValue UsdValue::blocked() {
  UsdValue v;
  v.kind = Kind::Blocked;
  return v;
}

// Twelve numbers of width 3 count as 4 elements; an incomplete last tuple is not counted. Empty
// and Blocked hold nothing and give 0.
size_t UsdValue::count() const {
  switch (kind) {
  case Kind::Bool:
  case Kind::Number:
    return numbers.size() / static_cast<size_t>(width < 1 ? 1 : width);
  case Kind::String:
  case Kind::Token:
  case Kind::AssetPath:
  case Kind::Path:
    return texts.size();
  case Kind::References:
    return references.size();
  case Kind::Dictionary:
    return dictionary ? dictionary->size() : 0;
  default:
    return 0;
  }
}

std::optional<double> UsdValue::scalar() const {
  if (!isNumeric() || numbers.empty()) {
    return std::nullopt;
  }
  return numbers.front();
}

const std::string* UsdValue::firstText() const {
  if (!isText() || texts.empty()) {
    return nullptr;
  }
  // Points into this value, so it is valid only while the value lives unchanged.
  return &texts.front();
}

} // namespace lanternfly::platform
