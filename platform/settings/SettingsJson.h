#pragma once
// The JSON form of the settings file.
//
// The file is one JSON object of key -> value. Booleans, integers, doubles,
// strings, arrays and dictionaries are written as plain JSON (a double always
// carries a decimal point or exponent, so it reads back as a double). Types
// that JSON lacks are one-member objects: {"$date": "2024-05-01T12:34:56.123456Z"}
// (UTC, microseconds) and {"$data": "<base64>"}. A dictionary that has a key
// starting with "$" is wrapped as {"$dictionary": {...}} so it can never be
// mistaken for one of those.
//
// Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/SettingsValue.h"

namespace lanternfly::platform::SettingsJson {

// Pretty-printed text of the whole store, keys sorted.
std::string encode(const SettingsValue::Dictionary& values);

struct Decoded {
  SettingsValue::Dictionary values;
  // Keys whose values were malformed and were left out.
  std::vector<std::string> rejectedKeys;
};

// Most values a settings file may hold (arrays' and dictionaries' elements
// and members counted one by one): a thousand times what the application
// keeps, and small enough that reading them takes a few milliseconds. A
// file of many tiny values builds tens of bytes of memory for each byte.
inline constexpr size_t maxValues = 100'000;

// Reads a file's text. Returns nothing when the text is not a JSON object at
// all, or holds more than maxValues values; otherwise every well-formed
// entry, and the keys of the malformed ones.
std::optional<Decoded> decode(std::string_view text);

// Throws std::invalid_argument when `value` cannot be stored: a double that
// is NaN or infinite, or text (a string or a dictionary key) that is not
// valid UTF-8.
void checkStorable(const SettingsValue& value);

} // namespace lanternfly::platform::SettingsJson
