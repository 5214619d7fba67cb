// The report's text from a fixed snapshot, its value rules, the log section's
// window and cap, the probes over fake system files, and the save flow.
#include "Lanternfly/Diagnostics/DiagnosticsProbes.h"
#include "Lanternfly/Diagnostics/DiagnosticsReport.h"
#include "Lanternfly/Diagnostics/DiagnosticsSaveFlow.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace lanternfly;
using namespace lanternfly::Diagnostics;
using platform::SettingsValue;
using namespace std::chrono_literals;

namespace {

TimePoint at(const char* text) { return platform::InternetDate::parse(text).value(); }

platform::LogEntry entry(TimePoint time, platform::LogLevel level, std::string subsystem, std::string category,
                         std::string message) {
  return {std::chrono::time_point_cast<std::chrono::system_clock::duration>(time), level, std::move(subsystem),
          std::move(category), std::move(message)};
}

DiagnosticsSnapshot goldenSnapshot() {
  DiagnosticsSnapshot s;
  s.generatedAt = at("2026-12-13T23:59:59Z");
  s.app = {"1.4.2", "37", "studio.quillmere.Lanternfly"};
  s.system = {"6.1.0-13-amd64", "Debian GNU/Linux 12 (bookworm)", "LENOVO 20XW", "Intel(R) Core(TM) i7-1165G7",
              "llvmpipe (LLVM 15.0.6, 256 bits)", "en_GB", "Europe/London"};
  s.permissions = {platform::CameraAuthorization::authorized, true};
  s.extension = {"1", ExtensionInstallerStatus::failed("x"), false, "ready", "version 1, no sink, 0 readers",
                 CameraRoutes::fromStatus(R"({"publishers":[
                     {"name":"v4l2loopback","enabled":false,"reason":"v4l2loopback is not loaded"},
                     {"name":"pipewire","enabled":true,"detail":"node lanternfly id 41"}]})")};
  s.cameras = {{"usb-1", "HD Webcam", CameraDeviceInfo::Kind::external, CameraDeviceInfo::Transport::usb},
               {"platform-2", "Integrated", CameraDeviceInfo::Kind::builtIn, CameraDeviceInfo::Transport::builtIn}};
  s.settings = {
      {"studio.quillmere.Lanternfly.mirrorPreview", true},
      {"lanternfly.zoom", 30.0},
      {"lanternfly.opacity", 0.5},
      {"lanternfly.count", int64_t{1}},
      {"lanternfly.frames", int64_t{42}},
      {"studio.quillmere.Lanternfly.update.lastCheckAt", SettingsValue::Date(at("2026-12-13T12:00:00.5Z"))},
      {"lanternfly.blob", SettingsValue::Data{1, 2, 3}},
      {"lanternfly.list", SettingsValue::Array{SettingsValue(1)}},
      {"studio.quillmere.Lanternfly.inkColorHex", "#FF0000FF"},
      {"studio.quillmere.LanternflyX", "no dot needed"},
      {"lanternfly.key-of-exactly-forty-nine-characters-x", false},
      // Alike for the first 48 characters: the whole keys keep them apart.
      {"lanternfly.key-of-exactly-forty-nine-characters-y", true},
      {"studio.quillmere.Lanternfly.analytics.ingestKey", "smk_secret"},
      {"lanternfly.lastDeckBookmark", SettingsValue::Dictionary{{"path", "/home/someone/talk.pdf"}}},
      {"selectedCameraUID", "usb-1"},
      {"studio.quillmere.other", true},
  };
  s.logs = {
      entry(at("2026-12-13T23:54:58Z"), platform::LogLevel::Info, "studio.quillmere.Lanternfly", "App", "too old"),
      entry(at("2026-12-13T23:55:00.250Z"), platform::LogLevel::Notice, "studio.quillmere.Lanternfly", "App",
            "window shown"),
      entry(at("2026-12-13T23:56:00Z"), platform::LogLevel::Warning, "studio.quillmere.Lanternfly.perf", "Pump",
            "other subsystem"),
      entry(at("2026-12-13T23:57:00Z"), platform::LogLevel::Error, "studio.quillmere.Lanternfly", "UpdateChecker",
            "[UpdateChecker] manifest fetch failed: <private>"),
      entry(at("2026-12-13T23:58:00Z"), platform::LogLevel::Fault, "studio.quillmere.lanternfly", "App", "case"),
  };
  return s;
}

