/*
 * Turns a DiagnosticsSnapshot into the plain-text diagnostics report and names the file for it.
 * One function per section builds its lines from its part of the snapshot, and
 * buildDiagnosticsReport puts them in a fixed order under headings. Settings and log entries are
 * filtered first, and the values of private keys are masked. The joined text passes through
 * withoutPrivateText as the last step, so a new section must be added before that call. The code
 * reads no clock and no files: times are judged against the snapshot's own generatedAt.
 */
#include "Lanternfly/Diagnostics/DiagnosticsReport.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "Lanternfly/Update/VersionCompare.h"

namespace lanternfly::Diagnostics {

namespace {

const std::string rule(50, '=');

// An empty string counts as missing, so a label is not left without a value.
std::string orText(const std::optional<std::string>& value, std::string_view missing) {
  return value && !value->empty() ? *value : std::string(missing);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix compares unequal and
  // needs no length check.
  return text.substr(0, prefix.size()) == prefix;
}

// A key padded to 48 characters (UTF-8 code points), so the values line up.
// A longer key is written whole and followed by one space: cut to 48, two
// keys alike that far would read the same.
std::string fitKey(const std::string& key) {
  constexpr size_t width = 48;
  size_t characters = 0;
  for (const char byte : key) {
    // UTF-8 continuation bytes have 10 as their top two bits and are not counted, so a two-byte
    // letter such as "é" adds one character, not two.
    characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  }
  // A key of 40 characters gets 8 spaces; one of exactly 48 gets a single space, like the longer
  // ones.
  return key + std::string(characters < width ? width - characters : 1, ' ');
}

std::string shortestDouble(double value) {
  char buffer[64];
  // to_chars writes the fewest digits that read back as the same double, whatever the locale: 0.1
  // gives "0.1", where to_string would give "0.100000".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// Numbers are judged by value: 0 and 1 read as Booleans, other whole
// numbers as integers, only numbers with a fraction as decimals.
std::string describeNumber(double value, std::optional<int64_t> exact) {
  if (value == 0 || value == 1) {
    return value == 1 ? "true" : "false";
  }
  // A double holds whole numbers exactly only up to 2^53, so a large integer is printed from the
  // original: 9007199254740993 would otherwise end in 2.
  if (exact) {
    return std::to_string(*exact);
  }
  // The bound lies just under the int64_t maximum of about 9.223e18, since casting a larger double
  // is undefined. So 3.0 prints as "3", while 1e19 and infinity go to shortestDouble.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18) {
    return std::to_string(static_cast<int64_t>(value));
  }
  return shortestDouble(value);
}

char levelLetter(platform::LogLevel level) {
  switch (level) {
  case platform::LogLevel::Debug:
    return 'D';
  case platform::LogLevel::Info:
    return 'I';
  case platform::LogLevel::Notice:
    return 'N';
  case platform::LogLevel::Warning:
    return 'W';
  case platform::LogLevel::Error:
    return 'E';
  case platform::LogLevel::Fault:
    return 'F';
  }
  // Reached only by a value outside the listed levels. The switch has no default, so compilers can
  // warn when a new level is not handled.
  return '?';
}

std::string installerStatusText(const ExtensionInstallerStatus& status) {
  using Case = ExtensionInstallerStatus::Case;
  switch (status.value) {
  case Case::failed:
    // Only this case carries text of its own, taken from failureText.
    return "failed (" + status.failureText + ")";
  case Case::idle:
    return "idle";
  case Case::requesting:
    return "requesting";
  case Case::needsApproval:
    return "needsApproval";
  case Case::awaitingActivation:
    return "awaitingActivation";
  case Case::installed:
    return "installed";
  case Case::restarting:
    return "restarting";
  }
  return "unknown";
}

std::string cameraAuthorizationText(platform::CameraAuthorization value) {
  switch (value) {
  case platform::CameraAuthorization::notDetermined:
    return "not determined";
  case platform::CameraAuthorization::restricted:
    return "restricted";
  case platform::CameraAuthorization::denied:
    return "denied";
  case platform::CameraAuthorization::authorized:
    return "authorized";
  }
  return "unknown";
}

void appendSection(std::vector<std::string>& lines, std::string_view heading, std::vector<std::string> body) {
  lines.emplace_back(heading);
  for (auto& line : body) {
    lines.push_back(std::move(line));
  }
  // The empty line separates this section from whatever follows, so the section functions add none
  // themselves.
  lines.emplace_back();
}

} // namespace

std::string threeNumberVersion(std::string_view kernelRelease) {
  // Cutting at the first "-", "+" or space turns "6.8.0-45-generic" into "6.8.0", which keeps the
  // package suffix out of the numbers.
  auto numbers = VersionCompare::parseVersion(kernelRelease.substr(0, kernelRelease.find_first_of("-+ ")));
  // Pads a release such as "6.8" to 6.8.0 and drops a fourth number, which also makes the three
  // index reads below valid.
  numbers.resize(3, 0);
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::vector<std::string> appSectionLines(const AppFacts& app) {
  return {"Version:    " + orText(app.version, "(unknown)"), "Build:      " + orText(app.build, "(unknown)"),
          "Bundle ID:  " + orText(app.bundleIdentifier, "(none)")};
}

std::vector<std::string> systemSectionLines(const SystemFacts& system) {
  // The shortened version comes first and the full release follows as the build, so no detail of
  // the kernel string is lost.
  std::string osLine = "Linux:      " + threeNumberVersion(system.kernelRelease.value_or("")) + " (build " +
                      orText(system.kernelRelease, "?") + ")";
  if (system.distribution && !system.distribution->empty()) {
    osLine += ", " + *system.distribution;
  }
  return {std::move(osLine),
          "Hardware:   " + orText(system.hardwareModel, "(unknown)") + " (" + orText(system.cpu, "(unknown CPU)") +
              "), GPU " + orText(system.glRenderer, "(unknown GPU)"),
          "Locale:     " + system.locale, "Time zone:  " + system.timeZone};
}

std::vector<std::string> permissionsSectionLines(const PermissionFacts& permissions) {
  return {"Camera:           " + cameraAuthorizationText(permissions.camera),
          std::string("Screen Recording: ") +
              (permissions.screenRecording ? "authorized" : "not authorized (or not yet prompted)")};
}

std::vector<std::string> cameraExtensionSectionLines(const ExtensionFacts& extension) {
  return {"Embedded build:   " + orText(extension.embeddedBuild, "(camera daemon not found beside the application)"),
          "Installer status: " + installerStatusText(extension.installerStatus),
          std::string("OS reports on:    ") + (extension.osReportsEnabled ? "yes" : "no"),
          "Kernel side:      " + orText(extension.kernelSide, "unknown"),
          "Daemon:           " + (extension.daemon.empty() ? std::string("unknown") : extension.daemon),
          "Call apps see it: " + extension.routes.reach(),
          "Camera device:    " + extension.routes.describe(extension.routes.device),
          "PipeWire camera:  " + extension.routes.describe(extension.routes.pipeWire)};
}

std::vector<std::string> camerasSectionLines(const std::vector<CameraDeviceInfo>& cameras) {
  if (cameras.empty()) {
    return {"(no devices enumerated)"};
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const auto& camera = cameras[i];
    // Numbering starts at 1 and follows the order of discovery.
    lines.push_back(std::to_string(i + 1) + ". " + camera.name);
    lines.push_back("   id=" + camera.id);
    lines.push_back("   kind=" + std::string(describe(camera.kind)) +
                    " transport=" + std::string(describe(camera.transport)));
  }
  return lines;
}

// The get calls are dereferenced without a check, which relies on each case asking for exactly the
// type that value.type() reported.
std::string describeSettingsValue(const platform::SettingsValue& value) {
  using Type = platform::SettingsValue::Type;
  switch (value.type()) {
  case Type::Bool:
    return *value.get<bool>() ? "true" : "false";
  case Type::Integer: {
    const int64_t n = *value.get<int64_t>();
    // Goes through describeNumber, so an integer 1 reads "true" just like a Boolean, while 2 stays
    // "2".
    return describeNumber(static_cast<double>(n), n);
  }
  case Type::Double:
    return describeNumber(*value.get<double>(), std::nullopt);
  case Type::String:
    // The quotes tell the string "1" from a number and make an empty string visible.
    return "\"" + *value.get<std::string>() + "\"";
  case Type::Date:
    return platform::InternetDate::format(*value.get<platform::SettingsValue::Date>());
  case Type::Data:
  case Type::Array:
  case Type::Dictionary:
    break;
  }
  return "(complex)";
}

std::vector<std::pair<std::string, std::string>>
userDefaultsEntries(const std::vector<std::pair<std::string, platform::SettingsValue>>& settings) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : settings) {
    // Keys outside these two prefixes are left out of the report altogether.
    if (!startsWith(key, "studio.quillmere.Lanternfly") && !startsWith(key, "lanternfly.")) {
      continue;
    }
    // A private key keeps its line with the value masked, so a reader can still see that it is
    // set.
    const bool secret = std::find(std::begin(privateKeys), std::end(privateKeys), key) != std::end(privateKeys);
    entries.emplace_back(key, secret ? "<private>" : describeSettingsValue(value));
  }
  // Sorting by key makes the section independent of the order in which the settings were listed.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> recentLogLines(const std::vector<platform::LogEntry>& entries, TimePoint now, int minutes) {
  const auto since = now - std::chrono::minutes(minutes);
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    // An entry exactly at the limit is kept: with now at 12:05:00 and 5 minutes, 12:00:00 passes
    // and anything earlier does not.
    if (entry.subsystem != subsystem || entry.time < since) {
      continue;
    }
    const auto time = std::chrono::time_point_cast<std::chrono::microseconds>(entry.time);
    lines.push_back(platform::InternetDate::formatUTC(time, "%H:%M:%S.%f") + " " + levelLetter(entry.level) + " [" +
                    entry.category + "] " + entry.message);
    // Tested after the push, so the result holds at most maxLogLines entries plus this note. The
    // 500 in the note is a literal and has to be changed together with the constant.
    if (lines.size() == maxLogLines) {
      lines.emplace_back("(truncated at 500 entries \u2014 full log in lanternfly.log under ~/.local/state/Lanternfly)");
      break;
    }
  }
  return lines;
}

