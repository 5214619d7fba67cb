#include "document-format/Manifest.h"

#include "document-format/coding/ISO8601.h"
#include "document-format/coding/JSONWriter.h"
#include "document-format/coding/RecordCoding.h"

namespace zeph {

using coding::json;

namespace {

CodingPath layerPath(size_t index, std::initializer_list<const char*> rest = {}) {
  CodingPath path{CodingKey::key("layers"), CodingKey::arrayIndex(static_cast<int64_t>(index))};
  for (const char* key : rest) {
    path.push_back(CodingKey::key(key));
  }
  return path;
}

// A layer the reader would reject or read back as something else is refused
// here, so that one bad layer never makes a saved document unreadable.
json layerToJSON(const Layer& layer, size_t index) {
  if (!layer.placement.anchor && !layer.placement.position) {
    throw EncodingError(layerPath(index, {"placement"}),
                        "A placement needs an anchor or a position to be read back.");
  }
  if (layerTypeOf(layer.content) != layer.type) {
    throw EncodingError(layerPath(index, {"content"}),
                        "The content is a " + std::string(rawValue(layerTypeOf(layer.content))) +
                            " payload but the layer's type is " + std::string(rawValue(layer.type)) + ".");
  }
  try {
    return coding::toJSON(layer);
  } catch (const EncodingError& e) {
    CodingPath path = layerPath(index);
    path.insert(path.end(), e.codingPath().begin(), e.codingPath().end());
    throw EncodingError(std::move(path), e.description());
  }
}

// An element whose "type" is text naming no layer type is skipped unread.
bool hasUnknownLayerType(const json& element) {
  if (!element.is_object()) {
    return false;
  }
  auto it = element.find("type");
  return it != element.end() && it->is_string() &&
         !fromRawValue<LayerType>(it->get_ref<const std::string&>());
}

bool isMissingLayerType(const DecodingError& e) {
  return e.kind() == DecodingError::Kind::keyNotFound && e.codingPath().empty() && e.key() &&
         e.key()->name == "type";
}

} // namespace

std::string encode(const Manifest& manifest) {
  json layers = json::array();
  for (size_t i = 0; i < manifest.layers.size(); ++i) {
    layers.push_back(layerToJSON(manifest.layers[i], i));
  }
  // Years beyond four digits have no text the reader takes; such a start
  // time would make the document unreadable.
  const std::string startedAt = coding::formatISO8601(manifest.authoringStartedAt);
  const auto back = coding::parseISO8601(startedAt);
  if (!back || *back != std::chrono::floor<std::chrono::seconds>(manifest.authoringStartedAt)) {
    throw EncodingError({CodingKey::key("authoring_started_at")},
                        "The date " + startedAt + " lies outside the range the reader accepts.");
  }
  json document = json::object();
  document["zeph_version"] = manifest.zephVersion;
  document["content_id"] = manifest.contentID;
  document["authoring_started_at"] = startedAt;
  document["layers"] = std::move(layers);
  return coding::writeJSON(document, {.pretty = true, .escapeSlashes = false});
}

Manifest decodeManifest(std::string_view bytes) {
  const json root = coding::parse(bytes);
  const coding::Node top{root};
  coding::ObjectReader reader(top);
  Manifest manifest;
  reader.required("zeph_version", manifest.zephVersion);
  reader.required("content_id", manifest.contentID);
  reader.required("authoring_started_at", manifest.authoringStartedAt);
  if (!reader.contains("layers")) {
    coding::throwKeyNotFound(top, "layers");
  }
  const json& raw = coding::requireArray(top.member("layers", root.at("layers")));

  manifest.layers.reserve(raw.size());
  for (const json& element : raw) {
    if (hasUnknownLayerType(element)) {
      continue;
    }
    // Each layer is read on its own, so error paths start at the layer object.
    Layer layer;
    try {
      coding::read(coding::Node{element}, layer);
    } catch (const DecodingError& e) {
      if (isMissingLayerType(e)) {
        continue;
      }
      throw;
    }
    manifest.layers.push_back(std::move(layer));
  }
  return manifest;
}

} // namespace zeph
