// Resident memory of the whole frame path at 1080p30: the frame pump (its own
// queue and GL context, the synthetic camera, the welcome deck's first PDF
// page as the slide) in this process, the real lanternfly-camd as its own
// process, and a tap reader streaming as a call application does. After the
// path has run for a few seconds, both processes' /proc/<pid>/status and
// smaps are read (see ResidentMemory.h for what each figure counts).
// Counters (MB):
//   app_anon, app_file_other, app_shmem_rss   this process
//   app_anon_in_libs  of app_anon, the relocated data of shared libraries
//                     (Mesa's LLVM alone about 8 MB)
//   daemon_anon, daemon_file_other, daemon_shmem_rss
//   shmem_once       every shared-memory file (frame slots) once over both
//   beyond_libs      app and daemon anon + other file pages + shmem_once
//                    (goal <= 150)
//   app_anon_idle    this process's anon before the pump existed (what the
//                    benchmark executable and its libraries hold by themselves)
// The measurement runs in a fresh process of this executable: resident
// memory counts all a process holds, and benchmarks run before this one in
// the same process would otherwise be counted as the frame path's. That
// process caps the allocator's arenas as the application does.

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"
#include "Lanternfly/FramePump/FramePump.h"
#include "bench/ResidentMemory.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/process/AllocatorTuning.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "shared/Slides/PDFSlideSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/DaemonProcess.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/TempRuntimeDir.h"

namespace lanternfly::bench {
namespace {

namespace wire = WireProtocol;

// The first page of the welcome deck as the application's slide deck asks for
// it, or nothing.
platform::ImageRef welcomeDeckFirstPage() {
  platform::ManualExecutor completions;
  auto source = PDFSlideSource::open(LF_WELCOME_DECK, completions);
  if (!source) {
    return nullptr;
  }
  platform::ImageRef page;
  bool done = false;
  source->texture(0, {2048, 2048}, [&](platform::ImageRef image) {
    page = std::move(image);
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    completions.runAll();
  }
  return page;
}

using Counters = std::map<std::string, double>;

// The frame path's memory, measured in this process; an error text instead
// when it could not be.
std::string measureFramePath(Counters& counters) {
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  const ResidentMemory idle = ResidentMemory::ofSelf();
  test::TempRuntimeDir runtime;
  test::DaemonProcess daemon(runtime.root() / "camd.log");
  const std::filesystem::path camera = runtime.camera();
  if (!daemon.waitReady(camera)) {
    return "lanternfly-camd did not start (see its log in the runtime directory)";
  }
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread reader([&] {
    TapReader tap(camera / wire::tapSocketName);
    while (!stop.load()) {
      frames += tap.readFrame(100, [](const TapReader::Frame&) {});
    }
  });
  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  FramePump::Environment env;
  env.appearanceDriver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3);
  env.compositePreview = std::make_shared<CompositePreview>();
  env.main = &main;
  env.cameraBackend = std::make_shared<platform::SyntheticCameraBackend>();
  env.virtualCamera = std::make_shared<DaemonVirtualCameraSystem>(camera);
  env.settings = &settings;
  auto pump = FramePump::create(std::move(env));
  std::string error;
  platform::ImageRef slide = welcomeDeckFirstPage();
  if (!slide) {
    error = "the welcome deck could not be read";
  } else {
    pump->setSlideTexture(slide, false);
    slide.reset();
  }
  pump->start();
  // Up to 60 s for the first frame at the tap (the GL context and shaders
  // come first, slowly on a busy machine), then five seconds of frames:
  // pools, caches and the driver reach their size.
  auto runFor = [&](std::chrono::seconds limit, auto done) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      main.runAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  runFor(std::chrono::seconds(60), [&] { return frames.load() > 0; });
  runFor(std::chrono::seconds(5), [] { return false; });
  const ResidentMemory app = ResidentMemory::ofSelf();
  const ResidentMemory camd = ResidentMemory::of(daemon.pid());
  if (frames.load() == 0 || !pump->isSinkBound()) {
    error = "no frame reached the tap within a minute";
  }
  pump->stop();
  stop = true;
  reader.join();
  pump.reset();

  uint64_t shmemOnce = beyondSharedLibraries({app, camd}) - (app.anon + app.fileOther + camd.anon + camd.fileOther);
  counters["app_anon"] = megabytes(app.anon);
  counters["app_anon_idle"] = megabytes(idle.anon);
  counters["app_anon_in_libs"] = megabytes(app.anonLibrary);
  counters["app_file_other"] = megabytes(app.fileOther);
  counters["app_file_libs"] = megabytes(app.fileLibrary);
  counters["app_shmem_rss"] = megabytes(app.shmem);
  counters["daemon_anon"] = megabytes(camd.anon);
  counters["daemon_file_other"] = megabytes(camd.fileOther);
  counters["daemon_shmem_rss"] = megabytes(camd.shmem);
  counters["shmem_once"] = megabytes(shmemOnce);
  counters["beyond_libs"] = megabytes(beyondSharedLibraries({app, camd}));
  counters["tap_frames"] = frames.load();
  return error;
}

// Set in the fresh process: where it writes its counters ("name value" lines,
// or "error <text>").
constexpr const char* childOutputVariable = "LF_FRAME_PATH_MEMORY_OUT";

// Runs this benchmark alone in a fresh process of this executable.
std::string measureInFreshProcess(Counters& counters) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return "cannot find this executable: " + ec.message();
  }
  test::TempRuntimeDir scratch;
  const std::filesystem::path out = scratch.root() / "counters";
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    environment.emplace_back(*e);
  }
  environment.push_back(std::string(childOutputVariable) + "=" + out.string());
  std::vector<char*> envp;
  for (std::string& e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string program = self.string();
  std::string filter = "--benchmark_filter=^BM_FramePathResidentMemory";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return "cannot start a fresh process: " + std::string(std::strerror(spawned));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(out);
  std::string name;
  while (in >> name) {
    if (name == "error") {
      std::string text;
      std::getline(in >> std::ws, text);
      return text;
    }
    double value = 0;
    in >> value;
    counters[name] = value;
  }
  if (counters.empty()) {
    return "the fresh process measured nothing (exit status " + std::to_string(status) + ")";
  }
  return {};
}

void BM_FramePathResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    Counters counters;
    if (const char* out = std::getenv(childOutputVariable)) {
      platform::limitAllocatorArenas();
      platform::fixMmapThreshold();
      const std::string error = measureFramePath(counters);
      std::ofstream file(out);
      for (const auto& [name, value] : counters) {
        file << name << ' ' << value << '\n';
      }
      if (!error.empty()) {
        file << "error " << error << '\n';
      }
      continue;
    }
    if (std::string error = measureInFreshProcess(counters); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (const auto& [name, value] : counters) {
      state.counters[name] = value;
    }
  }
}
BENCHMARK(BM_FramePathResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace lanternfly::bench
