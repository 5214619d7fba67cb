/*
 * Collects facts about the running system and the application's state into one
 * DiagnosticsSnapshot, which buildDiagnosticsReport turns into text. gatherSnapshot calls the
 * small readers one after another, and a reader that finds nothing returns no value or a fixed
 * fallback instead of failing the whole snapshot. The file readers take their root directories
 * from ProbeRoots and share two helpers, one for whole small files and one for lines of key and
 * value. The daemon is asked once per snapshot, and that single answer feeds both the summary line
 * and the camera routes.
 */
#include "Lanternfly/Diagnostics/DiagnosticsProbes.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "Lanternfly/Installer/BundleVersion.h"
#include "Lanternfly/Installer/KernelSetupProbe.h"
#include "Lanternfly/Version.h"
#include "platform/settings/Settings.h"
#include "shared/Camera/CameraFeed.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"

namespace lanternfly::Diagnostics {

namespace {

// Text that is all blanks comes back empty. For " a b\n" first is 1 and last is 3, so "a b"
// remains.
std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // A file shorter than the buffer puts the stream in a failed state, yet gcount still holds the
  // bytes read, so the resize drops the unused NULs, which trim would keep. Longer files are cut
  // at 4096 bytes.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  text = trim(std::move(text));
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

// Splits a line at its first separator, so later ones stay in the value. A missing file ends the
// loop at once, and a matching key with an empty value lets the search go on.
std::optional<std::string> firstValue(const std::filesystem::path& path, std::string_view key, char separator) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(separator);
    if (at == std::string::npos || trim(line.substr(0, at)) != key) {
      continue;
    }
    std::string value = trim(line.substr(at + 1));
    // The length check keeps a lone quote from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> kernelRelease() {
  utsname names{};
  if (::uname(&names) != 0) {
    return std::nullopt;
  }
  return std::string(names.release);
}

std::string kernelSideText(const KernelSetup& setup) {
  if (setup.state == KernelSetup::State::ready) {
    return "ready";
  }
  return setup.reason.empty() ? "not ready" : setup.reason;
}

} // namespace

std::optional<std::string> readDistribution(const ProbeRoots& roots) {
  if (auto name = firstValue(roots.etc / "os-release", "PRETTY_NAME", '=')) {
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> readHardwareModel(const ProbeRoots& roots) {
  const auto dmi = roots.sys / "class/dmi/id";
  auto vendor = readSmallFile(dmi / "sys_vendor");
  auto product = readSmallFile(dmi / "product_name");
  if (vendor && product) {
    return *vendor + " " + *product;
  }
  // With only one of the two files readable that one stands alone; with neither, the result is
  // empty.
  return product ? product : vendor;
}

std::optional<std::string> readCpu(const ProbeRoots& roots) { return firstValue(roots.proc / "cpuinfo", "model name", ':'); }

std::string localeIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the next name gets its turn.
    if (value == nullptr || *value == '\0') {
      continue;
    }
    std::string id(value);
    // "en_US.UTF-8" becomes "en_US" and "de_DE@euro" becomes "de_DE"; with neither mark present
    // find_first_of gives npos and the whole value stays.
    id = id.substr(0, id.find_first_of(".@"));
    return id.empty() ? "C" : id;
  }
  return "C";
}

std::string timeZoneIdentifier(const ProbeRoots& roots) {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    // POSIX allows a colon before the zone name, so ":Europe/Paris" is reported as "Europe/Paris".
    return std::string(*tz == ':' ? tz + 1 : tz);
  }
  if (auto zone = readSmallFile(roots.etc / "timezone")) {
    return *zone;
  }
  std::error_code error;
  // The error_code overload keeps a localtime that is missing or a plain file from throwing; the
  // fallback below then applies.
  const auto target = std::filesystem::read_symlink(roots.etc / "localtime", error).string();
  if (const auto at = target.find("zoneinfo/"); !error && at != std::string::npos) {
    // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Paris" yields "Europe/Paris".
    return target.substr(at + 9);
  }
  return "UTC";
}

