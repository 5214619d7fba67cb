/*
 * Converts layer payloads and free-form JSON values to and from JSON. Decoding of a layer's
 * content enters through the read overload that takes a layer type: it picks one payload record,
 * fills a fresh copy and hands it over only once the read has returned. Encoding starts from the
 * content variant and follows the alternative it holds, not the layer type. No state is kept
 * between calls, and a fault leaves as an exception that ends the whole conversion.
 */
#include "document-format/coding/RecordCoding.h"

namespace zeph::coding {

namespace {

// An empty optional leaves its key out instead of writing null.
template <class T> void putOptional(json& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = *value;
  }
}

// The depth is the number of containers already entered, and scalars are held to the limit too:
// with a limit of 2, [[1]] fails because the 1 sits at depth 2. Checking before the recursion
// keeps a very deep value from exhausting the stack.
json toJSON(const JSONValue& value, int depth) {
  if (depth >= maxDepth) {
    throw EncodingError({}, "Nesting deeper than " + std::to_string(maxDepth) + " levels.");
  }
  switch (value.kind()) {
  case JSONValue::Kind::boolean:
    return *value.boolValue();
  case JSONValue::Kind::number:
    return *value.numberValue();
  case JSONValue::Kind::string:
    return *value.stringValue();
  case JSONValue::Kind::array: {
    // A default json is null, so the explicit array is what makes an empty list come out as [].
    json out = json::array();
    for (const auto& element : *value.arrayValue()) {
      out.push_back(toJSON(element, depth + 1));
    }
    return out;
  }
  case JSONValue::Kind::object: {
    json out = json::object();
    for (const auto& [key, member] : *value.objectValue()) {
      out[key] = toJSON(member, depth + 1);
    }
    return out;
  }
  case JSONValue::Kind::null:
    break;
  }
  return nullptr;
}

} // namespace

// Call order decides which fault is reported: an object with neither color nor points fails on
// color. Fields are filled one by one, so a throw can leave out partly written.
void read(const Node& node, Stroke& out) {
  ObjectReader r(node);
  r.required("color", out.color);
  r.required("width_px", out.widthPX);
  r.required("points", out.points);
}

void read(const Node& node, DrawingViewport& out) {
  ObjectReader r(node);
  r.required("width_px", out.widthPX);
  r.required("height_px", out.heightPX);
}

void read(const Node& node, CaptionContent& out) {
  ObjectReader r(node);
  r.required("text", out.text);
  r.optional("language", out.language);
}

void read(const Node& node, LowerThirdContent& out) {
  ObjectReader r(node);
  r.required("primary", out.primary);
  r.optional("secondary", out.secondary);
  r.optional("asset_url", out.assetURL);
}

void read(const Node& node, AnnotationContent& out) {
  ObjectReader r(node);
  r.required("text", out.text);
  r.optional("icon_asset_url", out.iconAssetURL);
}

void read(const Node& node, ChapterMarkerContent& out) {
  ObjectReader r(node);
  r.required("title", out.title);
}

void read(const Node& node, TapTargetContent& out) {
  ObjectReader r(node);
  r.required("label", out.label);
  // Any value stands here, null included; only a missing key fails.
  if (!r.contains("action")) {
    throwKeyNotFound(node, "action");
  }
  read(node.member("action", node.value.at("action")), out.action);
}

void read(const Node& node, DataSnapshotContent& out) {
  ObjectReader r(node);
  r.required("label", out.label);
  r.required("value", out.value);
}

// Only source is required, and the fields are not compared: page_count 2 with current_page 9
// passes here.
void read(const Node& node, WindowContent& out) {
  ObjectReader r(node);
  r.required("source", out.source);
  r.optional("asset_url", out.assetURL);
  r.optional("page_count", out.pageCount);
  r.optional("current_page", out.currentPage);
  r.optional("capture_target_id", out.captureTargetID);
}

void read(const Node& node, DrawingContent& out) {
  ObjectReader r(node);
  r.required("format", out.format);
  r.required("strokes", out.strokes);
  r.required("viewport", out.viewport);
}

void read(const Node& node, Model3DContent& out) {
  ObjectReader r(node);
  // The optionalOr calls below get no fallback value, so the reset puts the record's own defaults
  // in place first. Without it a reused object could keep an old scale when the key is absent.
  out = Model3DContent{};
  r.required("asset_url", out.assetURL);
  r.optionalOr("rotation_y_radians", out.rotationYRadians);
  r.optionalOr("rotation_x_radians", out.rotationXRadians);
  r.optionalOr("scale", out.scale);
  r.optionalOr("idle_rotate", out.idleRotate);
}

