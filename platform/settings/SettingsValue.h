#pragma once
// One value of the settings store: a boolean, an integer, a double, a string,
// a date, a byte blob (data), an array of values or a dictionary of values.
//
// A plain value type (copyable, comparable with ==, no hidden state). Dates
// keep microseconds, the precision the settings file stores.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lanternfly::platform {

class SettingsValue final {
public:
  using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
  using Data = std::vector<uint8_t>;
  using Array = std::vector<SettingsValue>;
  using Dictionary = std::map<std::string, SettingsValue, std::less<>>;
  using Storage = std::variant<bool, int64_t, double, std::string, Date, Data, Array, Dictionary>;

  enum class Type { Bool, Integer, Double, String, Date, Data, Array, Dictionary };

  SettingsValue(bool v) : v_(v) {}
  SettingsValue(int v) : v_(int64_t{v}) {}
  SettingsValue(int64_t v) : v_(v) {}
  SettingsValue(double v) : v_(v) {}
  SettingsValue(std::string v) : v_(std::move(v)) {}
  SettingsValue(const char* v) : v_(std::string(v)) {}
  SettingsValue(std::string_view v) : v_(std::string(v)) {}
  SettingsValue(Date v) : v_(v) {}
  SettingsValue(Data v) : v_(std::move(v)) {}
  SettingsValue(Array v) : v_(std::move(v)) {}
  SettingsValue(Dictionary v) : v_(std::move(v)) {}

  // The current wall-clock time at the precision a Date keeps.
  static Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

  Type type() const { return static_cast<Type>(v_.index()); }
  const Storage& storage() const { return v_; }

  // The value when it holds that type, otherwise nullptr. An integer is not a
  // double here (see Settings::doubleValue for the widening read).
  template <class T> const T* get() const { return std::get_if<T>(&v_); }

  friend bool operator==(const SettingsValue&, const SettingsValue&) = default;

private:
  Storage v_;
};

} // namespace lanternfly::platform
