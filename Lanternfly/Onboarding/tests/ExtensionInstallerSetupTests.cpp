#include "Lanternfly/Onboarding/ExtensionInstallerSetup.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Lanternfly/Installer/tests/InstallerTestSupport.h"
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

  void build() {
    make();
    CameraRouteMonitor::Looks looks;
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
  void setDaemonStatus(std::string text) {
    std::lock_guard hold(statusMutex);
    daemonStatus = std::move(text);
  }
  // Lets the monitor's look (on its own queue) come back to the main executor.
  void settleRoutes() {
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

} // namespace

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
  int before = changes;
  executor.advance(5s);
  EXPECT_GT(changes, before) << "the grace's end reaches the sheet";
  EXPECT_EQ(model->approvalStep().title, "Almost there, just a restart");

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
  EXPECT_EQ(status.message, installer->status().failureText);
  SetupStep step = model->extensionStep();
  EXPECT_EQ(step.actions.at(0).label, "Try Again");
  ASSERT_TRUE(step.detail);
  EXPECT_EQ(plainString(*step.detail), status.message);
}

} // namespace lanternfly::test
