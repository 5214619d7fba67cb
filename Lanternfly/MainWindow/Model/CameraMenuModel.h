#pragma once
// The camera picker's menu, decided from the camera selection store's
// state: "Automatic", then one option per connected camera (its name with a
// kind suffix, a green marker on the camera the feed uses when that is not
// the chosen one), then the chosen camera as offline when it is gone. The
// check mark sits on the option whose tag equals the choice.
//
// Pure functions over values; main thread in the application.

#include <optional>
#include <string>
#include <vector>

#include "shared/Camera/CameraDeviceInfo.h"

namespace lanternfly::mainwindow {

// What the menu reads of the store.
struct CameraMenuState {
  std::vector<CameraDeviceInfo> available;
  std::optional<std::string> selectedUID;
  std::optional<std::string> pinnedDisplayName;
  std::optional<std::string> activeUID;
  bool isSelectedCameraOffline = false;
};

struct CameraMenuOption {
  std::optional<std::string> tag; // none: "Automatic"
  std::string title;              // plain text: shown as written, never as markup or a mnemonic
  bool hasActiveMarker = false;   // followed by the green "  •"
  bool isChecked = false;
  bool dividerBefore = false;
  friend bool operator==(const CameraMenuOption&, const CameraMenuOption&) = default;
};

struct CameraMenu {
  std::vector<CameraMenuOption> options;
  // "<name> (Offline)", after a divider; not an option.
  std::optional<std::string> offlineEntry;
};

inline constexpr const char* activeMarker = "  \u2022";

// The camera's name with " (iPhone)", " (Built-in)" or " (Virtual)" by its
// kind; only an external camera looks at the transport.
std::string cameraDisplayName(const CameraDeviceInfo& camera);

// Whether the camera's row carries the in-use marker.
bool showsActiveMarker(const CameraDeviceInfo& camera, const CameraMenuState& state);

CameraMenu cameraMenu(const CameraMenuState& state);

} // namespace lanternfly::mainwindow