std::string buildDiagnosticsReport(const DiagnosticsSnapshot& snapshot) {
  std::vector<std::string> lines = {"Lanternfly Diagnostics", rule,
                                    "Generated: " + platform::InternetDate::format(snapshot.generatedAt), ""};
  appendSection(lines, "--- App ---", appSectionLines(snapshot.app));
  appendSection(lines, "--- System ---", systemSectionLines(snapshot.system));
  appendSection(lines, "--- Permissions ---", permissionsSectionLines(snapshot.permissions));
  appendSection(lines, "--- Camera Extension ---", cameraExtensionSectionLines(snapshot.extension));
  appendSection(lines, "--- Cameras (CameraFeed.discover) ---", camerasSectionLines(snapshot.cameras));
  std::vector<std::string> defaults;
  for (const auto& [key, text] : userDefaultsEntries(snapshot.settings)) {
    defaults.push_back(fitKey(key) + "= " + text);
  }
  appendSection(lines, "--- User Defaults (Lanternfly keys) ---", std::move(defaults));
  // The window ends at the snapshot's time rather than the present, so one snapshot gives the same
  // log lines however late the report is built.
  auto logs = recentLogLines(snapshot.logs, snapshot.generatedAt, logMinutes);
  if (logs.empty()) {
    // Explains an empty section to the reader. The minutes here and in the heading are literals
    // that must agree with logMinutes.
    logs.emplace_back("(no entries in the last 5 minutes \u2014 try reproducing the issue, then re-export)");
  }
  appendSection(lines, "--- Recent Logs (last 5 min, our subsystem) ---", std::move(logs));
  lines.emplace_back();
  lines.push_back(rule);
  lines.emplace_back("End of bundle.");

  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  // Log lines and settings carry paths and addresses from everywhere: the
  // whole report goes through the privacy pass before it is shown or saved.
  return withoutPrivateText(text, snapshot.home);
}

std::string diagnosticsFileName(TimePoint now) {
  // The time is in UTC with fixed-width fields from year to second, so names sort by age and do
  // not depend on the local zone. Two reports within one second get the same name.
  return "Lanternfly-Diagnostics-" + platform::InternetDate::formatUTC(now, "%Y%m%d-%H%M%S") + ".txt";
}

} // namespace lanternfly::Diagnostics
