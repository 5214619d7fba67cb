/*
 * Builds the camera menu as plain values from one state; cameraMenu() takes each title and marker
 * from the two helpers above it.
 */
#include "Lanternfly/MainWindow/Model/CameraMenuModel.h"

namespace lanternfly::mainwindow {

std::string cameraDisplayName(const CameraDeviceInfo& camera) {
  using Kind = CameraDeviceInfo::Kind;
  switch (camera.kind) {
  case Kind::continuity: return camera.name + " (iPhone)";
  case Kind::builtIn: return camera.name + " (Built-in)";
  case Kind::external: return camera.isVirtual() ? camera.name + " (Virtual)" : camera.name;
  case Kind::other: break;
  }
  return camera.name;
}

// With no active camera the comparison with an id is false, so no row is marked.
bool showsActiveMarker(const CameraDeviceInfo& camera, const CameraMenuState& state) {
  // The chosen camera already carries the check mark.
  return state.activeUID == camera.id && state.selectedUID != camera.id;
}

CameraMenu cameraMenu(const CameraMenuState& state) {
  CameraMenu menu;
  // This option has no tag and is checked exactly when no camera is chosen.
  menu.options.push_back({std::nullopt, "Automatic", false, !state.selectedUID.has_value(), false});
  // Only the first camera gets a divider, which separates the cameras from "Automatic".
  bool first = true;
  for (const CameraDeviceInfo& camera : state.available) {
    menu.options.push_back(
        {camera.id, cameraDisplayName(camera), showsActiveMarker(camera, state), state.selectedUID == camera.id, first});
    first = false;
  }
  // Without a remembered name there is nothing to show, so the entry is left out.
  if (state.isSelectedCameraOffline && state.pinnedDisplayName) {
    menu.offlineEntry = *state.pinnedDisplayName + " (Offline)";
  }
  return menu;
}

} // namespace lanternfly::mainwindow
