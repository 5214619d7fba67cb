/*
 * Builds two preset layers from fixed names and the caller's few values, and picks a load
 * destination; no state is kept between calls.
 */
#include "shared/Documents/LanternflyLayers.h"

namespace zeph {

LanternflyLoadDestination resolveStagedLoadDestination(bool shiftHeld) {
  return shiftHeld ? LanternflyLoadDestination::live : LanternflyLoadDestination::onDeck;
}

Layer lanternflyOnDeck(WindowSource source, std::string creatorID) {
  // Values are matched by position, so their order must follow Layer's. The name is a string_view,
  // which needs the explicit conversion to std::string.
  return Layer{std::string(lanternflyOnDeckLayerName),
               LayerType::window,
               Placement::live({0, 0, 0.5}),
               DeviceAffinity::primary,
               VisibilityControl::creator,
               {},
               AuthoredBy{std::move(creatorID), std::nullopt, AuthorKind::human},
               WindowContent{source, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
               true};
}

Layer lanternflyModel3D(std::string assetURL, Placement placement, std::string creatorID) {
  // The closing flag is false here but true for the on-deck layer; both strings are by-value
  // parameters, so they can be moved in.
  return Layer{std::string(lanternflyModel3DLayerName),
               LayerType::model3d,
               placement,
               DeviceAffinity::primary,
               VisibilityControl::creator,
               {},
               AuthoredBy{std::move(creatorID), std::nullopt, AuthorKind::human},
               Model3DContent{std::move(assetURL), 0.0, 0.0, 1.0, false},
               false};
}

} // namespace zeph
