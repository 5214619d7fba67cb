// The daemon-backed service under the installer, with a scripted service
// manager and kernel probe (no processes but the approval step's stand-in).

#include <thread>

#include "Lanternfly/Installer/DaemonExtensionService.h"
#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "Lanternfly/Installer/tests/InstallerTestSupport.h"
#include "Lanternfly/Installer/tests/ScriptedServiceManager.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"

namespace lanternfly::test {
namespace {

using C = Status::Case;
using namespace std::chrono_literals;

class DaemonServiceFixture : public InstallerFixture {
protected:
  void makeService(std::vector<std::string> approval = {}) {
    DaemonExtensionService::Options options;
    options.manager = std::make_unique<ScriptedServiceManager>(script);
    options.paths = {env.bin() / "lanternfly-camd", env.runtime(), env.config()};
    options.bundledVersionFile = dir / "camd-version";
    options.probeKernel = [this] {
      std::lock_guard lock(script.mutex);
      return script.kernel;
    };
    options.daemonVersion = [this]() -> std::optional<std::string> {
      if (!script.running || !script.answers) {
        return std::nullopt;
      }
      std::lock_guard lock(script.mutex);
      return script.version;
    };
    options.approvalCommand = std::move(approval);
    options.readyTimeout = 200ms;
    daemonService = std::make_unique<DaemonExtensionService>(executor, std::move(options));
    installer = ExtensionInstaller::create({*daemonService, executor, settings, {}, dir / "camd-version", {}});
  }
  // Runs main-thread work until `done` or 10 s pass.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      executor.runAll();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool pumpUntilStatus(C c) {
    return pumpUntil([&] { return installer->status().value == c; });
  }
  void setKernel(KernelSetup::State state) {
    std::lock_guard lock(script.mutex);
    script.kernel = {state, "scripted"};
  }
  ~DaemonServiceFixture() override {
    installer.reset();
    daemonService.reset();
  }

  TempEnvironment env;
  ManagerScript script;
  std::unique_ptr<DaemonExtensionService> daemonService;
};

TEST_F(DaemonServiceFixture, ActivationStartsReplacesOrCancelsByVersionText) {
  makeService();
  installer->activate();
  ASSERT_TRUE(pumpUntilStatus(C::awaitingActivation));
  EXPECT_EQ(script.starts, 1);

  // The same text runs already: the reinstall is cancelled (code 11).
  installer->activate();
  ASSERT_TRUE(pumpUntil([&] { return countLines("Reinstall cancelled (already current); waiting for FramePump to confirm running") == 1; }));
  EXPECT_EQ(installer->status().value, C::awaitingActivation);
  EXPECT_EQ(script.restarts, 0);

  // Another text runs: it is restarted once.
  {
    std::lock_guard lock(script.mutex);
    script.version = "11";
  }
  installer->activate();
  ASSERT_TRUE(pumpUntilStatus(C::awaitingActivation));
  EXPECT_EQ(script.restarts, 1);
  EXPECT_EQ(countLines("Replacing existing extension (v11) with new (v12)"), 1u);
}

TEST_F(DaemonServiceFixture, PropertiesAndRemovalFollowTheManager) {
  makeService();
  installer->checkForUpgrade();
  // Nothing installed: the first install runs and the gate opens at once.
  ASSERT_TRUE(pumpUntil([&] { return installer->bootstrapComplete(); }));
  ASSERT_TRUE(pumpUntilStatus(C::awaitingActivation));
  ASSERT_TRUE(pumpUntil([&] { return installer->osReportsEnabled(); }));

  std::vector<Result> results;
  installer->removeCamera(nullptr, [&](const Result& r) { results.push_back(r); });
  executor.advance(600ms);
  ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<Result>{Result::removed()});
  EXPECT_EQ(script.removals, 1);
  EXPECT_EQ(installer->status().value, C::idle);

  // Nothing left: a second removal is told "not found" and confirms.
  installer->removeCamera(nullptr, [&](const Result& r) { results.push_back(r); });
  executor.advance(600ms);
  ASSERT_TRUE(pumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1], Result::removed());
  EXPECT_EQ(script.removals, 1);
  EXPECT_EQ(countLines("Deactivation: extension reported not found; verifying"), 1u);
}

TEST_F(DaemonServiceFixture, DaemonThatNeverAnswersFailsWithTheReason) {
  script.answers = false;
  makeService();
  installer->activate();
  ASSERT_TRUE(pumpUntilStatus(C::failed));
  EXPECT_EQ(installer->status().failureText, "The camera daemon did not start: cannot open /dev/video9.");
  EXPECT_FALSE(ExtensionFailureTexts::remedy(installer->status().failureText).empty());
}

