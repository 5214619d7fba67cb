// The built lanternfly-camd, activated, upgraded and removed through the
// service manager this machine has (a detached process where no systemd user
// manager answers, as on CI), in a private runtime and config home.

#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "Lanternfly/Installer/DaemonExtensionService.h"
#include "Lanternfly/Installer/SpawnServiceManager.h"
#include "Lanternfly/Installer/tests/InstallerTestSupport.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

#include <nlohmann/json.hpp>

namespace lanternfly::test {
namespace {

using C = Status::Case;
using namespace std::chrono_literals;

// Alive and not a zombie (the detached daemon's reaper may be slow or absent).
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

class RealDaemonFixture : public InstallerFixture {
protected:
  RealDaemonFixture() {
    daemonPath = env.bin() / "lanternfly-camd";
    versionFile = env.bin() / "camd-version";
    installDaemon(LF_CAMD_PATH, "1");
    paths = DaemonPaths::forExecutable(daemonPath);
  }
  ~RealDaemonFixture() override {
    installer.reset();
    daemonService.reset();
    // Whatever a failed test left running is stopped by its pid, bounded.
    for (pid_t pid : started) {
      if (::kill(pid, SIGTERM) == 0) {
        for (int i = 0; i < 100 && alive(pid); ++i) {
          std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
      }
    }
  }
  // Puts a build of the daemon where the application's copy lives, the way a
  // package upgrade does: a new file renamed over the old one.
  void installDaemon(const std::filesystem::path& build, const std::string& version) {
    const auto temporary = env.bin() / ".lanternfly-camd.new";
    std::filesystem::copy_file(build, temporary, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temporary, daemonPath);
    std::ofstream(versionFile) << version << "\n";
  }
  void launch() {
    installer.reset();
    daemonService.reset();
    DaemonExtensionService::Options options;
    options.manager = makeServiceManager(paths);
    options.paths = paths;
    options.bundledVersionFile = versionFile;
    options.probeKernel = [] { return KernelSetup{KernelSetup::State::noVideo4Linux, "test"}; };
    options.readyTimeout = 60s; // a sanitizer build on a loaded machine starts slowly
    daemonService = std::make_unique<DaemonExtensionService>(executor, std::move(options));
    installer = ExtensionInstaller::create({*daemonService, executor, settings, {}, versionFile, {}});
  }
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      executor.runAll();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::optional<pid_t> daemonPid() {
    auto pid = runningDaemonPid(paths.runtimeDirectory);
    if (pid) {
      started.insert(*pid);
    }
    return pid;
  }
  std::string daemonVersion() {
    auto text = ControlClient::request(paths.runtimeDirectory / WireProtocol::controlSocketName, "STATUS", 2000);
    return nlohmann::json::parse(text).at("version").get<std::string>();
  }

  TempEnvironment env;
  std::filesystem::path daemonPath;
  std::filesystem::path versionFile;
  DaemonPaths paths;
  std::unique_ptr<DaemonExtensionService> daemonService;
  std::set<pid_t> started;
};

TEST_F(RealDaemonFixture, ActivatesUpgradesAndRemovesTheDaemon) {
  // First launch: nothing installed, so the check installs without gating.
  launch();
  installer->checkForUpgrade();
  ASSERT_TRUE(pumpUntil([&] { return installer->status().is(C::awaitingActivation) || installer->status().is(C::failed); }));
  ASSERT_EQ(installer->status().value, C::awaitingActivation) << installer->status().failureText;
  EXPECT_EQ(gateReason(), "first install, no race");
  const auto first = daemonPid();
  ASSERT_TRUE(first);
  EXPECT_EQ(daemonVersion(), "1");

  // The same version again: cancelled, nothing restarts.
  installer->activate();
  ASSERT_TRUE(pumpUntil([&] { return countLines("Reinstall cancelled (already current); waiting for FramePump to confirm running") == 1; }));
  EXPECT_EQ(daemonPid(), first);

  // A package upgrade replaces the daemon on disk; the next launch restarts it
  // once, and the gate waits for that.
  installDaemon(LF_CAMD_NEXT_PATH, "1000002");
  launch();
  installer->checkForUpgrade();
  ASSERT_TRUE(pumpUntil([&] { return installer->bootstrapComplete(); }));
  EXPECT_EQ(gateReason(), "auto-upgrade activation finished");
  EXPECT_EQ(countLines("Auto-upgrade: 1 -> 1000002; gating FramePump until swap completes"), 1u);
  const auto second = daemonPid();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(alive(*first));
  EXPECT_EQ(daemonVersion(), "1000002");
  EXPECT_EQ(countLines("Replacing existing extension (v1) with new (v1000002)"), 1u);

  // Removal: nothing is left running or set to start.
  std::vector<Result> results;
  installer->removeCamera(nullptr, [&](const Result& r) { results.push_back(r); });
  executor.advance(600ms);
  ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<Result>{Result::removed()});
  EXPECT_FALSE(runningDaemonPid(paths.runtimeDirectory));
  EXPECT_FALSE(alive(*second));
  EXPECT_FALSE(std::filesystem::exists(env.config() / "autostart" / "lanternfly-camd.desktop"));
  EXPECT_FALSE(std::filesystem::exists(env.config() / "systemd" / "user" / "lanternfly-camd.service"));
}

TEST_F(RealDaemonFixture, DaemonThatExitsAtOnceSaysWhy) {
  std::filesystem::remove(daemonPath);
  env.script("lanternfly-camd", "echo 'lanternfly-camd: cannot create the runtime directory' >&2\nexit 1\n");
  launch();
  installer->activate();
  ASSERT_TRUE(pumpUntil([&] { return installer->status().is(C::failed); }));
  EXPECT_EQ(installer->status().failureText,
            "The camera daemon did not start: lanternfly-camd: cannot create the runtime directory.");
}

TEST_F(RealDaemonFixture, NeverSignalsAPidThatIsNotOurDaemon) {
  launch();
  installer->activate();
  ASSERT_TRUE(pumpUntil([&] { return installer->status().is(C::awaitingActivation); }));
  const auto pid = daemonPid();
  ASSERT_TRUE(pid);
  // The same program at another path is not the application's copy.
  DaemonPaths other = paths;
  other.executable = env.root() / "elsewhere" / "lanternfly-camd";
  EXPECT_THROW(stopRunningDaemon(other), ServiceManagerError);
  EXPECT_TRUE(alive(*pid));
  // A lock file naming a process that is not the daemon counts as nothing.
  const auto lockFile = env.runtime() / WireProtocol::lockFileName;
  ::kill(*pid, SIGTERM);
  ASSERT_TRUE(pumpUntil([&] { return !alive(*pid); }));
  std::ofstream(lockFile, std::ios::trunc) << ::getpid() << "\n";
  EXPECT_FALSE(runningDaemonPid(env.runtime()));
  EXPECT_NO_THROW(stopRunningDaemon(paths));
}

} // namespace
} // namespace lanternfly::test