std::string summarizeStatus(const std::string& statusJson) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so meets the same check as a bare number or array.
  const auto status = nlohmann::json::parse(statusJson, nullptr, false);
  if (!status.is_object()) {
    return "answered something that is not a status";
  }
  std::ostringstream out;
  // Strings print without their JSON quotes and other types as JSON, so a version of 1 or "1"
  // reads the same.
  auto text = [](const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); };
  out << "version " << text(status.value("version", nlohmann::json("?")));
  out << (status.value("sinkBound", false) ? ", sink bound" : ", no sink");
  out << ", " << status.value("sourceStreamingCount", 0) << " readers";
  if (auto publishers = status.find("publishers"); publishers != status.end() && publishers->is_array()) {
    // Becomes a comma only after a publisher has been printed, so skipped entries leave no stray
    // separator.
    const char* separator = "; ";
    for (const auto& publisher : *publishers) {
      if (!publisher.is_object()) {
        continue;
      }
      out << separator << text(publisher.value("name", nlohmann::json("?")))
          << (publisher.value("enabled", false) ? " on" : " off");
      const std::string reason = publisher.value("reason", std::string());
      if (!publisher.value("enabled", false) && !reason.empty()) {
        out << " (" << reason << ")";
      }
      separator = ", ";
    }
  }
  return out.str();
}

std::string daemonSummary(const std::filesystem::path& controlSocket) {
  return daemonFacts(controlSocket).first;
}

std::pair<std::string, CameraRoutes> daemonFacts(const std::filesystem::path& controlSocket) {
  try {
    // One request serves both results, so the line and the routes describe the same moment. A
    // failed request surfaces as an exception, whose text goes into both.
    const std::string status = ControlClient::request(controlSocket, "STATUS", 1000);
    return {summarizeStatus(status), CameraRoutes::fromStatus(status)};
  } catch (const std::exception& e) {
    return {std::string("not running (") + e.what() + ")",
            CameraRoutes::unanswered(std::string("the camera daemon is not running: ") + e.what())};
  }
}

DiagnosticsSnapshot gatherSnapshot(const DiagnosticsSources& sources) {
  DiagnosticsSnapshot s;
  s.generatedAt = sources.now ? sources.now() : platform::SettingsValue::now();
  s.app = {std::string(version::shortVersion), std::string(version::build), std::string(version::bundleIdentifier)};

  s.system.kernelRelease = kernelRelease();
  s.system.distribution = readDistribution(sources.roots);
  s.system.hardwareModel = readHardwareModel(sources.roots);
  s.system.cpu = readCpu(sources.roots);
  s.system.glRenderer = sources.glRenderer;
  s.system.locale = localeIdentifier();
  s.system.timeZone = timeZoneIdentifier(sources.roots);

  // Without a backend the camera permission and the camera list keep the snapshot's defaults.
  if (sources.cameraBackend != nullptr) {
    s.permissions.camera = sources.cameraBackend->authorizationStatus();
    s.cameras = CameraFeed::discover(*sources.cameraBackend);
  }
  s.permissions.screenRecording = sources.screenRecording;

  if (auto build = readBundledVersion(sources.bundledVersionFile)) {
    s.extension.embeddedBuild = std::to_string(*build);
  }
  s.extension.installerStatus = sources.installerStatus;
  s.extension.osReportsEnabled = sources.osReportsEnabled;
  s.extension.kernelSide = kernelSideText(KernelSetupProbe::probe());
  std::tie(s.extension.daemon, s.extension.routes) = daemonFacts(sources.controlSocket);

  for (const auto& key : sources.settings.keys()) {
    if (auto value = sources.settings.value(key)) {
      s.settings.emplace_back(key, std::move(*value));
    }
  }
  // Asks for the whole ring; recentLogLines later narrows it by subsystem and age.
  s.logs = platform::Log::recentEntries(platform::Log::ringCapacity);
  // The report's privacy pass needs the home directory, so an unset or empty HOME falls back to
  // the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    s.home = home;
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    s.home = user->pw_dir;
  }
  return s;
}

} // namespace lanternfly::Diagnostics
