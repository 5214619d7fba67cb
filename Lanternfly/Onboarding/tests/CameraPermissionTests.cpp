/*
 * Drives a camera permission tracker through a fake backend and a hand-moved clock, so a status
 * change is seen only when a test advances the timer, posts an activation or delivers a prompt
 * answer. Tests first set the backend's status, then run the main executor, then compare the
 * tracker's current status, its grant hook and its log lines. The hook and the request callback
 * are separate paths: a grant noticed by a poll fires the hook, while one delivered by the prompt
 * goes to the callback. The last test leaves the tracker aside and starts real shell scripts in a
 * temporary directory, waiting in real time for their output.
 */
#include "Lanternfly/Onboarding/CameraPermission.h"

#include <chrono>
#include <thread>

#include "Lanternfly/Onboarding/DesktopSettingsOpener.h"

#include <gtest/gtest.h>

#include "Lanternfly/Onboarding/tests/OnboardingTestSupport.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using platform::ApplicationEvent;
using platform::CameraAuthorization;

namespace {

struct CountingOpener final : CameraAccessSettingsOpener {
  int opened = 0;
  void openCameraAccessSettings() override { ++opened; }
};

// Members are destroyed in reverse order, so the tracker goes before the backend, executor, opener
// and lifecycle it was built on. Keep it declared after them.
struct Fixture {
  FakeCameraBackend backend;
  platform::ManualExecutor main;
  CountingOpener opener;
  platform::ApplicationLifecycle lifecycle;
  std::unique_ptr<CameraPermission> tracker;
  int hookFired = 0;

  // The status is set before the tracker is built, so a test's initial value is the tracker's
  // starting point and not a change it has to notice.
  explicit Fixture(CameraAuthorization initial) {
    backend.status = initial;
    tracker = std::make_unique<CameraPermission>(backend, main, opener, lifecycle);
  }
  // The hook captures this fixture's address, so a Fixture must stay where it was created.
  void monitorWithHook() {
    tracker->startMonitoring();
    tracker->setOnAuthorizationGranted([this] { ++hookFired; });
  }
  void poll() { main.advanceSeconds(1.0); }
};

// Counts matching lines, not occurrences: a line holding the text twice adds one.
size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

} // namespace

TEST(CameraPermission, HookFiresOnceOverGrantLossAndGrantAgain) {
  LogWatch log("CameraPermission");
  Fixture f(CameraAuthorization::denied);
  f.monitorWithHook();
  // The clock now stands at 0.99 s with the timer still waiting, so the three polls below end at
  // 1.99, 2.99 and 3.99 s.
  f.main.advanceSeconds(0.99);
  EXPECT_EQ(f.main.pendingTimers(), 1u);

  f.backend.status = CameraAuthorization::authorized;
  f.poll();
  EXPECT_EQ(f.tracker->current(), CameraAuthorization::authorized);
  EXPECT_EQ(f.hookFired, 1);

  f.backend.status = CameraAuthorization::denied;
  f.poll();
  f.backend.status = CameraAuthorization::authorized;
  f.poll();
  EXPECT_EQ(f.hookFired, 1) << "the hook is spent";

  auto lines = log.lines();
  // The statuses seen run denied, authorized, denied, authorized: two grants and one loss are
  // logged, but the hook's own line appears once.
  EXPECT_EQ(countContaining(lines, "camera TCC changed (reason=poll): denied \u2192 authorized"), 2u);
  EXPECT_EQ(countContaining(lines, "authorized \u2192 denied"), 1u);
  EXPECT_EQ(countContaining(lines, "firing onAuthorizationGranted"), 1u);
}

// Unplugging the camera that was refused leaves nothing to refuse, which the
// backend reads as authorized: that is no grant. Only a camera of the
// machine's own that becomes accessible fires the hook.
TEST(CameraPermission, NoCameraIsNoGrant) {
  Fixture f(CameraAuthorization::denied);
  f.monitorWithHook();
  // Manufacturer and model come from the FrameChannel constants, which is what marks this device
  // as the application's own; the other camera carries neither.
  const platform::CameraDevice ours{.uniqueID = "platform:v4l2loopback-000",
                                    .localizedName = "Lanternfly",
                                    .manufacturer = std::string(FrameChannel::deviceManufacturer),
                                    .modelID = std::string(FrameChannel::deviceModel)};
  const platform::CameraDevice real{.uniqueID = "usb-1", .localizedName = "Camera"};
  // The steps share one tracker and run in order, so `fired` is a running total. The status turns
  // authorized in the first step and stays so; the third step fires on the device list alone,
  // which means a grant held back earlier must still be able to fire later.
  const struct {
    std::vector<platform::CameraDevice> listed;
    int fired;
  } steps[] = {
      {{}, 0},           // unplugged: authorized with nothing listed
      {{ours}, 0},       // only our own virtual camera
      {{ours, real}, 1}, // an accessible camera arrives
  };
  f.backend.status = CameraAuthorization::authorized;
  for (const auto& step : steps) {
    f.backend.listed = step.listed;
    f.poll();
    EXPECT_EQ(f.tracker->current(), CameraAuthorization::authorized);
    EXPECT_EQ(f.hookFired, step.fired) << step.listed.size() << " devices";
  }
}