const char* kGolden = R"(Lanternfly Diagnostics
==================================================
Generated: 2026-12-13T23:59:59Z

--- App ---
Version:    1.4.2
Build:      37
Bundle ID:  studio.quillmere.Lanternfly

--- System ---
Linux:      6.1.0 (build 6.1.0-13-amd64), Debian GNU/Linux 12 (bookworm)
Hardware:   LENOVO 20XW (Intel(R) Core(TM) i7-1165G7), GPU llvmpipe (LLVM 15.0.6, 256 bits)
Locale:     en_GB
Time zone:  Europe/London

--- Permissions ---
Camera:           authorized
Screen Recording: authorized

--- Camera Extension ---
Embedded build:   1
Installer status: failed (x)
OS reports on:    no
Kernel side:      ready
Daemon:           version 1, no sink, 0 readers
Call apps see it: PipeWire camera only
Camera device:    off (v4l2loopback is not loaded)
PipeWire camera:  on (node lanternfly id 41)

--- Cameras (CameraFeed.discover) ---
1. HD Webcam
   id=usb-1
   kind=external transport=usb
2. Integrated
   id=platform-2
   kind=builtIn transport=builtIn

--- User Defaults (Lanternfly keys) ---
lanternfly.blob                                 = (complex)
lanternfly.count                                = true
lanternfly.frames                               = 42
lanternfly.key-of-exactly-forty-nine-characters-x = false
lanternfly.key-of-exactly-forty-nine-characters-y = true
lanternfly.lastDeckBookmark                     = <private>
lanternfly.list                                 = (complex)
lanternfly.opacity                              = 0.5
lanternfly.zoom                                 = 30
studio.quillmere.Lanternfly.analytics.ingestKey = <private>
studio.quillmere.Lanternfly.inkColorHex         = "#FF0000FF"
studio.quillmere.Lanternfly.mirrorPreview       = true
studio.quillmere.Lanternfly.update.lastCheckAt  = 2026-12-13T12:00:00Z
studio.quillmere.LanternflyX                    = "no dot needed"

--- Recent Logs (last 5 min, our subsystem) ---
23:55:00.250 N [App] window shown
23:57:00.000 E [UpdateChecker] [UpdateChecker] manifest fetch failed: <private>


==================================================
End of bundle.
)";

} // namespace

TEST(DiagnosticsReport, MatchesTheGoldenReport) {
  EXPECT_EQ(buildDiagnosticsReport(goldenSnapshot()), kGolden);
  EXPECT_EQ(diagnosticsFileName(at("2026-01-02T03:04:05.9Z")), "Lanternfly-Diagnostics-20260102-030405.txt");
}

TEST(DiagnosticsReport, PlaceholdersStandInForWhatCouldNotBeRead) {
  DiagnosticsSnapshot s;
  s.generatedAt = at("2026-12-13T23:59:59Z");
  s.system.locale = "C";
  s.system.timeZone = "UTC";
  const std::string report = buildDiagnosticsReport(s);
  for (const char* line : {"Version:    (unknown)\n", "Build:      (unknown)\n", "Bundle ID:  (none)\n",
                           "Linux:      0.0.0 (build ?)\n", "Hardware:   (unknown) ((unknown CPU)), GPU (unknown GPU)\n",
                           "Camera:           not determined\n",
                           "Screen Recording: not authorized (or not yet prompted)\n",
                           "Embedded build:   (camera daemon not found beside the application)\n",
                           "Installer status: idle\n",
                           "Call apps see it: unknown\n",
                           "--- Cameras (CameraFeed.discover) ---\n(no devices enumerated)\n\n",
                           "--- User Defaults (Lanternfly keys) ---\n\n--- Recent Logs",
                           "(no entries in the last 5 minutes \u2014 try reproducing the issue, then re-export)\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
}

TEST(DiagnosticsReport, HomePathsAndURLCredentialsDoNotLeaveInClear) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Started /home/ada/.local/libexec/lanternfly/lanternfly-camd (pid 7)",
       "Started ~/.local/libexec/lanternfly/lanternfly-camd (pid 7)"},
      {"relocation view shown: running from /home/ada", "relocation view shown: running from ~"},
      {"cannot read \"/home/ada/.local/share/x.zeph\": gone", "cannot read \"~/.local/share/x.zeph\": gone"},
      {"bookmark file:///home/ada/talk.pdf", "bookmark file://~/talk.pdf"},
      {"state=/home/ada/", "state=~/"},
      {"/home/adam/notes and /mnt/home/ada/x", "/home/adam/notes and /mnt/home/ada/x"}, // other names
      {"feed https://bob:s3cret@example.com/x?y=1", "feed https://<private>@example.com/x?y=1"},
      {"\"ftp://bob@files.example.com\"", "\"ftp://<private>@files.example.com\""},
      {"https://example.com/a@b and mail bob@example.com", "https://example.com/a@b and mail bob@example.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withoutPrivateText(c.in, "/home/ada"), c.out) << c.in;
    EXPECT_EQ(withoutPrivateText(c.in, "/home/ada/"), c.out) << c.in;
  }
  EXPECT_EQ(withoutPrivateText("/home/ada/x", ""), "/home/ada/x");
  EXPECT_EQ(withoutPrivateText("/home/ada/x", "/"), "/home/ada/x");

  // The whole report goes through it: log lines and settings alike.
  DiagnosticsSnapshot s = goldenSnapshot();
  s.home = "/home/ada";
  s.settings.emplace_back("lanternfly.feedURL", "https://bob:s3cret@example.com/feed");
  s.settings.emplace_back("lanternfly.lastFolder", "/home/ada/Talks");
  s.logs.push_back(entry(at("2026-12-13T23:59:00Z"), platform::LogLevel::Info, "studio.quillmere.Lanternfly",
                         "Relaunch", "relaunchSelf: bundle=/home/ada/Apps/lanternfly"));
  const std::string report = buildDiagnosticsReport(s);
  EXPECT_EQ(report.find("/home/ada"), std::string::npos) << report;
  EXPECT_EQ(report.find("s3cret"), std::string::npos) << report;
  EXPECT_NE(report.find("\"~/Talks\""), std::string::npos) << report;
  EXPECT_NE(report.find("bundle=~/Apps/lanternfly"), std::string::npos) << report;
}

