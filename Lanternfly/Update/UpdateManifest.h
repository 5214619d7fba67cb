#pragma once
// The update manifest: the small JSON document that names the newest
// published version. Keys are matched exactly; keys not listed are ignored.
//
//   product_slug, product_name, latest_version    required strings
//   min_supported_version, released_at,           optional strings (absent or
//   release_notes_url, download_url_template       null both mean none)
//
// Pure values and functions; thread-safe.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lanternfly {

struct UpdateManifest {
  std::string productSlug;
  std::string productName;
  std::string latestVersion;
  std::optional<std::string> minSupportedVersion;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotesURL;
  std::optional<std::string> downloadURLTemplate;
  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// Why a body is not a manifest, in words ("keyNotFound: product_name").
class ManifestDecodingError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws ManifestDecodingError for a body that is not JSON, not an object,
// lacks a required key or holds a value of another type under a listed key.
UpdateManifest decodeUpdateManifest(std::string_view body);

} // namespace lanternfly
