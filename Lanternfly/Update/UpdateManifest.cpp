#include "Lanternfly/Update/UpdateManifest.h"

#include <nlohmann/json.hpp>

namespace lanternfly {

namespace {

using Json = nlohmann::json;

std::string required(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) {
    throw ManifestDecodingError(std::string("keyNotFound: ") + key);
  }
  if (it->is_null()) {
    throw ManifestDecodingError(std::string("valueNotFound: ") + key + " is null");
  }
  if (!it->is_string()) {
    throw ManifestDecodingError(std::string("typeMismatch: ") + key + " is not a string");
  }
  return it->get<std::string>();
}

std::optional<std::string> optional(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  if (!it->is_string()) {
    throw ManifestDecodingError(std::string("typeMismatch: ") + key + " is not a string");
  }
  return it->get<std::string>();
}

} // namespace

UpdateManifest decodeUpdateManifest(std::string_view body) {
  // JSON text never holds a NUL byte, and the parser may take one for the end
  // of the input and silently drop whatever follows.
  if (body.find('\0') != std::string_view::npos) {
    throw ManifestDecodingError("dataCorrupted: not JSON (the data holds a NUL byte)");
  }
  Json json;
  try {
    json = Json::parse(body);
  } catch (const Json::exception& e) {
    // Not only syntax: a number too large for a double ("1E999") is thrown
    // as out_of_range while parsing.
    throw ManifestDecodingError(std::string("dataCorrupted: not JSON (") + e.what() + ")");
  }
  if (!json.is_object()) {
    throw ManifestDecodingError("typeMismatch: the manifest is not a JSON object");
  }
  UpdateManifest manifest;
  manifest.productSlug = required(json, "product_slug");
  manifest.productName = required(json, "product_name");
  manifest.latestVersion = required(json, "latest_version");
  manifest.minSupportedVersion = optional(json, "min_supported_version");
  manifest.releasedAt = optional(json, "released_at");
  manifest.releaseNotesURL = optional(json, "release_notes_url");
  manifest.downloadURLTemplate = optional(json, "download_url_template");
  return manifest;
}

} // namespace lanternfly