namespace {
// Reading into a local means a throw leaves the caller's Content as it was. The in-place tag names
// the variant alternative outright, so no conversion can choose another.
template <class T> Content readPayload(const Node& node) {
  T payload{};
  read(node, payload);
  return Content(std::in_place_type<T>, std::move(payload));
}
} // namespace

// There is no default case; a type value outside these cases would leave out unchanged.
void read(const Node& node, LayerType type, Content& out) {
  switch (type) {
  case LayerType::caption:
    out = readPayload<CaptionContent>(node);
    return;
  case LayerType::lowerThird:
    out = readPayload<LowerThirdContent>(node);
    return;
  case LayerType::annotation:
    out = readPayload<AnnotationContent>(node);
    return;
  case LayerType::chapterMarker:
    out = readPayload<ChapterMarkerContent>(node);
    return;
  case LayerType::tapTarget:
    out = readPayload<TapTargetContent>(node);
    return;
  case LayerType::dataSnapshot:
    out = readPayload<DataSnapshotContent>(node);
    return;
  case LayerType::window:
    out = readPayload<WindowContent>(node);
    return;
  case LayerType::drawing:
    out = readPayload<DrawingContent>(node);
    return;
  case LayerType::model3d:
    out = readPayload<Model3DContent>(node);
    return;
  }
}

// Counting starts at 0 here, not at the document root, so the levels around a tap-target action
// are not part of this check.
json toJSON(const JSONValue& value) {
  return toJSON(value, 0);
}

json toJSON(const Stroke& value) {
  return {{"color", value.color}, {"width_px", value.widthPX}, {"points", value.points}};
}

json toJSON(const DrawingViewport& value) {
  return {{"width_px", value.widthPX}, {"height_px", value.heightPX}};
}

json toJSON(const CaptionContent& value) {
  json out = {{"text", value.text}};
  putOptional(out, "language", value.language);
  return out;
}

json toJSON(const LowerThirdContent& value) {
  json out = {{"primary", value.primary}};
  putOptional(out, "secondary", value.secondary);
  putOptional(out, "asset_url", value.assetURL);
  return out;
}

json toJSON(const AnnotationContent& value) {
  json out = {{"text", value.text}};
  putOptional(out, "icon_asset_url", value.iconAssetURL);
  return out;
}

json toJSON(const ChapterMarkerContent& value) {
  // A braced list of pairs that each start with a string becomes an object, so this gives
  // {"title": ...} and not a nested array.
  return {{"title", value.title}};
}

json toJSON(const TapTargetContent& value) {
  json out = json::object();
  out["label"] = value.label;
  out["action"] = toJSON(value.action);
  return out;
}

json toJSON(const DataSnapshotContent& value) {
  return {{"label", value.label}, {"value", value.value}};
}

json toJSON(const WindowContent& value) {
  // The enum goes through toJSON to be written as its raw string; left to the JSON library, an
  // enum converts to its integer by default.
  json out = {{"source", toJSON(value.source)}};
  putOptional(out, "asset_url", value.assetURL);
  putOptional(out, "page_count", value.pageCount);
  putOptional(out, "current_page", value.currentPage);
  putOptional(out, "capture_target_id", value.captureTargetID);
  return out;
}

json toJSON(const DrawingContent& value) {
  json strokes = json::array();
  for (const auto& stroke : value.strokes) {
    strokes.push_back(toJSON(stroke));
  }
  return {{"format", toJSON(value.format)},
          {"strokes", std::move(strokes)},
          {"viewport", toJSON(value.viewport)}};
}

// The four keys that may be absent on reading are still written, even at their defaults.
json toJSON(const Model3DContent& value) {
  return {{"asset_url", value.assetURL},
          {"rotation_y_radians", value.rotationYRadians},
          {"rotation_x_radians", value.rotationXRadians},
          {"scale", value.scale},
          {"idle_rotate", value.idleRotate}};
}

// Overload resolution on the held alternative picks the function, so a new payload type needs its
// own toJSON.
json toJSON(const Content& value) {
  return std::visit([](const auto& payload) { return toJSON(payload); }, value);
}

} // namespace zeph::coding
