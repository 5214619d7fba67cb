/*
 * Converts settings to and from JSON text without losing their types. toJson() wraps dates and
 * bytes, for which JSON has no type, in a one-entry object whose key is a tag starting with a
 * dollar sign; fromJson() and fromObject() call each other to undo this at any permitted depth.
 * decode() judges each top-level entry by itself, so a malformed one costs only its own key.
 * checkStorable() makes a trial encoding, so that a value encode() would fail on can be refused
 * beforehand.
 */
#include "platform/settings/SettingsJson.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/json/JsonNesting.h"

namespace lanternfly::platform::SettingsJson {
namespace {

using nlohmann::json;
using Date = SettingsValue::Date;
using Data = SettingsValue::Data;

constexpr std::string_view kDateTag = "$date";
constexpr std::string_view kDataTag = "$data";
constexpr std::string_view kDictionaryTag = "$dictionary";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and a short last group is padded. The bytes 1, 2 give n =
// 0x010200, whose six-bit groups 0, 16, 8 become "AQI=".
std::string toBase64(const Data& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) n |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) n |= data[i + 2];
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < data.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

std::optional<Data> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Data out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group; anywhere else '=' is no sextet and fails below.
    // "AQI=" has pad 1, so three sextets rebuild 0x010200 and two bytes, 1 and 2, are stored.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') {
      return std::nullopt; // "x=y=" style padding
    }
    uint32_t n = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int v = sextet(text[i + k]);
      if (v < 0) {
        return std::nullopt;
      }
      n |= uint32_t(v) << (18 - 6 * k);
    }
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

std::string formatDate(Date date) {
  using namespace std::chrono;
  // floor() rounds towards the past, so the time of day is not negative before 1970 either: one
  // microsecond before the epoch prints as 1969-12-31T23:59:59.999999Z.
  const auto day = floor<days>(date);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> time{date - day};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()), int(time.subseconds().count()));
  return buffer;
}

std::optional<Date> parseDate(const std::string& text) {
  using namespace std::chrono;
  const size_t dot = text.rfind('.');
  // From the dot to the end there must be eight characters, as in ".250000Z"; a shorter fraction
  // such as ".25Z" would be misread as 25 microseconds.
  if (dot == std::string::npos || text.size() - dot != 8) {
    return std::nullopt; // always six digits of microseconds, then "Z"
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0, consumed = 0;
  // %n is not counted among the seven conversions. It is reached only when the "Z" matched, so
  // consumed stays 0 without it, and a length that differs from the text's means trailing
  // characters.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%6dZ%n", &y, &mo, &d, &h, &mi, &s, &us, &consumed) != 7 ||
      size_t(consumed) != text.size()) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() refuses days such as 30 February. The sign test on us is needed because "%6d" would
  // accept "-12345".
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || us < 0) {
    return std::nullopt;
  }
  return Date{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

bool hasReservedKey(const SettingsValue::Dictionary& dict) {
  for (const auto& [key, value] : dict) {
    if (!key.empty() && key.front() == '$') return true;
  }
  return false;
}

json toJson(const SettingsValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          // The JSON library would write null for such a number, and fromJson() treats null as
          // malformed.
          if (!std::isfinite(v)) {
            throw std::invalid_argument("settings cannot store a NaN or infinite number");
          }
          return v;
        } else if constexpr (std::is_same_v<T, Date>) {
          return json::object({{std::string(kDateTag), formatDate(v)}});
        } else if constexpr (std::is_same_v<T, Data>) {
          return json::object({{std::string(kDataTag), toBase64(v)}});
        } else if constexpr (std::is_same_v<T, SettingsValue::Array>) {
          json array = json::array();
          for (const auto& element : v) array.push_back(toJson(element));
          return array;
        } else if constexpr (std::is_same_v<T, SettingsValue::Dictionary>) {
          json object = json::object();
          for (const auto& [key, element] : v) object[key] = toJson(element);
          // A dictionary with a '$' key of its own gets a wrapper, or it could be taken for a tag:
          // {"$date": "x"} is written as {"$dictionary": {"$date": "x"}}.
          return hasReservedKey(v) ? json::object({{std::string(kDictionaryTag), std::move(object)}}) : object;
        } else {
          return v;
        }
      },
      value.storage());
}

// `depth` counts the arrays and objects around `j`; deeper values than the
// readers' limit are malformed, so no hostile file exhausts the stack.
std::optional<SettingsValue> fromJson(const json& j, int depth);

