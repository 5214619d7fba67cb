/*
 * Runs the setup sheet's model over a real installer and a real camera route monitor, while the
 * service side, the kernel and the daemon's status answers are scripted. A scripted status is
 * picked up by the monitor on its own queue, comes back through the main executor, and reaches the
 * sheet through ExtensionInstallerSetup. Tests therefore change the scripted state first, then
 * trigger a look, then run the executor until the result arrives. Text read by the monitor's looks
 * is guarded by a mutex. Both fixtures take the layers down from the sheet towards the installer
 * and monitor, since upper layers refer to lower ones.
 */
#include "Lanternfly/Onboarding/ExtensionInstallerSetup.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Lanternfly/Installer/DaemonExtensionService.h"
#include "Lanternfly/Installer/ExtensionInstallerStack.h"
#include "Lanternfly/Installer/tests/InstallerTestSupport.h"
#include "Lanternfly/Installer/tests/ScriptedServiceManager.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"
#include "Lanternfly/Onboarding/tests/SetupFakes.h"

using namespace std::chrono_literals;

namespace lanternfly::test {

namespace {

struct SheetOverInstaller : InstallerFixture {
  testing::SheetFixture sheet{platform::CameraAuthorization::authorized};
  std::mutex statusMutex;
  std::string daemonStatus = R"({"publishers":[{"name":"v4l2loopback","enabled":true,"detail":"/dev/video3"}]})";
  std::shared_ptr<CameraRouteMonitor> routes;
  std::unique_ptr<ExtensionInstallerSetup> setup;
  std::unique_ptr<SetupSheetModel> model;
  int changes = 0;
  std::vector<platform::Subscription> subscriptions;

  // The installer must exist before the setup is made over it, and the routes are settled before
  // the sheet is built, so the sheet starts from a finished look. Observing comes last, which
  // keeps construction out of `changes`.
  void build() {
    make();
    CameraRouteMonitor::Looks looks;
    // Called from the monitor's queue while a test may be replacing the text, so the copy is made
    // under the lock.
    looks.askStatus = [this] {
      std::lock_guard hold(statusMutex);
      return daemonStatus;
    };
    looks.probeKernel = [] { return KernelSetup{KernelSetup::State::ready, "/dev/video3"}; };
    routes = CameraRouteMonitor::start(executor, looks);
    settleRoutes();
    setup = std::make_unique<ExtensionInstallerSetup>(*installer, routes);
    model = std::make_unique<SetupSheetModel>(*setup, *sheet.camera, sheet.screen, *sheet.probe, [] {}, [] {});
    subscriptions = model->observe([this] { ++changes; });
  }
  // Only replaces the text; the sheet learns of it after the next look, which settleRoutes() asks
  // for.
  void setDaemonStatus(std::string text) {
    std::lock_guard hold(statusMutex);
    daemonStatus = std::move(text);
  }
  // Lets the monitor's look (on its own queue) come back to the main executor.
  void settleRoutes() {
    // Waits for the state to differ from this one. A look that changes nothing uses up all 2000
    // rounds, at least 2 s, and returns without failing, so call this after a change that the
    // routes will show.
    const CameraRouteState before = routes->state();
    routes->refresh();
    for (int i = 0; i < 2000 && routes->state() == before; ++i) {
      executor.runAll();
      std::this_thread::sleep_for(1ms);
    }
  }
  ~SheetOverInstaller() override {
    subscriptions.clear();
    model.reset();
    setup.reset();
    routes.reset();
  }
};

// The first run on a kernel that can load the camera module but has not: the
// daemon-backed service over a scripted service manager, the route monitor
// fed the daemon's STATUS answers, and one kernel probe for both.
struct FirstRunOverTheDaemon : InstallerFixture {
  TempEnvironment env;
  ManagerScript script;
  std::unique_ptr<DaemonExtensionService> daemonService;
  testing::SheetFixture sheet{platform::CameraAuthorization::authorized};
  std::mutex statusMutex;
  std::string daemonStatus;
  std::shared_ptr<CameraRouteMonitor> routes;
  platform::Subscription kernelSide;
  std::unique_ptr<ExtensionInstallerSetup> setup;
  std::unique_ptr<SetupSheetModel> model;

