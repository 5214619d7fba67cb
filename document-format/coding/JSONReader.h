#pragma once
// Strict reading of ZEPH records from a parsed JSON tree, reporting the four
// decoding error kinds with their coding paths. Internal to the document
// format and its close users (the bridge writes its messages with the
// matching JSONWriter).
//
// Stateless; any thread.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "document-format/CodingError.h"
#include "platform/json/JsonNesting.h"
#include "document-format/JSONValue.h"
#include "document-format/Vocabulary.h"

namespace zeph::coding {

using json = nlohmann::json;

// Deepest nesting of arrays and objects that the reader accepts and the
// writer produces (a hostile document cannot exhaust the stack).
inline constexpr int maxDepth = lanternfly::platform::JsonNesting::maxDepth;

// Parses UTF-8 JSON text. Text that is not JSON (a NUL byte anywhere
// included), nests deeper than maxDepth or holds a number beyond the range of
// a double fails with dataCorrupted. Linear in the length of the text.
json parse(std::string_view text);

// A value being read and how it was reached. Nodes live on the reader's
// stack; the coding path is only built when an error needs it.
struct Node {
  const json& value;
  const Node* parent = nullptr;
  std::string_view key; // set when reached through an object member
  int64_t index = -1;   // set when reached through an array element

  CodingPath path() const;
  Node member(std::string_view k, const json& v) const { return {v, this, k, -1}; }
  Node element(int64_t i, const json& v) const { return {v, this, {}, i}; }
};

[[noreturn]] void throwTypeMismatch(const Node& node, std::string_view expected);
[[noreturn]] void throwValueNotFound(const Node& node, std::string_view expected);
[[noreturn]] void throwDataCorrupted(const Node& node, std::string description);
[[noreturn]] void throwKeyNotFound(const Node& object, std::string_view key);

// The array at `node`; null gives valueNotFound, another kind typeMismatch.
const json& requireArray(const Node& node);

void read(const Node& node, std::string& out);
void read(const Node& node, double& out);
void read(const Node& node, int64_t& out); // exact integers only
void read(const Node& node, bool& out);
void read(const Node& node, JSONValue& out);

template <class E>
requires requires {
  EnumInfo<E>::rawValues;
}
void read(const Node& node, E& out) {
  std::string text;
  read(node, text);
  auto e = fromRawValue<E>(text);
  if (!e) {
    throwDataCorrupted(node, "Cannot initialize " + std::string(EnumInfo<E>::typeName) +
                                 " from invalid String value " + text);
  }
  out = *e;
}

// Reads the members of one object; the object itself must be present.
class ObjectReader final {
public:
  explicit ObjectReader(const Node& node);

  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Missing key: keyNotFound; null: valueNotFound; wrong kind: typeMismatch.
  template <class T> void required(std::string_view key, T& out) const {
    const json* v = find(key);
    if (!v) {
      throwKeyNotFound(node_, key);
    }
    read(node_.member(key, *v), out);
  }

  // Absent or null leaves `out` empty.
  template <class T> void optional(std::string_view key, std::optional<T>& out) const {
    out.reset();
    const json* v = find(key);
    if (v && !v->is_null()) {
      T value{};
      read(node_.member(key, *v), value);
      out = std::move(value);
    }
  }

  // Absent or null leaves `out` at the default the caller put there.
  template <class T> void optionalOr(std::string_view key, T& out) const {
    const json* v = find(key);
    if (v && !v->is_null()) {
      read(node_.member(key, *v), out);
    }
  }

  const Node& node() const { return node_; }

private:
  const json* find(std::string_view key) const;
  const Node& node_;
};

// Every element read by the same rules; one bad element fails the array.
template <class T> void read(const Node& node, std::vector<T>& out) {
  requireArray(node);
  out.clear();
  out.reserve(node.value.size());
  int64_t i = 0;
  for (const auto& element : node.value) {
    T value{};
    read(node.element(i++, element), value);
    out.push_back(std::move(value));
  }
}

} // namespace zeph::coding
