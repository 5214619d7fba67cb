#pragma once
// Why a 3D model that was read could not be shown. The reader's own errors
// (platform::UsdError) pass through unchanged; this is the one the source
// adds: the scene holds no geometry.

#include <stdexcept>
#include <string>

namespace lanternfly {

class Model3DLoadError final : public std::runtime_error {
public:
  enum class Kind { emptyScene };

  static Model3DLoadError emptyScene(std::string assetURL);

  Kind kind() const { return kind_; }
  const std::string& assetURL() const { return assetURL_; }
  // The text shown to the user (also what()).
  std::string errorDescription() const { return what(); }

private:
  Model3DLoadError(Kind kind, std::string assetURL, const std::string& description)
      : std::runtime_error(description), kind_(kind), assetURL_(std::move(assetURL)) {}

  Kind kind_;
  std::string assetURL_;
};

} // namespace lanternfly
