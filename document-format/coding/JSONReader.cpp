/*
 * Turns JSON text into a tree and reads typed values out of it, failing with a DecodingError that
 * says where the fault lies. parse() rejects bad text before there is a node to point at, so its
 * errors carry an empty path. After that the scalar read() overloads check the kind of their node
 * and convert it, while containers wrap their children in nodes linked to the parent. Those links
 * are followed only when a throw function builds a path.
 */
#include "document-format/coding/JSONReader.h"

#include <algorithm>
#include <cmath>

#include "platform/json/JsonNesting.h"

namespace zeph::coding {

namespace {

std::string_view foundName(const json& v) {
  switch (v.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return "bool";
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
  case json::value_t::number_float:
    return "a number";
  case json::value_t::string:
    return "a string";
  case json::value_t::array:
    return "an array";
  case json::value_t::object:
    return "a dictionary";
  default:
    return "an unsupported value";
  }
}

const std::string invalidJSON = "The given data was not valid JSON.";

} // namespace

json parse(std::string_view text) {
  // The parser takes a NUL byte for the end of the input; JSON text never
  // holds one, so whatever follows it would be silently dropped.
  if (text.find('\0') != std::string_view::npos) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, invalidJSON + " The data holds a NUL byte.");
  }
  // Checked before parsing: a parser callback would make reading quadratic.
  if (!lanternfly::platform::JsonNesting::within(text, maxDepth)) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        invalidJSON + " Too many nested arrays or dictionaries.");
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Syntax errors, invalid UTF-8 and numbers beyond a double's range.
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, invalidJSON + " " + e.what());
  }
}

// Walks from the faulty value up to the root, so the keys are collected backwards and reversed at
// the end. The root has neither index nor parent and adds nothing. For element 2 of "layers" the
// result is "layers", then 2.
CodingPath Node::path() const {
  CodingPath out;
  for (const Node* n = this; n; n = n->parent) {
    if (n->index >= 0) {
      out.push_back(CodingKey::arrayIndex(n->index));
    } else if (n->parent) {
      out.push_back(CodingKey::key(std::string(n->key)));
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void throwTypeMismatch(const Node& node, std::string_view expected) {
  throw DecodingError(DecodingError::Kind::typeMismatch, node.path(),
                      "Expected to decode " + std::string(expected) + " but found " +
                          std::string(foundName(node.value)) + " instead.");
}

void throwValueNotFound(const Node& node, std::string_view expected) {
  throw DecodingError(DecodingError::Kind::valueNotFound, node.path(),
                      "Expected " + std::string(expected) + " value but found null instead.");
}

void throwDataCorrupted(const Node& node, std::string description) {
  throw DecodingError(DecodingError::Kind::dataCorrupted, node.path(), std::move(description));
}

// The path names the object that lacks the key; the key itself travels as a separate argument.
void throwKeyNotFound(const Node& object, std::string_view key) {
  throw DecodingError(DecodingError::Kind::keyNotFound, object.path(),
                      "No value associated with key \"" + std::string(key) + "\".",
                      CodingKey::key(std::string(key)));
}

namespace {
// Null is reported as a missing value rather than a wrong type. Returns only when ok is true, so
// callers may convert without another check.
void requireKind(const Node& node, bool ok, std::string_view expected) {
  if (ok) {
    return;
  }
  if (node.value.is_null()) {
    throwValueNotFound(node, expected);
  }
  throwTypeMismatch(node, expected);
}
} // namespace

const json& requireArray(const Node& node) {
  requireKind(node, node.value.is_array(), "Array<Any>");
  return node.value;
}

void read(const Node& node, std::string& out) {
  requireKind(node, node.value.is_string(), "String");
  out = node.value.get_ref<const std::string&>();
}

void read(const Node& node, double& out) {
  requireKind(node, node.value.is_number(), "Double");
  out = node.value.get<double>();
}

// Accepts a number with an exact 64-bit value however it was written: 3 and 3.0 both give 3, while
// 1.5 fails with dataCorrupted.
void read(const Node& node, int64_t& out) {
  requireKind(node, node.value.is_number(), "Int");
  const json& v = node.value;
  // is_number_integer() is also true for unsigned values, so they are excluded here;
  // get<int64_t>() would turn 9223372036854775808 into a negative number instead of failing.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<int64_t>(u);
      return;
    }
  } else {
    double d = v.get<double>();
    // [-2^63, 2^63) holds exactly the doubles that convert without overflow.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      out = static_cast<int64_t>(d);
      return;
    }
  }
  throwDataCorrupted(node, "Parsed JSON number <" + v.dump() + "> does not fit in Int.");
}

void read(const Node& node, bool& out) {
  requireKind(node, node.value.is_boolean(), "Bool");
  out = node.value.get<bool>();
}

// Null is an ordinary value here, so there is no kind check. Numbers all become doubles, so
// integers beyond 2^53 can lose their low digits. The recursion goes as deep as the tree, which
// parse() bounds by maxDepth.
void read(const Node& node, JSONValue& out) {
  const json& v = node.value;
  switch (v.type()) {
  case json::value_t::null:
    out = JSONValue(nullptr);
    return;
  case json::value_t::boolean:
    out = JSONValue(v.get<bool>());
    return;
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
  case json::value_t::number_float:
    out = JSONValue(v.get<double>());
    return;
  case json::value_t::string:
    out = JSONValue(v.get<std::string>());
    return;
  case json::value_t::array: {
    JSONValue::Array array;
    read(node, array);
    out = JSONValue(std::move(array));
    return;
  }
  case json::value_t::object: {
    JSONValue::Object object;
    for (const auto& [key, member] : v.get_ref<const json::object_t&>()) {
      JSONValue value;
      // The temporary node lives until this call returns, long enough for the nested nodes that
      // point to it as their parent.
      read(node.member(key, member), value);
      object.emplace(key, std::move(value));
    }
    out = JSONValue(std::move(object));
    return;
  }
  default:
    throwDataCorrupted(node, "Unrecognised JSON value.");
  }
}

// Checking the kind once here lets find() take the object by reference without a check of its own.
// The reader keeps a reference to the node, so the node must outlive it.
ObjectReader::ObjectReader(const Node& node) : node_(node) {
  requireKind(node, node.value.is_object(), "Dictionary<String, Any>");
}

// The pointer leads into the tree and is not a copy. A member holding null still gives a non-null
// pointer, which is how callers tell null from absent.
const json* ObjectReader::find(std::string_view key) const {
  const auto& object = node_.value.get_ref<const json::object_t&>();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

} // namespace zeph::coding