  // Call setWorld() first, since the looks read the scripted state as soon as they run. The order
  // inside matters too: the installer is created over the service, and both the kernel
  // subscription and the setup need the installer.
  void build() {
    DaemonExtensionService::Options options;
    options.manager = std::make_unique<ScriptedServiceManager>(script);
    options.paths = {env.bin() / "lanternfly-camd", env.runtime(), env.config()};
    options.bundledVersionFile = dir / "camd-version";
    options.probeKernel = [this] { return kernel(); };
    // A daemon that is not running has no version to report, which is how the installer's service
    // can tell a stopped helper from an outdated one.
    options.daemonVersion = [this]() -> std::optional<std::string> {
      if (!script.running) {
        return std::nullopt;
      }
      std::lock_guard lock(script.mutex);
      return script.version;
    };
    daemonService = std::make_unique<DaemonExtensionService>(executor, std::move(options));
    installer = ExtensionInstaller::create({*daemonService, executor, settings, {}, dir / "camd-version", {}});
    CameraRouteMonitor::Looks looks;
    looks.askStatus = [this] {
      std::lock_guard hold(statusMutex);
      return daemonStatus;
    };
    looks.probeKernel = [this] { return kernel(); };
    routes = CameraRouteMonitor::start(executor, looks);
    // Links the monitor to the installer, so a module loaded by someone else can move the
    // installer on without a button press.
    kernelSide = ExtensionInstallerStack::followKernelSide(*routes, installer);
    setup = std::make_unique<ExtensionInstallerSetup>(*installer, routes);
    sheet.screen.deferred = true; // the optional step answered
    model = std::make_unique<SetupSheetModel>(*setup, *sheet.camera, sheet.screen, *sheet.probe, [] {}, [] {});
  }
  KernelSetup kernel() {
    std::lock_guard lock(script.mutex);
    return script.kernel;
  }
  // The two locks are taken one after the other, not nested, so a look may briefly pair the new
  // kernel state with the old daemon text. With device true and pipeWire false, the text lists
  // v4l2loopback enabled at /dev/video3 and pipewire disabled with its reason.
  void setWorld(KernelSetup::State state, bool device, bool pipeWire) {
    {
      std::lock_guard lock(script.mutex);
      script.kernel = {state, "scripted"};
    }
    std::lock_guard hold(statusMutex);
    daemonStatus = std::string(R"({"publishers":[{"name":"v4l2loopback","enabled":)") +
                   (device ? R"(true,"detail":"/dev/video3"})" : R"(false,"reason":"v4l2loopback is not loaded"})") +
                   R"(,{"name":"pipewire","enabled":)" +
                   (pipeWire ? R"(true,"detail":"node lanternfly"})" : R"(false,"reason":"PipeWire is not running"})") +
                   "]}";
  }
  // Runs main-thread work (the service's and the monitor's answers) until
  // `done`, without moving the clock; false after 10 s of real time.
  bool settle(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      executor.runAll();
      std::this_thread::sleep_for(2ms);
    }
    // Asked once more, because the last round of work may be the one that fulfils it.
    return done();
  }
  // The installer belongs to the base class and would by default outlive daemonService, which it
  // was created over; hence the explicit order. The kernel subscription is cancelled before the
  // installer it feeds is released.
  ~FirstRunOverTheDaemon() override {
    model.reset();
    setup.reset();
    kernelSide.cancel();
    installer.reset();
    daemonService.reset();
    routes.reset();
  }
};

} // namespace

