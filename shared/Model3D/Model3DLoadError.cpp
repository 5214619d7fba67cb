/*
 * Builds the error for a scene without geometry, putting the asset's file name into the text shown
 * to the user.
 */
#include "shared/Model3D/Model3DLoadError.h"

#include <filesystem>

#include "platform/files/FileURL.h"

namespace lanternfly {

Model3DLoadError Model3DLoadError::emptyScene(std::string assetURL) {
  const auto path = platform::pathFromFileURL(assetURL);
  // When the URL yields no path, the string itself is taken as one. The name is copied out before
  // assetURL is moved below.
  const std::string name = (path ? *path : std::filesystem::path(assetURL)).filename().string();
  return Model3DLoadError(
      Kind::emptyScene, std::move(assetURL),
      name + " loaded with no geometry. This usually means it's a USD scene file that references external assets "
             "(typically a sibling Models/ folder) that weren't found next to it. Try exporting as a self-contained "
             "USDZ from your modeling tool, or drop the scene file from inside its original asset folder.");
}

} // namespace lanternfly