TEST(DiagnosticsReport, NumbersPrintByValue) {
  const std::pair<SettingsValue, const char*> cases[] = {
      {int64_t{0}, "false"}, {int64_t{1}, "true"},     {1.0, "true"},  {30.0, "30"},
      {0.5, "0.5"},          {0.1, "0.1"},             {-2.0, "-2"},   {int64_t{-7}, "-7"},
      {1e300, "1e+300"},     {false, "false"},         {"", "\"\""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(describeSettingsValue(value), text);
  }
}

TEST(DiagnosticsReport, LogSectionStopsAtFiveHundredLines) {
  const TimePoint now = at("2026-12-13T12:00:00Z");
  std::vector<platform::LogEntry> entries;
  for (int i = 0; i < 501; ++i) {
    entries.push_back(entry(now - 1s, platform::LogLevel::Debug, "studio.quillmere.Lanternfly", "Pump",
                            "line " + std::to_string(i)));
  }
  auto lines = recentLogLines(entries, now, 5);
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines[0], "11:59:59.000 D [Pump] line 0");
  EXPECT_EQ(lines[499], "11:59:59.000 D [Pump] line 499");
  EXPECT_EQ(lines[500].rfind("(truncated at 500 entries", 0), 0u);

  // Exactly 500 also ends with the truncation line; 499 do not.
  entries.resize(500);
  lines = recentLogLines(entries, now, 5);
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines[500].rfind("(truncated", 0), 0u);
  entries.resize(499);
  EXPECT_EQ(recentLogLines(entries, now, 5).size(), 499u);
}

TEST(DiagnosticsReport, KernelVersionAlwaysHasThreeNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-13-amd64", "6.1.0"}, {"6.5", "6.5.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
      {"", "0.0.0"},
  };
  for (const auto& [release, three] : cases) {
    EXPECT_EQ(threeNumberVersion(release), three) << release;
  }
}

namespace {

struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lanternfly-diag-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempRoot() { std::filesystem::remove_all(path); }
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((path / relative).parent_path());
    std::ofstream(path / relative) << text;
  }
};

} // namespace