std::optional<SettingsValue> fromObject(const json& j, int depth) {
  // A lone '$' key must be a known tag with a good payload. {"$date": 5} is malformed and does not
  // fall back to a plain dictionary.
  if (j.size() == 1 && !j.begin().key().empty() && j.begin().key().front() == '$') {
    const std::string& tag = j.begin().key();
    const json& payload = j.begin().value();
    if (tag == kDateTag && payload.is_string()) {
      if (auto date = parseDate(payload.get<std::string>())) return SettingsValue(*date);
    } else if (tag == kDataTag && payload.is_string()) {
      if (auto data = fromBase64(payload.get<std::string>())) return SettingsValue(std::move(*data));
    } else if (tag == kDictionaryTag && payload.is_object()) {
      SettingsValue::Dictionary dict;
      // Inside the wrapper '$' keys are ordinary data, so they are not tested here.
      for (const auto& [key, element] : payload.items()) {
        auto v = fromJson(element, depth + 1);
        if (!v) return std::nullopt;
        dict.emplace(key, std::move(*v));
      }
      return SettingsValue(std::move(dict));
    }
    return std::nullopt;
  }
  SettingsValue::Dictionary dict;
  for (const auto& [key, element] : j.items()) {
    auto v = fromJson(element, depth + 1);
    // toJson() would have wrapped a dictionary with such a key, so finding one bare among others
    // means the object is malformed.
    if (!v || (!key.empty() && key.front() == '$')) return std::nullopt;
    dict.emplace(key, std::move(*v));
  }
  return SettingsValue(std::move(dict));
}

std::optional<SettingsValue> fromJson(const json& j, int depth) {
  if ((j.is_array() || j.is_object()) && depth >= JsonNesting::maxDepth) {
    return std::nullopt;
  }
  switch (j.type()) {
  case json::value_t::boolean:
    return SettingsValue(j.get<bool>());
  case json::value_t::number_integer:
    return SettingsValue(j.get<int64_t>());
  // The parser gives non-negative integers this type, so an ordinary 42 comes through here. A
  // number above the int64_t maximum is refused, as the cast would turn it negative.
  case json::value_t::number_unsigned: {
    const uint64_t u = j.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return SettingsValue(int64_t(u));
  }
  case json::value_t::number_float: {
    const double d = j.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return SettingsValue(d);
  }
  case json::value_t::string:
    return SettingsValue(j.get<std::string>());
  case json::value_t::array: {
    SettingsValue::Array array;
    for (const auto& element : j) {
      auto v = fromJson(element, depth + 1);
      // One bad element rejects the whole array, and with it the top-level entry, so no shortened
      // list is passed off as the stored one.
      if (!v) return std::nullopt;
      array.push_back(std::move(*v));
    }
    return SettingsValue(std::move(array));
  }
  case json::value_t::object:
    return fromObject(j, depth);
  default:
    return std::nullopt; // null, binary, discarded
  }
}

} // namespace

std::string encode(const SettingsValue::Dictionary& values) {
  json root = json::object();
  for (const auto& [key, value] : values) {
    // The root gets no wrapper even when a setting's own name starts with '$'. That reads back
    // because decode() walks the root itself and does not hand it to fromObject().
    root[key] = toJson(value);
  }
  return root.dump(2) + "\n";
}

std::optional<Decoded> decode(std::string_view text) {
  // Counted on the raw text, so an oversized file is refused before the parser builds a tree from
  // it.
  if (!JsonNesting::valuesWithin(text, maxValues)) {
    return std::nullopt;
  }
  // Without exceptions, invalid text yields a discarded value, which the object test below turns
  // away together with arrays and plain values.
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) {
    return std::nullopt;
  }
  Decoded out;
  for (const auto& [key, element] : root.items()) {
    // Depth starts at 1 because the root object already surrounds the element.
    if (auto value = fromJson(element, 1)) {
      out.values.emplace(key, std::move(*value));
    } else {
      out.rejectedKeys.push_back(key);
    }
  }
  return out;
}

void checkStorable(const SettingsValue& value) {
  const json j = toJson(value);
  // The text is thrown away; dump() is run because it is the step that checks strings and keys for
  // valid UTF-8. Its exception is changed to the type toJson() throws for a NaN, so callers have
  // one to catch.
  try {
    (void)j.dump();
  } catch (const json::exception&) {
    throw std::invalid_argument("settings can only store text that is valid UTF-8");
  }
}

} // namespace lanternfly::platform::SettingsJson
