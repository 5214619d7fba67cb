#pragma once
// Any JSON value without a schema (the "action" of a tap target). Numbers are
// always 64-bit floats; objects are maps, so key order is not kept. A value
// never changes after it is made, so copies share their nested arrays and
// objects.
//
// Immutable value; copies may be used from any thread.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace zeph {

class JSONValue final {
public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  enum class Kind { boolean, number, string, array, object, null };

  JSONValue() : value_(nullptr) {}
  JSONValue(std::nullptr_t) : value_(nullptr) {}
  // Only a real bool makes a boolean (no pointer or integer slips in).
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0> JSONValue(B b) : value_(b) {}
  JSONValue(double number) : value_(number) {}
  JSONValue(std::string text) : value_(std::move(text)) {}
  JSONValue(const char* text) : value_(std::string(text)) {}
  JSONValue(Array array) : value_(std::make_shared<const Array>(std::move(array))) {}
  JSONValue(Object object) : value_(std::make_shared<const Object>(std::move(object))) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Each accessor returns nullptr when the value is of another kind.
  const bool* boolValue() const { return std::get_if<bool>(&value_); }
  const double* numberValue() const { return std::get_if<double>(&value_); }
  const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
  const Array* arrayValue() const;
  const Object* objectValue() const;

  // Same kind and equal payloads; numbers compare as doubles (NaN equals
  // nothing), objects by key set whatever the order they were read in.
  bool operator==(const JSONValue& other) const;

private:
  std::variant<bool, double, std::string, std::shared_ptr<const Array>, std::shared_ptr<const Object>,
               std::nullptr_t>
      value_;
};

} // namespace zeph
