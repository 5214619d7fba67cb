// The running application's memory as a new user first sees it: this build
// installed into a temporary home's ~/.local, started under an Xvfb of its
// own with the synthetic camera and private XDG directories, the welcome
// deck live in the first-run layout and hand tracking running. Once hand
// tracking has its first frame and a tap reader has read the virtual
// camera for `settleSeconds` (longer than the application's interval for
// handing freed pages back), the application's /proc/<pid>/status and smaps
// are read (see ResidentMemory.h for what each figure counts).
// Counters (MB):
//   app_anon         private memory: heaps, stacks, driver buffers
//                    (goal <= 160)
//   app_anon_in_libs of app_anon, libraries' relocated data (Mesa's LLVM
//                    alone about 8 MB)
//   app_rss, app_file_other, app_shmem_rss
//   tap_frames       frames the reader got while the figures settled
// Skips with the reason when Xvfb is missing or the build cannot be
// installed (the whole build tree is installed: build every target first).

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Lanternfly/App/tests/ChildProcess.h"
#include "bench/ResidentMemory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

extern char** environ;

namespace lanternfly::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int settleSeconds = 40;

// The app's log (stderr and stdout) is read for its start-up lines.
struct Child : lanternfly::testing::ChildProcess {
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
      : ChildProcess(argv, env, /*captureStdout=*/true) {}
};

bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// This process's environment without the display, home, XDG and session-bus
// variables, plus `extra`.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool dropped = false;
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

// A temporary home with the XDG folders, removed with everything the
// application left in it.
class TempHome {
public:
  TempHome() {
    std::string templ = (fs::temp_directory_path() / "lanternfly-app-memory-XXXXXX").string();
    if (::mkdtemp(templ.data())) {
      root_ = templ;
    }
    for (const char* dir : {"config/Lanternfly", "data", "state", "cache", "runtime"}) {
      fs::create_directories(root_ / dir);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The update check and analytics stay on this machine: loopback
    // addresses where nothing listens.
    std::ofstream(root_ / "config" / "Lanternfly" / "settings.json")
        << R"({"LanternflyUpdateManifestURL": "https://127.0.0.1:9/manifest.json",)"
        << R"( "studio.quillmere.Lanternfly.analytics.ingestHost": "127.0.0.1:9"})";
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  std::vector<std::string> environment(const std::string& display) const {
    return environmentWith(
        {"HOME=" + root_.string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
         "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
         "XDG_CACHE_HOME=" + (root_ / "cache").string(), "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
         "LANTERNFLY_CAMERA=synthetic", "DISPLAY=" + display,
         // The bench follows the application by its info lines, which the
         // terminal gets only when asked.
         "LANTERNFLY_LOG_LEVEL=info"});
  }

private:
  fs::path root_;
};


// Stops the camera daemons the application says it started, by pid, and
// only a process that still runs the daemon.
void stopStartedDaemons(const std::string& output) {
  static const std::regex started(R"(Started \S*lanternfly-camd \(pid (\d+)\))");
  for (std::sregex_iterator it(output.begin(), output.end(), started), end; it != end; ++it) {
    const pid_t pid = static_cast<pid_t>(std::stol((*it)[1].str()));
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string().find("lanternfly-camd") ==
        std::string::npos) {
      continue;
    }
    ::kill(pid, SIGTERM);
    for (const auto end = Clock::now() + std::chrono::seconds(5);
         ::kill(pid, 0) == 0 && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
  }
}

void BM_AppResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    if (!onPath("Xvfb")) {
      state.SkipWithError("Xvfb is not installed (scripts/deps/app.txt)");
      return;
    }
    TempHome home;
    const fs::path prefix = home.root() / ".local";
    {
      Child install({LF_CMAKE, "--install", LF_BUILD_DIR, "--prefix", prefix.string()}, environmentWith({}));
      if (install.wait(std::chrono::seconds(120)) != 0) {
        state.SkipWithError(("the build tree could not be installed: " + install.output()).c_str());
        return;
      }
    }
    std::unique_ptr<lanternfly::testing::ChildProcess> xvfb;
    const std::string display = lanternfly::testing::startXvfb(xvfb, environmentWith({}));
    if (display.empty()) {
      state.SkipWithError("Xvfb did not report a display");
      return;
    }
    std::string error;
    std::optional<Child> app;
    app.emplace(std::vector<std::string>{(prefix / "bin" / "lanternfly").string()},
                home.environment(display));
    // Start-up compiles shaders and loads the models, slowly on a busy
    // machine; hand tracking's first frame comes last.
    if (!app->waitForText("VisionDownsampler ready", std::chrono::seconds(180))) {
      error = "hand tracking never had a frame within 3 minutes";
    }
    int frames = 0;
    ResidentMemory memory;
    if (error.empty()) {
      try {
        TapReader tap(home.root() / "runtime" / "lanternfly" / "source.sock", 5000);
        for (const auto end = Clock::now() + std::chrono::seconds(settleSeconds); Clock::now() < end;) {
          frames += tap.readFrame(200, [](const TapReader::Frame&) {});
        }
      } catch (const std::exception& e) {
        error = std::string("tap: ") + e.what();
      }
      memory = ResidentMemory::of(app->pid());
    }
    ::kill(app->pid(), SIGTERM);
    app->wait(std::chrono::seconds(15));
    const std::string output = app->output();
    app.reset();
    stopStartedDaemons(output);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["app_anon"] = megabytes(memory.anon);
    state.counters["app_anon_in_libs"] = megabytes(memory.anonLibrary);
    state.counters["app_rss"] = megabytes(memory.rss);
    state.counters["app_file_other"] = megabytes(memory.fileOther);
    state.counters["app_shmem_rss"] = megabytes(memory.shmem);
    state.counters["tap_frames"] = frames;
  }
}
BENCHMARK(BM_AppResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace lanternfly::bench
