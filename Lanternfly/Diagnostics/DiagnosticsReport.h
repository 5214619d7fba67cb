#pragma once
// The diagnostics report: a plain-text snapshot of the application's state
// for support. Everything it prints is gathered first into a
// DiagnosticsSnapshot (DiagnosticsProbes reads the real system), then each
// section is formatted by its own function, so the text is a pure function
// of the snapshot. Sources that could not be read print placeholders; they
// never stop the report. Private values never appear: settings that hold a
// key or a path print "<private>", and log lines come from the log's
// redacted ring.
//
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Lanternfly/Installer/CameraRoutes.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "platform/Log.h"
#include "platform/camera/CameraBackend.h"
#include "platform/settings/SettingsValue.h"
#include "platform/text/PrivateText.h"
#include "platform/time/InternetDate.h"
#include "shared/Camera/CameraDeviceInfo.h"

namespace lanternfly::Diagnostics {

using TimePoint = platform::InternetDate::TimePoint;

inline constexpr std::string_view subsystem = "studio.quillmere.Lanternfly";
inline constexpr size_t maxLogLines = 500;
inline constexpr int logMinutes = 5;
// Settings whose values are secrets or name the user's files.
inline constexpr std::string_view privateKeys[] = {"studio.quillmere.Lanternfly.analytics.ingestKey",
                                                   "lanternfly.lastDeckBookmark"};

struct AppFacts {
  std::optional<std::string> version;
  std::optional<std::string> build;
  std::optional<std::string> bundleIdentifier;
};

struct SystemFacts {
  std::optional<std::string> kernelRelease;   // "6.1.0-13-amd64"
  std::optional<std::string> distribution;    // os-release PRETTY_NAME
  std::optional<std::string> hardwareModel;   // DMI vendor and product
  std::optional<std::string> cpu;             // /proc/cpuinfo model name
  std::optional<std::string> glRenderer;      // the compositor's GL renderer
  std::string locale;
  std::string timeZone;
};

struct PermissionFacts {
  platform::CameraAuthorization camera = platform::CameraAuthorization::notDetermined;
  bool screenRecording = false;
};

struct ExtensionFacts {
  std::optional<std::string> embeddedBuild; // the application's camd-version
  ExtensionInstallerStatus installerStatus;
  bool osReportsEnabled = false;
  std::optional<std::string> kernelSide; // "ready" or why not
  std::string daemon;                    // what STATUS said, or why it could not be asked
  CameraRoutes routes;                   // which routes call applications can use
};

struct DiagnosticsSnapshot {
  TimePoint generatedAt;
  AppFacts app;
  SystemFacts system;
  PermissionFacts permissions;
  ExtensionFacts extension;
  std::vector<CameraDeviceInfo> cameras;
  // Every setting, key and value (filtered and sorted by the report).
  std::vector<std::pair<std::string, platform::SettingsValue>> settings;
  // The log's recent entries, oldest first.
  std::vector<platform::LogEntry> logs;
  // The user's home folder: the report shows it as "~" (empty: none known).
  std::string home;
};

// `text` as it may leave the machine (see platform/text/PrivateText.h).
using platform::withoutPrivateText;

// "6.1.0" from "6.1.0-13-amd64"; always three numbers ("6.1" gives "6.1.0").
std::string threeNumberVersion(std::string_view kernelRelease);

std::vector<std::string> appSectionLines(const AppFacts& app);
std::vector<std::string> systemSectionLines(const SystemFacts& system);
std::vector<std::string> permissionsSectionLines(const PermissionFacts& permissions);
std::vector<std::string> cameraExtensionSectionLines(const ExtensionFacts& extension);
std::vector<std::string> camerasSectionLines(const std::vector<CameraDeviceInfo>& cameras);
// Keys beginning with "studio.quillmere.Lanternfly" or "lanternfly.", sorted,
// with their values in words.
std::vector<std::pair<std::string, std::string>>
userDefaultsEntries(const std::vector<std::pair<std::string, platform::SettingsValue>>& settings);
std::string describeSettingsValue(const platform::SettingsValue& value);
// This subsystem's entries of the last `minutes` before `now`, at most 500.
std::vector<std::string> recentLogLines(const std::vector<platform::LogEntry>& entries, TimePoint now,
                                        int minutes);

std::string buildDiagnosticsReport(const DiagnosticsSnapshot& snapshot);
// "Lanternfly-Diagnostics-yyyyMMdd-HHmmss.txt" in UTC.
std::string diagnosticsFileName(TimePoint now);

} // namespace lanternfly::Diagnostics