TEST(DiagnosticsProbes, ReadTheSystemFiles) {
  TempRoot root;
  root.write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  root.write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  root.write("sys/class/dmi/id/product_name", "20XW\n");
  root.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7\nprocessor\t: 1\nmodel name\t: other\n");
  root.write("etc/timezone", "Europe/Berlin\n");
  const ProbeRoots roots{root.path / "proc", root.path / "sys", root.path / "etc"};
  EXPECT_EQ(readDistribution(roots), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(readHardwareModel(roots), "LENOVO 20XW");
  EXPECT_EQ(readCpu(roots), "Intel(R) Core(TM) i7");
  ::unsetenv("TZ");
  EXPECT_EQ(timeZoneIdentifier(roots), "Europe/Berlin");

  const ProbeRoots empty{root.path / "none", root.path / "none", root.path / "none"};
  EXPECT_EQ(readDistribution(empty), std::nullopt);
  EXPECT_EQ(readHardwareModel(empty), std::nullopt);
  EXPECT_EQ(readCpu(empty), std::nullopt);
  EXPECT_EQ(timeZoneIdentifier(empty), "UTC");
}

TEST(DiagnosticsProbes, DaemonStatusInOneLine) {
  EXPECT_EQ(summarizeStatus(R"({"version":"1","sinkBound":true,"sourceStreamingCount":2,"publishers":[
      {"name":"tap","enabled":true,"reason":""},{"name":"v4l2loopback","enabled":false,"reason":"module not loaded"}]})"),
            "version 1, sink bound, 2 readers; tap on, v4l2loopback off (module not loaded)");
  // A publisher listed without its flag is not taken for one that is on.
  EXPECT_EQ(summarizeStatus(R"({"version":"1","publishers":[{"name":"pipewire","reason":"no PipeWire"}]})"),
            "version 1, no sink, 0 readers; pipewire off (no PipeWire)");
  EXPECT_EQ(summarizeStatus("[]"), "answered something that is not a status");
  EXPECT_EQ(daemonSummary("/nonexistent/control.sock").rfind("not running (", 0), 0u);
  const auto [summary, routes] = daemonFacts("/nonexistent/control.sock");
  EXPECT_EQ(summary.rfind("not running (", 0), 0u);
  EXPECT_EQ(routes.reach().rfind("unknown (the camera daemon is not running", 0), 0u) << routes.reach();
}

namespace {

struct RecordingUi final : DiagnosticsUi {
  std::optional<std::filesystem::path> answer;
  std::optional<SavePanel> panel;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::pair<std::string, std::string>> warnings;
  std::optional<std::filesystem::path> runSavePanel(const SavePanel& p) override {
    panel = p;
    return answer;
  }
  void revealFile(const std::filesystem::path& file) override { revealed.push_back(file); }
  void showWarning(const std::string& message, const std::string& informative) override {
    warnings.emplace_back(message, informative);
  }
};

} // namespace

TEST(DiagnosticsSaveFlow, WritesAndRevealsOrExplainsTheFailure) {
  TempRoot root;
  const TimePoint now = at("2026-12-13T23:59:59Z");

  RecordingUi cancelled;
  EXPECT_EQ(saveDiagnosticsReport("report\n", now, root.path, cancelled), std::nullopt);
  ASSERT_TRUE(cancelled.panel);
  EXPECT_EQ(cancelled.panel->title, "Save Lanternfly Diagnostics");
  EXPECT_EQ(cancelled.panel->message, "Save the diagnostics bundle to share with support.");
  EXPECT_EQ(cancelled.panel->suggestedName, "Lanternfly-Diagnostics-20261213-235959.txt");
  EXPECT_EQ(cancelled.panel->directory, root.path);
  EXPECT_TRUE(cancelled.revealed.empty());
  EXPECT_TRUE(cancelled.warnings.empty());

  RecordingUi saved;
  saved.answer = root.path / "report.txt";
  EXPECT_EQ(saveDiagnosticsReport("report\n", now, root.path, saved), root.path / "report.txt");
  std::ifstream in(root.path / "report.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "report\n");
  EXPECT_EQ(saved.revealed, std::vector<std::filesystem::path>{root.path / "report.txt"});

  RecordingUi failed;
  failed.answer = root.path / "missing-folder" / "report.txt";
  EXPECT_EQ(saveDiagnosticsReport("report\n", now, root.path, failed), std::nullopt);
  EXPECT_TRUE(failed.revealed.empty());
  ASSERT_EQ(failed.warnings.size(), 1u);
  EXPECT_EQ(failed.warnings[0].first, "Couldn't save diagnostics.");
  EXPECT_EQ(failed.warnings[0].second.rfind("Lanternfly tried to save the diagnostics bundle to:\n\n" +
                                                (root.path / "missing-folder" / "report.txt").string() +
                                                "\n\nbut couldn't: ",
                                            0),
            0u);
  EXPECT_NE(failed.warnings[0].second.find("or write to support@"), std::string::npos);
}