// The module loaded outside Lanternfly (modprobe, the package, at boot) while
// step 3 waits for approval: within one look of the route monitor step 3 is
// done and the sheet says "You did it", with and without PipeWire.
TEST_F(FirstRunOverTheDaemon, AModuleLoadedWhileApprovalWaitsFinishesTheSetupWithinOneLook) {
  for (const bool pipeWire : {false, true}) {
    SCOPED_TRACE(pipeWire ? "with PipeWire" : "without PipeWire");
    // The script outlives each pass of the loop, so the second pass must first undo the running,
    // installed helper that the first one left behind.
    script.running = false;
    script.installed = false;
    setWorld(KernelSetup::State::moduleNotLoaded, false, pipeWire);
    build();
    installer->checkForUpgrade(); // nothing installed: the first install
    ASSERT_TRUE(settle([&] { return installer->status().is(Status::Case::needsApproval); }));
    ASSERT_TRUE(settle([&] { return routes->state().known; }));
    // Step 2 is done, without "Updating": the helper runs; step 3 asks.
    EXPECT_EQ(model->extensionStep().state, SetupStepState::done);
    EXPECT_FALSE(model->extensionStep().detail.has_value());
    EXPECT_FALSE(installer->isAutoUpgrading());
    EXPECT_EQ(model->approvalStep().title, "One last approval");
    EXPECT_EQ(model->approvalStep().actions.at(0).label, "Load Camera Module");
    installer->observedLiveSinkBinding(); // the frame pump reached the running daemon
    // A live binding alone does not complete the setup while the kernel still reports the module
    // as not loaded.
    EXPECT_EQ(installer->status().value, Status::Case::needsApproval);
    EXPECT_FALSE(model->isSetupComplete());

    setWorld(KernelSetup::State::ready, true, pipeWire);
    // Moves the clock by exactly one interval. settle() never moves it, so whatever finishes below
    // was caused by that single look.
    executor.advance(CameraRouteMonitor::interval);
    ASSERT_TRUE(settle([&] { return model->isSetupComplete(); }))
        << "status " << static_cast<int>(installer->status().value);
    EXPECT_EQ(installer->status().value, Status::Case::installed);
    EXPECT_EQ(model->approvalStep().state, SetupStepState::done);
    EXPECT_TRUE(routes->state().routes.device.on);
    EXPECT_EQ(routes->state().routes.pipeWire.on, pipeWire);
    // The helper that was already running is kept: picking up the module needs no restart.
    EXPECT_EQ(script.restarts, 0);

    // The destructor's order again, needed here because the next build() would otherwise replace
    // daemonService while the old installer still refers to it.
    model.reset();
    setup.reset();
    kernelSide.cancel();
    installer.reset();
    daemonService.reset();
    routes.reset();
  }
}

TEST_F(SheetOverInstaller, TheSheetFollowsTheRealInstallerFromInstallToRestart) {
  build();
  EXPECT_EQ(model->extensionStep().actions.at(0).label, "Install");
  model->extensionStep().actions[0].action();
  EXPECT_EQ(setup->status(), ExtensionStatus::of(ExtensionStatus::Kind::requesting));
  EXPECT_EQ(model->extensionStep().state, SetupStepState::working);
  EXPECT_GT(changes, 0);

  service.approve(lastActivation());
  EXPECT_EQ(model->approvalStep().title, "One last approval");
  model->approvalStep().actions.at(0).action();
  EXPECT_EQ(service.approvalSteps, 1) << "the button runs the installer's approval";

  service.finish(lastActivation());
  service.found(lastProperties(), {{"12", true}});
  // Taken after the service's answers, so the increase checked below can come only from the 5 s
  // that pass, not from the activation finishing.
  int before = changes;
  executor.advance(5s);
  EXPECT_GT(changes, before) << "the grace's end reaches the sheet";
  EXPECT_EQ(model->approvalStep().title, "Almost there, just a restart");

  // Here the binding does complete step 3: the activation has finished and the routes already show
  // the device on, unlike the first-run test, where approval was still open.
  installer->observedLiveSinkBinding();
  EXPECT_EQ(model->approvalStep().state, SetupStepState::done);
  EXPECT_FALSE(SetupSheetModel::shouldPresent(true, *setup, *sheet.camera, *sheet.probe));

  // The device goes away (the module unloaded): the sheet hears it from the
  // routes alone, and step 3 is no longer done.
  before = changes;
  setDaemonStatus(R"({"publishers":[{"name":"v4l2loopback","enabled":false,"reason":"the device is gone"}]})");
  settleRoutes();
  EXPECT_GT(changes, before);
  EXPECT_EQ(model->approvalStep().state, SetupStepState::pending);
  EXPECT_EQ(model->approvalStep().title, "The camera device is off");
}

TEST_F(SheetOverInstaller, AFailureShowsItsTextAndTryAgain) {
  build();
  reach(Status::Case::failed);
  ExtensionStatus status = setup->status();
  EXPECT_EQ(status.kind, ExtensionStatus::Kind::failed);
  // The text is compared from installer to setup and then from setup to sheet, so a message lost
  // or reworded at either hand-over is caught.
  EXPECT_EQ(status.message, installer->status().failureText);
  SetupStep step = model->extensionStep();
  EXPECT_EQ(step.actions.at(0).label, "Try Again");
  // Asserted because the next line dereferences the optional detail.
  ASSERT_TRUE(step.detail);
  EXPECT_EQ(plainString(*step.detail), status.message);
}

} // namespace lanternfly::test