TEST(CameraPermission, ActivationRechecksAndUnchangedPollsLogNothing) {
  LogWatch log("CameraPermission");
  Fixture f(CameraAuthorization::authorized);
  f.monitorWithHook();
  // A second start on purpose: it must leave one timer pending, not two.
  f.tracker->startMonitoring();
  EXPECT_EQ(f.main.pendingTimers(), 1u) << "monitoring starts once";
  for (int i = 0; i < 3; ++i) f.poll();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(f.hookFired, 0) << "created authorized: nothing fires";

  f.backend.status = CameraAuthorization::denied;
  f.lifecycle.post(ApplicationEvent::DidBecomeActive);
  EXPECT_EQ(f.tracker->current(), CameraAuthorization::authorized) << "the re-check runs in a turn of its own";
  f.main.runAll();
  EXPECT_EQ(f.tracker->current(), CameraAuthorization::denied);
  // The reason in the log line shows that the activation caused this re-check, not a poll that
  // happened to come due.
  EXPECT_EQ(countContaining(log.lines(), "(reason=appActive): authorized \u2192 denied"), 1u);
  EXPECT_EQ(f.hookFired, 0);
}

TEST(CameraPermission, DecidedAccessIsAnsweredAtOnceWithoutAsking) {
  LogWatch log("CameraPermission");
  for (auto status : {CameraAuthorization::denied, CameraAuthorization::restricted, CameraAuthorization::authorized}) {
    Fixture f(status);
    // An empty optional means no answer yet, which a plain bool could not tell from a refusal. The
    // executor is not run here, so the callback has to come from inside requestAccess itself.
    std::optional<bool> answer;
    f.tracker->requestAccess([&](bool granted) { answer = granted; });
    ASSERT_TRUE(answer) << CameraPermission::statusName(status);
    EXPECT_EQ(*answer, status == CameraAuthorization::authorized);
    EXPECT_TRUE(f.backend.pendingRequests.empty());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(CameraPermission, GrantInThePromptUpdatesCurrentWithoutTheHook) {
  LogWatch log("CameraPermission");
  Fixture f(CameraAuthorization::notDetermined);
  f.monitorWithHook();
  std::optional<bool> answer;
  f.tracker->requestAccess([&](bool granted) { answer = granted; });
  // Asserted rather than expected, because the next lines index the first pending request.
  ASSERT_EQ(f.backend.pendingRequests.size(), 1u);
  // The backend's status changes before its answer arrives, so the result line can report
  // granted=true together with status=authorized.
  f.backend.status = CameraAuthorization::authorized;
  f.backend.pendingRequests[0](true);
  EXPECT_FALSE(answer) << "answered on the main thread";
  f.main.runAll();
  EXPECT_EQ(answer, std::optional<bool>(true));
  EXPECT_EQ(f.tracker->current(), CameraAuthorization::authorized);
  // The prompt's answer has already moved the current status to authorized, so this poll finds no
  // transition and the hook stays unfired.
  f.poll();
  EXPECT_EQ(f.hookFired, 0);
  EXPECT_EQ(countContaining(log.lines(), "camera TCC result: granted=true status=authorized"), 1u);
}

TEST(CameraPermission, APollThatSeesTheGrantFirstFiresTheHook) {
  Fixture f(CameraAuthorization::notDetermined);
  f.monitorWithHook();
  f.tracker->requestAccess();
  f.backend.status = CameraAuthorization::authorized;
  // The same grant as in the test above, but the poll runs while the prompt's answer is still
  // outstanding, so it sees notDetermined turn into authorized and fires. The late answer then
  // finds nothing new and must not fire again.
  f.poll();
  EXPECT_EQ(f.hookFired, 1);
  f.backend.pendingRequests[0](true);
  f.main.runAll();
  EXPECT_EQ(f.hookFired, 1);
}

TEST(CameraPermission, AnAnswerAfterTheTrackerIsGoneStillCompletes) {
  Fixture f(CameraAuthorization::notDetermined);
  std::optional<bool> answer;
  f.tracker->requestAccess([&](bool granted) { answer = granted; });
  // The tracker goes away between question and answer. The reply still travels through the main
  // executor to the caller, so that path must not touch the destroyed tracker.
  f.tracker.reset();
  f.backend.pendingRequests[0](false);
  f.main.runAll();
  EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST(CameraPermission, DenialReasonAndSettingsPageFollowTheBackend) {
  Fixture f(CameraAuthorization::denied);
  // Set after the tracker was built, with the status still denied: the reason has to come through
  // without a status change.
  f.backend.denial = platform::CameraDenial::needsNewLogin;
  f.monitorWithHook();
  f.poll();
  EXPECT_EQ(f.tracker->denial(), platform::CameraDenial::needsNewLogin);
  EXPECT_FALSE(f.tracker->didOpenPrivacySettings());
  f.tracker->openPrivacySettings();
  EXPECT_TRUE(f.tracker->didOpenPrivacySettings());
  EXPECT_EQ(f.opener.opened, 1);
  // The backend keeps needsNewLogin, yet the tracker reports unknown once access is authorized.
  f.backend.status = CameraAuthorization::authorized;
  f.poll();
  EXPECT_EQ(f.tracker->denial(), platform::CameraDenial::unknown);
}

TEST(DesktopSettingsOpener, StartsTheFirstKnownSettingsProgramWithItsFixedArguments) {
  TempDir dir;
  fs::path marker = dir.path / "argv";
  for (const char* name : {"systemsettings", "cinnamon-settings"}) {
    writeFile(dir.path / "bin" / name, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + marker.string() + "'\n");
    fs::permissions(dir.path / "bin" / name, fs::perms::owner_all);
  }
  DesktopSettingsOpener opener((dir.path / "bin").string());
  opener.openCameraAccessSettings();
  // The started script writes in its own time, so this waits up to 500 × 10 ms, about 5 s. If
  // nothing is written, the loop ends and the comparison fails on an empty text.
  for (int i = 0; i < 500 && readFile(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(readFile(marker), "systemsettings kcm_users\n");

  // This directory is never created, so no program can be found; the test passes if the call
  // simply returns.
  DesktopSettingsOpener none((dir.path / "empty").string());
  none.openCameraAccessSettings(); // nothing to start: no failure
}
