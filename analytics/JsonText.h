#pragma once
// Compact JSON text of records and batch bodies.
//
// Thread-safe (pure functions).

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace lanternfly::JsonText {

// The compact UTF-8 text of `value` when it is an object that JSON can carry
// exactly: no NaN or infinite number, no binary value, only valid UTF-8
// strings. Otherwise nothing (the caller drops the record or batch).
std::optional<std::string> compactObject(const nlohmann::json& value);

} // namespace lanternfly::JsonText
