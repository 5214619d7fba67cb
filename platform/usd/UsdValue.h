#pragma once
// The value model shared by the text and binary layer readers: one plain
// value type that holds whatever a layer may author for a property or a
// metadata field, already reduced to what the composer and the scene
// extractor read (numbers as doubles, text kinds as strings).

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternfly::platform {

// One reference or payload arc: an asset path (empty for a reference inside
// the same layer stack) and a prim path (empty for the target's default prim).
struct UsdReference {
  std::string assetPath;
  std::string primPath;
  bool operator==(const UsdReference&) const = default;
};

struct UsdValue;
using UsdDictionary = std::map<std::string, UsdValue>;

struct UsdValue {
  enum class Kind {
    Empty,      // declared without a value
    Blocked,    // `None`: explicitly no value
    Bool,       // numbers[0] is 0 or 1
    Number,     // numbers, `width` per element (1, 2, 3, 4, 9 or 16)
    String,     // texts
    Token,      // texts
    AssetPath,  // texts
    Path,       // texts (prim or property paths)
    Dictionary, // dictionary
    References, // references (references and payload arcs)
  };

  Kind kind = Kind::Empty;
  bool isArray = false;
  int width = 1;
  std::vector<double> numbers;
  std::vector<std::string> texts;
  std::vector<UsdReference> references;
  std::shared_ptr<const UsdDictionary> dictionary;

  static UsdValue boolean(bool value);
  static UsdValue number(double value);
  static UsdValue numbers_(std::vector<double> values, int width, bool isArray);
  static UsdValue text(Kind kind, std::string value);
  static UsdValue texts_(Kind kind, std::vector<std::string> values, bool isArray);
  static UsdValue blocked();

  bool isNumeric() const { return kind == Kind::Number || kind == Kind::Bool; }
  bool isText() const {
    return kind == Kind::String || kind == Kind::Token || kind == Kind::AssetPath || kind == Kind::Path;
  }
  // Number of elements (tuples for numbers) held.
  size_t count() const;
  // The first number, when the value is numeric and not empty.
  std::optional<double> scalar() const;
  // The first text, when the value is a text kind and not empty.
  const std::string* firstText() const;
};

} // namespace lanternfly::platform
