#pragma once
// Errors of reading and writing ZEPH JSON. A decoding error is one of four
// kinds and carries the coding path (keys and array indices from the value
// being read down to the fault); callers tell the kinds apart, so the kind and
// a missing key's name must survive every rethrow unchanged.
//
// Plain values; safe to copy between threads.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zeph {

// One step of a coding path: an object key or an array index.
struct CodingKey {
  std::string name;             // the key, or "Index N" for an array element
  std::optional<int64_t> index; // set for array elements

  static CodingKey key(std::string name) { return {std::move(name), std::nullopt}; }
  static CodingKey arrayIndex(int64_t i) { return {"Index " + std::to_string(i), i}; }
  bool operator==(const CodingKey&) const = default;
};

using CodingPath = std::vector<CodingKey>;

// "placement.position.x", "strokes[2].points"; empty for the top level.
std::string formatCodingPath(const CodingPath& path);

class DecodingError final : public std::runtime_error {
public:
  enum class Kind {
    keyNotFound,   // a required key is missing; key() names it
    valueNotFound, // JSON null where a value is required
    typeMismatch,  // the wrong kind of JSON value
    dataCorrupted, // a broken rule, invalid JSON or an unknown enumeration text
  };

  DecodingError(Kind kind, CodingPath path, std::string description, std::optional<CodingKey> key = {});

  Kind kind() const { return kind_; }
  // For keyNotFound the path leads to the object that lacks the key; for the
  // other kinds it leads to the faulty value itself.
  const CodingPath& codingPath() const { return path_; }
  const std::optional<CodingKey>& key() const { return key_; }
  const std::string& description() const { return description_; }

private:
  Kind kind_;
  CodingPath path_;
  std::string description_;
  std::optional<CodingKey> key_;
};

std::string_view kindName(DecodingError::Kind kind);

// The writer's error: a value that cannot be written (a non-finite number,
// text that is not UTF-8, a manifest that could not be read back).
class EncodingError final : public std::runtime_error {
public:
  EncodingError(CodingPath path, std::string description);

  const CodingPath& codingPath() const { return path_; }
  const std::string& description() const { return description_; }

private:
  CodingPath path_;
  std::string description_;
};

} // namespace zeph
