#pragma once
// The camera-extension status pill in the top bar: its label and dot colour
// from the installer's state, and for a failed activation the remedy shown
// beside the message. The remedy is found by lower-casing the message and
// taking the first rule whose phrase occurs in it, so the installer's texts
// match however a message is cased or extended.
//
// A running camera is "Ready" only while call applications can see it: with
// the camera device off it reads "PipeWire only" (yellow), with no route at
// all "Not visible to apps" (red), so a route that goes away turns the pill
// from green. The hover text says which routes are on, and why the others
// are off.
//
// Pure functions over values; main thread in the application.

#include <optional>
#include <string>
#include <string_view>

#include "Lanternfly/Installer/CameraRouteMonitor.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"

namespace lanternfly::mainwindow {

enum class StatusDotColor { secondary, orange, yellow, green, red };

struct ExtensionStatusState {
  ExtensionInstallerStatus status = ExtensionInstallerStatus::idle();
  bool isAutoUpgrading = false;
  bool hasDeferredUpgrade = false;
  CameraRouteState routes; // not known: the pill follows the installer alone
};

// "Updating…", "Update queued", "Not installed", "Requesting…",
// "Approval needed", "Activate in Settings", "Ready", "PipeWire only",
// "Not visible to apps" or "Failed".
std::string extensionStatusLabel(const ExtensionStatusState& state);
// Follows the status, and while installed the routes.
StatusDotColor extensionStatusColor(const ExtensionStatusState& state);
// What hovering the pill shows: "View error details" while failed; else
// which routes call applications can use and why the others are off ("" while
// that is not known yet).
std::string extensionStatusHoverText(const ExtensionStatusState& state);
// The failed case's message; "" for every other case.
std::string extensionFailureMessage(const ExtensionStatusState& state);
// The remedy for the failure message, or none (no remedy box).
std::optional<std::string> extensionFailureRemedy(const ExtensionStatusState& state);
// The pill is a button (with the details popover) only while failed.
bool extensionStatusIsActionable(const ExtensionStatusState& state);

inline constexpr std::string_view failureDetailTitle = "Couldn't install the camera extension";

} // namespace lanternfly::mainwindow
