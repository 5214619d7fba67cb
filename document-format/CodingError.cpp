/*
 * Builds the text of both error types: the path is flattened to one string, and kind, description
 * and path are joined into the what() message. The separate parts are stored as well, so handlers
 * need not parse that text.
 */
#include "document-format/CodingError.h"

namespace zeph {

std::string formatCodingPath(const CodingPath& path) {
  std::string out;
  for (const auto& step : path) {
    // An index wins over the name, so "Index 0" never appears: layers, 0, cues gives
    // "layers[0].cues".
    if (step.index) {
      out += "[" + std::to_string(*step.index) + "]";
    } else {
      if (!out.empty()) {
        out += '.';
      }
      out += step.name;
    }
  }
  return out;
}

std::string_view kindName(DecodingError::Kind kind) {
  switch (kind) {
  case DecodingError::Kind::keyNotFound:
    return "keyNotFound";
  case DecodingError::Kind::valueNotFound:
    return "valueNotFound";
  case DecodingError::Kind::typeMismatch:
    return "typeMismatch";
  case DecodingError::Kind::dataCorrupted:
    return "dataCorrupted";
  }
  return "unknown";
}

namespace {
std::string render(std::string_view kind, const CodingPath& path, const std::string& description) {
  std::string out(kind);
  out += ": ";
  out += description;
  if (!path.empty()) {
    out += " (path: " + formatCodingPath(path) + ")";
  }
  return out;
}
} // namespace

// The base is initialised before the members, so render reads path and description before they are
// moved from.
DecodingError::DecodingError(Kind kind, CodingPath path, std::string description,
                             std::optional<CodingKey> key)
    : std::runtime_error(render(kindName(kind), path, description)), kind_(kind), path_(std::move(path)),
      description_(std::move(description)), key_(std::move(key)) {}

EncodingError::EncodingError(CodingPath path, std::string description)
    : std::runtime_error(render("invalidValue", path, description)), path_(std::move(path)),
      description_(std::move(description)) {}

} // namespace zeph
