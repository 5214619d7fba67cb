/*
 * Checks how access to screen capture is tracked, logged and remembered in settings. A fake
 * backend decides whether capture is available; the tracker reads it at creation, then on a
 * one-second poll or when the application becomes active. Time and posted work move only through
 * the manual executor, so a change in the backend stays unseen until a test advances or drains it.
 * The last test uses a settings file to act out several launches.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "Lanternfly/Onboarding/ScreenRecordingPermission.h"
#include "platform/Log.h"
#include "platform/capture/FakeScreenCaptureBackend.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CountingOpener final : ScreenRecordingHelpOpener {
  int opened = 0;
  void openScreenRecordingHelp() override { ++opened; }
};

// Counts over the whole log, which the tests of one process share. A test compares with an earlier
// count where the same message may already be there.
size_t countLogged(const std::string& message) {
  const auto entries = platform::Log::recentEntries();
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const platform::LogEntry& e) {
    return e.category == "ScreenRecordingPermission" && e.message == message;
  }));
}

class ScreenRecordingPermissionTest : public ::testing::Test {
protected:
  // Called after a test has set up the backend, since the first authorisation state is read at
  // construction. The tracker is a local of the test and so goes before the members it was given.
  std::unique_ptr<ScreenRecordingPermission> make() {
    return std::make_unique<ScreenRecordingPermission>(backend_, settings_, executor_, opener_, lifecycle_);
  }
  std::shared_ptr<platform::FakeScreenCaptureBackend> backend_ = std::make_shared<platform::FakeScreenCaptureBackend>();
  platform::Settings settings_{std::make_unique<platform::MemorySettingsStorage>()};
  platform::ManualExecutor executor_;
  CountingOpener opener_;
  platform::ApplicationLifecycle lifecycle_;
};

TEST_F(ScreenRecordingPermissionTest, FirstLaunchIsAuthorizedOnX11AndUnaskedWithoutPromptingOrLogging) {
  const size_t before = platform::Log::recentEntries().size();
  auto permission = make();
  EXPECT_TRUE(permission->isAuthorized());
  EXPECT_TRUE(permission->unavailableReason().empty());
  EXPECT_FALSE(permission->hasBeenPrompted());
  EXPECT_FALSE(permission->didDeferOnboarding());
  EXPECT_FALSE(permission->didOpenPrivacySettings());
  EXPECT_EQ(platform::Log::recentEntries().size(), before);
}

TEST_F(ScreenRecordingPermissionTest, RequestingRecordsThePromptEveryTimeAndChangesNothingElse) {
  auto permission = make();
  int promptedChanges = 0;
  auto sub = permission->hasBeenPromptedObservable().observe([&](const bool&) { ++promptedChanges; });
  const size_t logged = countLogged("requesting screen recording TCC from setup modal");
  permission->requestAccess();
  // The second request logs again but stores the value already there, so observers hear of one
  // change, not two.
  permission->requestAccess();
  EXPECT_EQ(countLogged("requesting screen recording TCC from setup modal"), logged + 2);
  EXPECT_TRUE(permission->hasBeenPrompted());
  EXPECT_EQ(promptedChanges, 1);
  EXPECT_EQ(settings_.boolValue(ScreenRecordingPermission::hasBeenPromptedKey), true);
  EXPECT_TRUE(permission->isAuthorized());
}

TEST_F(ScreenRecordingPermissionTest, AWaylandSessionIsUnauthorizedWithAReasonAndAccessAppearingIsSeenByPollOrActivation) {
  const platform::CaptureError wayland{platform::CaptureError::Kind::PermissionDenied,
                                       "Window capture needs an X11 session; this is a Wayland session"};
  backend_->setUnavailable(wayland);
  auto permission = make();
  EXPECT_FALSE(permission->isAuthorized());
  EXPECT_EQ(permission->unavailableReason(), wayland.message);

  permission->startMonitoring();
  // A repeated start must leave one timer, or each poll would run twice.
  permission->startMonitoring();
  EXPECT_EQ(executor_.pendingTimers(), 1u);
  EXPECT_TRUE(permission->isMonitoring());

  backend_->setUnavailable(std::nullopt);
  // The poll is due at 1000 ms: after 999 the old state still shows, and one more millisecond
  // picks up the change.
  executor_.advance(999ms);
  EXPECT_FALSE(permission->isAuthorized());
  executor_.advance(1ms);
  EXPECT_TRUE(permission->isAuthorized());
  EXPECT_EQ(countLogged("screen recording TCC changed (reason=poll): false \u2192 true"), 1u);

  backend_->setUnavailable(wayland);
  lifecycle_.post(platform::ApplicationEvent::DidBecomeActive);
  // Drains posted work without moving the clock, so the change is found through the activation
  // event and not the poll, as the logged reason confirms.
  executor_.runAll();
  EXPECT_FALSE(permission->isAuthorized());
  EXPECT_EQ(countLogged("screen recording TCC changed (reason=appActive): true \u2192 false"), 1u);
}

TEST_F(ScreenRecordingPermissionTest, OpeningTheHelpPageIsRemembered) {
  auto permission = make();
  permission->openPrivacySettings();
  EXPECT_TRUE(permission->didOpenPrivacySettings());
  EXPECT_EQ(opener_.opened, 1);
}

TEST_F(ScreenRecordingPermissionTest, TrackerGoneBeforeItsTimerFiresIsNotTouched) {
  auto permission = make();
  permission->startMonitoring();
  permission.reset();
  // Three seconds span several poll periods. Callbacks left behind must not reach the destroyed
  // tracker, nor set a new timer.
  executor_.advance(3s);
  lifecycle_.post(platform::ApplicationEvent::DidBecomeActive);
  executor_.runAll();
  EXPECT_EQ(executor_.pendingTimers(), 0u);
}

TEST(ScreenRecordingPermissionFlags, PersistAcrossRelaunchesAndTheFirstRunResetClearsOnlyTheDeferral) {
  char pattern[] = "/tmp/lf-screenrec-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path file = fs::path(pattern) / "settings.json";
  auto backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  platform::ManualExecutor executor;
  CountingOpener opener;
  platform::ApplicationLifecycle lifecycle;
  {
    platform::Settings settings(file);
    ScreenRecordingPermission permission(backend, settings, executor, opener, lifecycle);
    permission.requestAccess();
    permission.deferOnboarding();
    // The file must be written before this block ends, because the next one reads its state from
    // there as a new launch would.
    ASSERT_TRUE(settings.synchronize());
  }
  {
    platform::Settings settings(file);
    ScreenRecordingPermission permission(backend, settings, executor, opener, lifecycle);
    EXPECT_TRUE(permission.hasBeenPrompted());
    EXPECT_TRUE(permission.didDeferOnboarding());
    // Only the deferral key is removed, and the next block reopens the file to show that the
    // prompt flag survived.
    settings.remove(ScreenRecordingPermission::didDeferOnboardingKey); // the first-run reset
    ASSERT_TRUE(settings.synchronize());
  }
  {
    platform::Settings settings(file);
    ScreenRecordingPermission permission(backend, settings, executor, opener, lifecycle);
    EXPECT_TRUE(permission.hasBeenPrompted());
    EXPECT_FALSE(permission.didDeferOnboarding());
  }
  fs::remove_all(pattern);
}

} // namespace
} // namespace lanternfly
