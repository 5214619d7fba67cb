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
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Lanternfly/App/tests/ChildProcess.h"
#include "bench/ProductHome.h"
#include "bench/ResidentMemory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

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

void BM_AppResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    if (!onPath("Xvfb")) {
      state.SkipWithError("Xvfb is not installed (scripts/deps/app.txt)");
      return;
    }
    ProductHome home;
    const fs::path prefix = home.root() / ".local";
    if (const std::string failed = home.installBuildTree(prefix); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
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
        TapReader tap(home.runtimeDir() / "lanternfly" / "source.sock", 5000);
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
