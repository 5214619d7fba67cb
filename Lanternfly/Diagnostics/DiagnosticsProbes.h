#pragma once
// Reads what the diagnostics report prints from the running system: the
// kernel and distribution, the machine (DMI) and CPU, locale and time zone,
// camera access and the cameras, the kernel side of the virtual camera, the
// daemon's STATUS, the application's copy of the daemon version, every
// setting and the log's recent entries. Each file root is injectable for
// tests. A source that cannot be read leaves its value empty.
//
// Main thread (it reads the installer's state there); the reads are short
// file reads and one control-socket request bounded to a second.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Lanternfly/Diagnostics/DiagnosticsReport.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly::Diagnostics {

struct ProbeRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path etc = "/etc";
};

// First "PRETTY_NAME" of <etc>/os-release (quotes removed).
std::optional<std::string> readDistribution(const ProbeRoots& roots);
// "<sys_vendor> <product_name>" from <sys>/class/dmi/id.
std::optional<std::string> readHardwareModel(const ProbeRoots& roots);
// The first "model name" of <proc>/cpuinfo.
std::optional<std::string> readCpu(const ProbeRoots& roots);
// LC_ALL, LC_MESSAGES or LANG without encoding or modifier ("en_US"); "C".
std::string localeIdentifier();
// TZ, else <etc>/timezone, else the zone that <etc>/localtime links to; "UTC".
std::string timeZoneIdentifier(const ProbeRoots& roots);
// The daemon's STATUS answer in one line, or "not running (<why>)".
std::string daemonSummary(const std::filesystem::path& controlSocket);
// That line and the routes call applications can use, from one STATUS.
std::pair<std::string, CameraRoutes> daemonFacts(const std::filesystem::path& controlSocket);
// A STATUS document in one line ("version 1, sink bound, 0 readers; tap on,
// v4l2loopback off (reason)").
std::string summarizeStatus(const std::string& statusJson);

struct DiagnosticsSources {
  std::function<TimePoint()> now; // empty: the system clock
  platform::Settings& settings;
  // Camera access and the list of cameras; null: none known.
  platform::CameraBackend* cameraBackend = nullptr;
  std::optional<std::string> glRenderer;
  ExtensionInstallerStatus installerStatus;
  bool osReportsEnabled = false;
  std::filesystem::path bundledVersionFile; // camd-version
  std::filesystem::path controlSocket;      // the daemon's control.sock
  bool screenRecording = true;              // window capture needs no grant on X11
  ProbeRoots roots;
};

DiagnosticsSnapshot gatherSnapshot(const DiagnosticsSources& sources);

} // namespace lanternfly::Diagnostics
