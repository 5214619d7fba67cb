/*
 * Gives a benchmark a throwaway home to launch the application in and clears up afterwards. The
 * constructor builds the folders and settings under root_, environment() points the application's
 * variables at them, and the destructor deletes the tree. Daemons are found from the application's
 * captured output, so stopStartedDaemons needs that text.
 */
#include "bench/ProductHome.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

#include "Lanternfly/App/tests/ChildProcess.h"

extern char** environ;

namespace lanternfly::bench {

namespace fs = std::filesystem;

bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // environ ends with a null pointer, which stops the loop.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool dropped = false;
    // Matched as prefixes from the first character: "HOME=" drops HOME but keeps MYHOME, while
    // "XDG_" drops the whole family. Dropping them first keeps an inherited value from standing
    // beside the one in `extra`.
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_", "LANTERNFLY_CAMERA=",
                             "HOME=", "DBUS_SESSION_BUS_ADDRESS=", "MALLOC_ARENA_MAX="}) {
      dropped = dropped || entry.rfind(drop, 0) == 0;
    }
    if (!dropped) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProductHome::ProductHome(const std::string& settingsJson) {
  // mkdtemp overwrites the six X's in place, so it needs a writable string.
  std::string templ = (fs::temp_directory_path() / "lanternfly-product-XXXXXX").string();
  if (::mkdtemp(templ.data())) {
    root_ = templ;
  }
  for (const char* dir : {"config/Lanternfly", "data", "state", "cache", "runtime"}) {
    fs::create_directories(root_ / dir);
  }
  // The XDG rules want the runtime folder open to its owner alone; replace sets exactly that,
  // whatever the umask left.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // constructor returns. Further settings follow a comma: `"a": 1` is appended as `, "a": 1`.
  std::ofstream(root_ / "config" / "Lanternfly" / "settings.json")
      << R"({"LanternflyUpdateManifestURL": "https://127.0.0.1:9/manifest.json",)"
      << R"( "studio.quillmere.Lanternfly.analytics.ingestHost": "127.0.0.1:9")"
      << (settingsJson.empty() ? "" : ", " + settingsJson) << "}";
}

ProductHome::~ProductHome() {
  std::error_code ec;
  // With an error code a failed removal doesn't throw, which in a destructor would end the
  // program.
  fs::remove_all(root_, ec);
}

std::vector<std::string> ProductHome::environment(const std::string& display, const std::string& camera) const {
  return environmentWith(
      {"HOME=" + root_.string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
       "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
       "XDG_CACHE_HOME=" + (root_ / "cache").string(), "XDG_RUNTIME_DIR=" + runtimeDir().string(),
       "LANTERNFLY_CAMERA=" + camera, "DISPLAY=" + display,
       // The benches follow the application by its info lines, which the
       // terminal gets only when asked.
       "LANTERNFLY_LOG_LEVEL=info"});
}

std::string ProductHome::installBuildTree(const fs::path& prefix) const {
  testing::ChildProcess install({LF_CMAKE, "--install", LF_BUILD_DIR, "--prefix", prefix.string()},
                                environmentWith({}), /*captureStdout=*/true);
  if (install.wait(std::chrono::seconds(120)) != 0) {
    return "the build tree could not be installed: " + install.output();
  }
  return {};
}

void stopStartedDaemons(const std::string& output) {
  using Clock = std::chrono::steady_clock;
  // "Started /opt/lanternfly-camd (pid 4321)" yields 4321.
  static const std::regex started(R"(Started \S*lanternfly-camd \(pid (\d+)\))");
  for (std::sregex_iterator it(output.begin(), output.end(), started), end; it != end; ++it) {
    const pid_t pid = static_cast<pid_t>(std::stol((*it)[1].str()));
    std::error_code ec;
    // A pid may have ended or been reused since it was logged. An unreadable link gives an empty
    // path, so that pid is skipped too.
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string().find("lanternfly-camd") ==
        std::string::npos) {
      continue;
    }
    ::kill(pid, SIGTERM);
    // Signal 0 only tests that the pid exists. This `end` is a five-second deadline for each
    // daemon and hides the iterator of the same name.
    for (const auto end = Clock::now() + std::chrono::seconds(5); ::kill(pid, 0) == 0 && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
  }
}

} // namespace lanternfly::bench
