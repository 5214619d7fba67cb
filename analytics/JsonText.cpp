#include "analytics/JsonText.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace lanternfly::JsonText {

namespace {

// The writer would silently turn these into null or a private object form.
bool representable(const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::number_float:
    return std::isfinite(value.get<double>());
  case nlohmann::json::value_t::binary:
  case nlohmann::json::value_t::discarded:
    return false;
  case nlohmann::json::value_t::array:
  case nlohmann::json::value_t::object:
    for (const auto& element : value) {
      if (!representable(element)) {
        return false;
      }
    }
    return true;
  default:
    return true;
  }
}

} // namespace

std::optional<std::string> compactObject(const nlohmann::json& value) {
  if (!value.is_object() || !representable(value)) {
    return std::nullopt;
  }
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt; // a key or string that is not valid UTF-8
  }
}

} // namespace lanternfly::JsonText
