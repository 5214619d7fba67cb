#pragma once
// The JSON text writer of the document format and the bridge. Object keys are
// always written in ascending byte order (the tree's objects are ordered
// maps). Pretty output puts one member or element per line, indented by two
// spaces, with " : " after each key; compact output has no whitespace.
// Integers are written in decimal; doubles that hold an integer below 2^53
// are written without a fraction, others in their shortest form that reads
// back to the same double.
//
// Stateless; any thread.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zeph::coding {

struct JSONWriteOptions {
  bool pretty = false;       // one member or element per line, indented
  bool escapeSlashes = true; // "/" as "\/"
};

// Throws EncodingError (with the coding path of the fault) for a NaN or
// infinite number, a string or key that is not valid UTF-8, or nesting deeper
// than the reader accepts. Nothing partial is returned.
std::string writeJSON(const nlohmann::json& value, const JSONWriteOptions& options);

} // namespace zeph::coding
