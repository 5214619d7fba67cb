#pragma once
// Helpers shared by the document-format tests: read one record from JSON text
// and write one record as compact JSON.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "document-format/Manifest.h"
#include "document-format/coding/JSONWriter.h"
#include "document-format/coding/RecordCoding.h"

namespace zeph::testing {

template <class T> T decodeAs(std::string_view text) {
  const coding::json tree = coding::parse(text);
  T out{};
  coding::read(coding::Node{tree}, out);
  return out;
}

template <class T> std::string compact(const T& value) {
  return coding::writeJSON(coding::toJSON(value), {.pretty = false, .escapeSlashes = false});
}

// Runs `fn`, expecting a DecodingError of `kind` at `path` ("a.b[2].c").
template <class Fn>
DecodingError expectDecodingError(Fn&& fn, DecodingError::Kind kind, std::string_view path) {
  try {
    fn();
  } catch (const DecodingError& e) {
    EXPECT_EQ(kindName(e.kind()), kindName(kind)) << e.what();
    EXPECT_EQ(formatCodingPath(e.codingPath()), path) << e.what();
    return e;
  }
  ADD_FAILURE() << "no DecodingError";
  return DecodingError(kind, {}, "none");
}

inline void expectSameLayer(const Layer& a, const Layer& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.placement, b.placement);
  EXPECT_EQ(a.deviceAffinity, b.deviceAffinity);
  EXPECT_EQ(a.visibilityControl, b.visibilityControl);
  EXPECT_EQ(a.cues, b.cues);
  EXPECT_EQ(a.authoredBy, b.authoredBy);
  EXPECT_EQ(a.content, b.content);
  EXPECT_EQ(a.hidden, b.hidden);
}

} // namespace zeph::testing
