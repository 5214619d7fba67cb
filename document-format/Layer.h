#pragma once
// One layer of a ZEPH document and its author record. The content's
// alternative should match `type`: the reader reads the content as the record
// that `type` names, and the manifest writer refuses a layer where they differ.
//
// Plain values; any thread.

#include <optional>
#include <string>
#include <vector>

#include "document-format/Content.h"
#include "document-format/Cue.h"
#include "document-format/Placement.h"
#include "document-format/Vocabulary.h"

namespace zeph {

struct AuthoredBy {
  std::string creatorID;
  std::optional<std::string> displayName;
  AuthorKind kind = AuthorKind::human;
  bool operator==(const AuthoredBy&) const = default;
};

// Identified by `id` (not enforced unique); no equality of its own.
struct Layer {
  std::string id;
  LayerType type = LayerType::caption;
  Placement placement;
  DeviceAffinity deviceAffinity = DeviceAffinity::primary;
  VisibilityControl visibilityControl = VisibilityControl::creator;
  std::vector<Cue> cues;
  AuthoredBy authoredBy;
  Content content;
  bool hidden = false; // asks every consumer not to show the layer
};

} // namespace zeph
