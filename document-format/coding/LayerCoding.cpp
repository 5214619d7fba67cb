/*
 * Maps the manifest, its layers and their smaller records to and from JSON trees, with one read()
 * and one toJSON() per record. ObjectReader picks the read() overload from the type of the field
 * it fills, so reading a manifest descends through the nested records by itself. Fields are read
 * in the order of the code, and the first fault throws, which leaves `out` partly filled. The
 * toJSON() functions build the tree without checking the values.
 */
#include "document-format/coding/ISO8601.h"
#include "document-format/coding/RecordCoding.h"

namespace zeph::coding {

namespace {
const char* const placementRule =
    "ZEPH.Placement requires at least one of `anchor` or `position` (v1.1 §7.7).";
const char* const cueRule = "Cue must contain either start_ms/end_ms or start_offset_ms[/end_offset_ms].";
} // namespace

void read(const Node& node, Position& out) {
  ObjectReader r(node);
  r.required("x", out.x);
  r.required("y", out.y);
  r.required("z", out.z);
}

void read(const Node& node, Placement& out) {
  ObjectReader r(node);
  r.optional("anchor", out.anchor);
  r.optional("depth", out.depth);
  r.optional("position", out.position);
  // A null anchor or position was read as empty, so {"anchor": null} fails here just like {}.
  if (!out.anchor && !out.position) {
    // Node holds a reference to its value, so a placeholder is needed for a member that does not
    // exist. It only serves to end the error's path in "anchor".
    json absent;
    throwDataCorrupted(node.member("anchor", absent), placementRule);
  }
}

void read(const Node& node, Cue& out) {
  ObjectReader r(node);
  // The offset form wins when both forms are present. contains() is also true for a null member,
  // so a null start_offset_ms selects this branch and then fails in required() rather than falling
  // back to start_ms.
  if (r.contains("start_offset_ms")) {
    Cue::Offset offset;
    r.required("start_offset_ms", offset.startOffsetMS);
    r.optional("end_offset_ms", offset.endOffsetMS);
    out.value = offset;
  } else if (r.contains("start_ms")) {
    Cue::Absolute absolute;
    r.required("start_ms", absolute.startMS);
    r.required("end_ms", absolute.endMS);
    out.value = absolute;
  } else {
    json absent;
    throwDataCorrupted(node.member("start_offset_ms", absent), cueRule);
  }
}

void read(const Node& node, AuthoredBy& out) {
  ObjectReader r(node);
  r.required("creator_id", out.creatorID);
  r.optional("display_name", out.displayName);
  r.required("kind", out.kind);
}

void read(const Node& node, Layer& out) {
  ObjectReader r(node);
  r.required("id", out.id);
  r.required("type", out.type);
  r.required("placement", out.placement);
  // optionalOr leaves its target untouched when the key is absent or null, so each default is set
  // first; otherwise a reused `out` would keep its old value.
  out.deviceAffinity = DeviceAffinity::primary;
  r.optionalOr("device_affinity", out.deviceAffinity);
  out.visibilityControl = VisibilityControl::creator;
  r.optionalOr("visibility_control", out.visibilityControl);
  out.cues.clear();
  r.optionalOr("cues", out.cues);
  r.required("authored_by", out.authoredBy);
  // The content reader takes the layer type as an extra argument, so required() cannot call it and
  // the missing key is checked by hand. The type must already have been read at this point, since
  // it decides how the content is read.
  if (!r.contains("content")) {
    throwKeyNotFound(node, "content");
  }
  read(node.member("content", node.value.at("content")), out.type, out.content);
  out.hidden = false;
  r.optionalOr("hidden", out.hidden);
}

void read(const Node& node, Date& out) {
  std::string text;
  read(node, text);
  auto date = parseISO8601(text);
  if (!date) {
    throwDataCorrupted(node, "Expected date string to be ISO8601-formatted.");
  }
  out = *date;
}

void read(const Node& node, Manifest& out) {
  ObjectReader r(node);
  r.required("zeph_version", out.zephVersion);
  r.required("content_id", out.contentID);
  r.required("authoring_started_at", out.authoringStartedAt);
  r.required("layers", out.layers);
}

json toJSON(const Position& value) {
  // nlohmann::json turns a list of pairs that start with a string into an object, not an array.
  return {{"x", value.x}, {"y", value.y}, {"z", value.z}};
}

// Empty fields are left out instead of written as null; read() treats both the same.
json toJSON(const Placement& value) {
  json out = json::object();
  if (value.anchor) {
    out["anchor"] = toJSON(*value.anchor);
  }
  if (value.depth) {
    out["depth"] = toJSON(*value.depth);
  }
  if (value.position) {
    out["position"] = toJSON(*value.position);
  }
  return out;
}

json toJSON(const Cue& value) {
  if (const auto* absolute = std::get_if<Cue::Absolute>(&value.value)) {
    return {{"start_ms", absolute->startMS}, {"end_ms", absolute->endMS}};
  }
  const auto& offset = std::get<Cue::Offset>(value.value);
  json out = json::object();
  out["start_offset_ms"] = offset.startOffsetMS;
  // Unlike other optionals, an absent end is written as null.
  out["end_offset_ms"] = offset.endOffsetMS ? json(*offset.endOffsetMS) : json(nullptr);
  return out;
}

json toJSON(const AuthoredBy& value) {
  json out = {{"creator_id", value.creatorID}, {"kind", toJSON(value.kind)}};
  if (value.displayName) {
    out["display_name"] = *value.displayName;
  }
  return out;
}

json toJSON(const Layer& value) {
  json cues = json::array();
  for (const auto& cue : value.cues) {
    cues.push_back(toJSON(cue));
  }
  // The order of these assignments does not show in the text, because the tree keeps its keys
  // sorted.
  json out = json::object();
  out["id"] = value.id;
  out["type"] = toJSON(value.type);
  out["placement"] = toJSON(value.placement);
  out["device_affinity"] = toJSON(value.deviceAffinity);
  out["visibility_control"] = toJSON(value.visibilityControl);
  out["cues"] = std::move(cues);
  out["authored_by"] = toJSON(value.authoredBy);
  out["content"] = toJSON(value.content);
  // Written only when true; read() supplies false for a missing key, so the value survives a round
  // trip.
  if (value.hidden) {
    out["hidden"] = true;
  }
  return out;
}

// The text holds whole seconds, so a date with a fraction reads back up to a second earlier.
json toJSON(Date value) {
  return formatISO8601(value);
}

json toJSON(const Manifest& value) {
  json layers = json::array();
  for (const auto& layer : value.layers) {
    layers.push_back(toJSON(layer));
  }
  json out = json::object();
  out["zeph_version"] = value.zephVersion;
  out["content_id"] = value.contentID;
  out["authoring_started_at"] = toJSON(value.authoringStartedAt);
  out["layers"] = std::move(layers);
  return out;
}

} // namespace zeph::coding