TEST_F(DaemonServiceFixture, SilentServiceManagerFailsThePoll) {
  makeService();
  installer->activate();
  ASSERT_TRUE(pumpUntilStatus(C::awaitingActivation));
  script.silent = true;
  executor.advance(3s);
  ASSERT_TRUE(pumpUntilStatus(C::failed));
  EXPECT_EQ(installer->status().failureText, ExtensionFailureTexts::serviceManagerSilent);
  EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST_F(DaemonServiceFixture, NoVideo4LinuxNeverAsksForApproval) {
  setKernel(KernelSetup::State::noVideo4Linux);
  makeService();
  installer->activate();
  ASSERT_TRUE(pumpUntilStatus(C::awaitingActivation));
  EXPECT_EQ(countLines("Extension activation needs user approval in the camera setup"), 0u);
}

// A step that did not load the module leaves the activation waiting for it,
// with the reason in words: the daemon runs, only the kernel side is missing.
TEST_F(DaemonServiceFixture, ApprovalStepOutcomes) {
  namespace texts = ExtensionFailureTexts;
  struct Row {
    int exitCode;
    const char* output;
    C status;
    std::string failure; // the approval's failure text, "" for none
  };
  const Row rows[] = {
      {0, "", C::awaitingActivation, ""},
      {4, "modprobe: ERROR: Key was rejected by service", C::awaitingActivation, ""},
      {126, "Error executing command as another user: Request dismissed", C::needsApproval,
       std::string(texts::authenticationDismissed)},
      {127, "Error executing command as another user: No authentication agent found.", C::needsApproval,
       std::string(texts::noAuthenticationAgent)},
      {127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.",
       C::needsApproval, std::string(texts::notAuthorized)},
      {3, "modprobe: FATAL: Module v4l2loopback not found", C::needsApproval, std::string(texts::moduleMissing)},
      {1, "cannot write /etc/modprobe.d/lanternfly.conf\n", C::needsApproval,
       "The camera setup failed: cannot write /etc/modprobe.d/lanternfly.conf"},
  };
  setKernel(KernelSetup::State::moduleNotLoaded);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exitCode);
    const auto helper = env.script("fake-pkexec", "printf '" + std::string(row.output) + "'\nexit " +
                                                      std::to_string(row.exitCode) + "\n");
    script.running = false;
    makeService({helper.string(), "load"});
    installer->activate();
    ASSERT_TRUE(pumpUntilStatus(C::needsApproval));
    installer->openExtensionSettings();
    if (row.failure.empty()) {
      ASSERT_TRUE(pumpUntilStatus(row.status));
    } else {
      ASSERT_TRUE(pumpUntil([&] { return !installer->approvalFailure().empty(); }));
      EXPECT_EQ(installer->status().value, row.status);
      EXPECT_EQ(installer->approvalFailure(), row.failure);
      EXPECT_EQ(texts::remedy(row.failure).empty(), row.exitCode == 1) << row.failure;
    }
    // The daemon is restarted to find the new device only after a setup that
    // loaded the module now.
    EXPECT_EQ(script.restarts, row.exitCode == 0 ? 1 : 0);
    script.restarts = 0;
  }
}

// The module loaded some other way (modprobe in a terminal, at boot): the
// activation waiting for approval finishes without the step and without a
// daemon restart (the daemon watches for the device itself); a sink bound
// meanwhile makes the camera count as running at once.
TEST_F(DaemonServiceFixture, AModuleLoadedOutsideLanternflySettlesTheWaitingActivation) {
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "sink bound" : "sink not bound");
    setKernel(KernelSetup::State::moduleNotLoaded);
    script.running = false;
    makeService();
    installer->activate();
    ASSERT_TRUE(pumpUntilStatus(C::needsApproval));
    if (bound) {
      installer->observedLiveSinkBinding();
      EXPECT_EQ(installer->status().value, C::needsApproval);
    }
    setKernel(KernelSetup::State::ready);
    installer->observedKernelSide({KernelSetup::State::ready, "/dev/video3"});
    ASSERT_TRUE(pumpUntilStatus(bound ? C::installed : C::awaitingActivation));
    EXPECT_EQ(script.restarts, 0);
  }
}

TEST_F(DaemonServiceFixture, CurrentDaemonStillAsksForTheKernelSide) {
  makeService();
  installer->activate();
  ASSERT_TRUE(pumpUntilStatus(C::awaitingActivation));
  setKernel(KernelSetup::State::deviceMissing);
  installer->activate(); // the same version runs: no restart, but approval
  ASSERT_TRUE(pumpUntilStatus(C::needsApproval));
  EXPECT_EQ(script.restarts, 0);
}

TEST_F(DaemonServiceFixture, MissingHelperFallsBackToHelp) {
  int help = 0;
  makeService({(env.bin() / "absent").string(), "load"});
  installer = ExtensionInstaller::create({*daemonService, executor, settings, {}, dir / "camd-version", [&] { ++help; }});
  installer->openExtensionSettings();
  EXPECT_EQ(help, 1);
}

} // namespace
} // namespace lanternfly::test
