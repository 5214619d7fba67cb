// Launch, quit, relaunch, the first-run reset and setup override, camera
// removal, the bridge and update commands, and the menus, with fakes.
#include "Lanternfly/App/Model/AppDelegate.h"
#include "Lanternfly/App/Model/HelpMenuModel.h"
#include "Lanternfly/Version.h"
#include "Lanternfly/App/Model/Relauncher.h"
#include "Lanternfly/App/Model/ShellCommands.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

#include <deque>
#include <future>
#include <map>

#include <gtest/gtest.h>

using namespace lanternfly;
using namespace lanternfly::app;
using namespace std::chrono_literals;

namespace {

struct FakeLaunchAnalytics final : LaunchAnalyticsPort {
  std::vector<std::string>* journal = nullptr;
  int configured = 0;
  std::vector<std::pair<bool, std::string>> launches;
  std::promise<void> flushDone;
  // This has to stay below flushDone, since members are initialised in the order declared and the
  // future is taken from that promise. A promise gives its future only once, so it is shared and
  // flush() can hand out copies. It stays unready until a test sets the promise, which is how a
  // hanging flush is played.
  std::shared_future<void> flushFuture = flushDone.get_future().share();
  int flushes = 0;
  void configure() override { ++configured; }
  void trackAppLaunched(bool first, const std::string& os) override { launches.emplace_back(first, os); }
  std::shared_future<void> flush() override {
    ++flushes;
    if (journal) {
      journal->push_back("flush");
    }
    return flushFuture;
  }
};

// Stands in for the modal alerts. Each call takes the next queued answer, which is an index into
// the alert's buttons: 0 is the first, the Cancel of the confirmations, and 1 the second.
struct ScriptedAlerts final : ShellAlertPresenter {
  std::deque<int> answers;
  std::vector<ShellAlert> shown;
  std::vector<std::string>* journal = nullptr;
  int runModal(const ShellAlert& alert) override {
    shown.push_back(alert);
    if (journal) {
      journal->push_back("alert:" + alert.message);
    }
    // With nothing queued the answer is -1, which matches no button, so a test that only reads the
    // alert need not script a reply.
    if (answers.empty()) {
      return -1;
    }
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

struct Fixture {
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  platform::ManualExecutor main;
  std::vector<std::string> journal;
};

} // namespace

TEST(AppDelegate, FirstLaunchIsReportedOnceWithTheKernelVersion) {
  Fixture f;
  platform::ApplicationLifecycle lifecycle;
  FakeLaunchAnalytics analytics;
  AppDelegate delegate(f.settings, f.main, analytics, lifecycle);
  bool afterLaunch = false;
  // The callback is posted and not called directly, so it runs only when main does.
  delegate.didFinishLaunching([&] { afterLaunch = true; }, "6.1.0-13-amd64");
  EXPECT_FALSE(afterLaunch); // only once the launch handler has returned
  f.main.runAll();
  EXPECT_TRUE(afterLaunch);
  // The release text is brought to three numbers: "6.1.0-13-amd64" loses its suffix and becomes
  // 6.1.0, while "6.5" gains a zero and becomes 6.5.0. The first call stored the first-launch
  // flag, so this one reports false.
  delegate.didFinishLaunching({}, "6.5");
  EXPECT_EQ(analytics.configured, 2);
  EXPECT_EQ(analytics.launches, (std::vector<std::pair<bool, std::string>>{{true, "6.1.0"}, {false, "6.5.0"}}));
  EXPECT_EQ(f.settings.boolValue(AppDelegate::firstLaunchConsumedKey), true);

  int resigned = 0;
  auto token = lifecycle.observe([&](platform::ApplicationEvent e) {
    resigned += e == platform::ApplicationEvent::DidResignActive;
  });
  delegate.didResignActive();
  delegate.didResignActive();
  EXPECT_EQ(resigned, 2); // every resignation, not coalesced
}

TEST(AppDelegate, QuitDismissesDialogsThenAnswersWhenTheFlushEndsOrAtThreeSeconds) {
  for (bool flushHangs : {false, true}) {
    Fixture f;
    platform::ApplicationLifecycle lifecycle;
    FakeLaunchAnalytics analytics;
    analytics.journal = &f.journal;
    AppDelegate delegate(f.settings, f.main, analytics, lifecycle);
    int answers = 0;
    delegate.shouldTerminate([&] { f.journal.push_back("dismiss"); }, [&] { ++answers; });
    // A second quit request while the first is pending is dropped whole: its dialogs are not
    // dismissed, no second flush starts and its answer is not called.
    delegate.shouldTerminate([&] { f.journal.push_back("dismiss again"); }, [&] { ++answers; });
    // Dialogs are dismissed before the flush begins.
    EXPECT_EQ(f.journal, (std::vector<std::string>{"dismiss", "flush"}));
    f.main.runAll();
    EXPECT_EQ(answers, 0);
    if (!flushHangs) {
      analytics.flushDone.set_value();
      // The flush is watched by polling, so its end is noticed at the next poll and not at the
      // moment the promise is set.
      f.main.advance(AppDelegate::quitPollInterval);
      EXPECT_EQ(answers, 1);
    } else {
      // 2999 ms gives no answer and one more makes 3000, the limit after which quitting goes ahead
      // without the flush.
      f.main.advance(2999ms);
      EXPECT_EQ(answers, 0);
      f.main.advance(1ms);
      EXPECT_EQ(answers, 1);
      // A flush that ends after the limit must not answer a second time; the five seconds below
      // leave room for a stray poll to do so.
      analytics.flushDone.set_value();
    }
    f.main.advanceSeconds(5);
    EXPECT_EQ(answers, 1) << "answered once";
    // Neither the poll nor the limit may leave a timer behind once the answer is given.
    EXPECT_EQ(f.main.pendingTimers(), 0u);
  }
}

TEST(Relauncher, StopsThePumpSpawnsThenExitsAfterFourTenthsEvenOnFailure) {
  // Both passes expect the same journal: a failed spawn does not keep the process from exiting.
  for (bool spawnFails : {false, true}) {
    Fixture f;
    std::vector<std::string>& j = f.journal;
    Relauncher relauncher(f.main, "/opt/lanternfly/bin/lanternfly",
                          {[&] { j.push_back("stop pump"); },
                           [&](const std::filesystem::path& exe) -> std::optional<std::string> {
                             j.push_back("spawn " + exe.string());
                             // An empty result means the spawn worked; a text is the reason it did
                             // not.
                             return spawnFails ? std::optional<std::string>("No such file") : std::nullopt;
                           },
                           [&](double limit) { j.push_back("flush " + std::to_string(limit).substr(0, 3)); },
                           [&] { j.push_back("sync"); },
                           [&](int status) { j.push_back("exit " + std::to_string(status)); }});
    relauncher.relaunchSelf();
    // Without this guard the pump would be stopped twice and two new processes started.
    relauncher.relaunchSelf(); // ignored while one runs
    EXPECT_EQ(j, (std::vector<std::string>{"stop pump", "spawn /opt/lanternfly/bin/lanternfly"}));
    f.main.advance(399ms);
    EXPECT_EQ(j.size(), 2u);
    f.main.advance(1ms);
    // Flush and sync come after the wait and before the exit, which ends the process and would
    // lose anything unwritten. The limit is journaled as the first three characters of its text,
    // so 1.500000 reads as 1.5.
    EXPECT_EQ(j, (std::vector<std::string>{"stop pump", "spawn /opt/lanternfly/bin/lanternfly", "flush 1.5", "sync",
                                           "exit 0"}));
  }
}

TEST(SetupSheetRule, OpensClosesAndHonoursTheOverride) {
  // The states list showing, first run and overridden, in that order. The present flag says
  // whether the sheet is needed: true opens a closed one, false lets a later one close.
  struct Case {
    SetupSheetState before;
    bool completed;
    bool present;
    SetupSheetState after;
  };
  // When a sheet opens, first run is the opposite of completed: a closed sheet with completed
  // false and present true becomes showing and first run. The override closes even a first-run
  // sheet and leaves its first-run mark as it was.
  const Case cases[] = {
      // overridden: always closed
      {{true, true, true}, false, true, {false, true, true}},
      {{false, false, true}, false, true, {false, false, true}},
      // opens as a first run, or later
      {{false, false, false}, false, true, {true, true, false}},
      {{false, false, false}, true, true, {true, false, false}},
      // a first-run sheet stays open; a later one closes by itself
      {{true, true, false}, true, false, {true, true, false}},
      {{true, false, false}, true, false, {false, false, false}},
      // nothing to do
      {{true, false, false}, true, true, {true, false, false}},
      {{false, false, false}, true, false, {false, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applySetupSheetRule(c.before, c.completed, c.present), c.after)
        << c.before.showing << c.before.firstRun << c.before.overridden << c.completed << c.present;
  }
}

TEST(ShellCommands, ResetRemovesTheFiveFlagsInOrderSyncsAndRelaunchesOrNothingOnCancel) {
  for (int answer : {0, 1}) {
    Fixture f;
    for (auto key : FirstRunKeys::all) {
      f.settings.set(key, true);
    }
    // A setting outside the first-run list, which must survive the reset in both passes.
    f.settings.set("selectedCameraUID", "usb-1");
    std::vector<std::string> removed;
    std::vector<platform::Subscription> subs;
    for (auto key : FirstRunKeys::all) {
      // Observing begins after the flags were set, so the list holds only what the command
      // changes, in the order it does so.
      subs.push_back(f.settings.observe(std::string(key), [&](const std::string& k, const auto&) { removed.push_back(k); }));
    }
    ScriptedAlerts alerts;
    alerts.answers = {answer};
    int relaunches = 0;
    // Only the hook this test needs is filled in; the others stay empty. A test that follows
    // another path through the commands has to supply the hooks on that path.
    ShellCommands commands(f.settings, alerts, {.relaunchSelf = [&] { ++relaunches; }});
    commands.confirmResetFirstRun();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Reset the first-run walkthrough?");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Cancel", "Reset and Reopen"}));
    if (answer == 0) {
      EXPECT_TRUE(removed.empty());
      EXPECT_EQ(relaunches, 0);
    } else {
      // The whole list is compared, so a key left out or removed in another order fails.
      EXPECT_EQ(removed, std::vector<std::string>(std::begin(FirstRunKeys::all), std::end(FirstRunKeys::all)));
      EXPECT_EQ(relaunches, 1);
    }
    EXPECT_EQ(f.settings.string("selectedCameraUID"), "usb-1");
  }
}

TEST(ShellCommands, SkipAnywaySetsTheOverrideAndRunsTheRule) {
  Fixture f;
  ScriptedAlerts alerts;
  alerts.answers = {0, 1};
  std::vector<std::string>& j = f.journal;
  ShellCommands commands(f.settings, alerts,
                         {.updateSetupSheetPresentation = [&] { j.push_back("rule"); },
                          .setSetupOverridden = [&](bool v) { j.push_back(v ? "overridden" : "not"); }});
  commands.skipSetupOverride(); // Cancel
  EXPECT_TRUE(j.empty());
  commands.skipSetupOverride(); // Skip Anyway
  // The flag has to be set before the rule runs, because the rule reads it to decide that the
  // sheet closes.
  EXPECT_EQ(j, (std::vector<std::string>{"overridden", "rule"}));
  EXPECT_EQ(alerts.shown[1].buttons, (std::vector<std::string>{"Cancel", "Skip Anyway"}));
  EXPECT_EQ(alerts.shown[1].style, ShellAlert::Style::warning);
}

// Each outcome's alert and effect. A camera that is gone is remembered (the
// launch that adds it back says so), and when the application keeps running
// without it the window is told ("camera off").
TEST(ShellCommands, RemovalStopsThePumpAndAnswersEachOutcome) {
  using Result = ExtensionDeactivationResult;
  struct Case {
    Result result;
    int choice;
    std::vector<std::string> journal;
    bool remembered;
  };
  // The choice answers the outcome's alert. After a removal 0 quits and 1 keeps running without
  // the camera. After a failure the pump is started again before the alert appears, since the
  // camera is still there; 0 then opens the settings and 1 does nothing more.
  const Case cases[] = {
      {Result::removed(), 0,
       {"release: stop pump", "alert:Lanternfly's camera has been removed.", "quit"}, true},
      {Result::removed(), 1,
       {"release: stop pump", "alert:Lanternfly's camera has been removed.", "camera off"}, true},
      {Result::removedAfterReboot(), 0,
       {"release: stop pump", "alert:Restart to finish removing the camera.", "camera off"}, true},
      {Result::failed("refused"), 0,
       {"release: stop pump", "start pump", "alert:The system didn't finish removing the camera.", "open settings"},
       false},
      {Result::failed("refused"), 1,
       {"release: stop pump", "start pump", "alert:The system didn't finish removing the camera."}, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScriptedAlerts alerts;
    // The first answer confirms the removal, the second is for the alert that tells the outcome.
    alerts.answers = {1, c.choice};
    std::vector<std::string> j;
    alerts.journal = &j;
    ShellCommands commands(
        f.settings, alerts,
        {.removeCamera =
             [&](std::function<void()> release, ShellCommands::RemovalDone done) {
               // The stop hook appends to the last entry, so "release: stop pump" appears only if
               // the pump is stopped from within the release callback.
               j.push_back("release: ");
               release();
               // The result is posted, so it arrives after the command has returned, and is copied
               // into the task along with the callback.
               f.main.post([done, r = c.result] { done(r); });
             },
         .openExtensionSettings = [&] { j.push_back("open settings"); },
         .stopPump = [&] { j.back() += "stop pump"; },
         .startPump = [&] { j.push_back("start pump"); },
         .requestQuit = [&] { j.push_back("quit"); },
         .cameraOff = [&] { j.push_back("camera off"); }});
    commands.confirmRemoveCamera();
    // Only the confirmation and the release are journaled at this point, because the outcome still
    // waits on main. With the confirmation dropped, the expected lists can begin at the release.
    j.erase(j.begin()); // the confirmation
    f.main.runAll();
    EXPECT_EQ(j, c.journal);
    EXPECT_EQ(f.settings.boolValue(ShellCommands::cameraRemovedKey).value_or(false), c.remembered);
  }
}

TEST(ShellCommands, ALinkNothingOpenedGivesTheAddressToCopy) {
  const ShellAlert alert = ShellCommands::linkNotOpenedAlert("https://quillmere.studio/lanternfly/compatibility",
                                                             "no program to open it with is installed");
  EXPECT_EQ(alert.message, "Couldn't open the link");
  // The address stands last and on its own after a blank line, with the reason somewhere before
  // it.
  EXPECT_TRUE(alert.informative.ends_with("\n\nhttps://quillmere.studio/lanternfly/compatibility")) << alert.informative;
  EXPECT_NE(alert.informative.find("no program to open it with is installed"), std::string::npos);
}

TEST(ShellCommands, CancelledRemovalAsksNothingOfTheInstaller) {
  Fixture f;
  ScriptedAlerts alerts;
  alerts.answers = {0};
  bool asked = false;
  ShellCommands commands(f.settings, alerts, {.removeCamera = [&](auto, auto) { asked = true; }});
  commands.confirmRemoveCamera();
  // Cancelling ends before the hook is called, so no release is requested and the pump is left
  // alone.
  EXPECT_FALSE(asked);
  EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Cancel", "Remove Camera"}));
}

TEST(ShellCommands, AboutNamesThisVersion) {
  const ShellAlert about = ShellCommands::aboutAlert();
  EXPECT_EQ(about.message, "Lanternfly");
  EXPECT_TRUE(about.informative.starts_with("Version " + std::string(version::shortVersion))) << about.informative;
  // An empty version would let the check above pass on "Version " alone.
  EXPECT_FALSE(version::shortVersion.empty());
}

TEST(ShellCommands, InteractiveUpdateCheckSaysWhatHappened) {
  struct Case {
    UpdateCheckOutcome outcome;
    std::optional<std::string> message; // none: no alert (the sheet shows the offer)
  };
  // The outcome holds whether an update was offered and, if the check failed, why. The failure
  // wins: an offer together with an error still gives the failure alert, and an offer without one
  // gives none.
  const Case cases[] = {
      {{false, std::nullopt}, "You're up to date"},
      {{true, std::nullopt}, std::nullopt},
      // A failed check is never reported as up to date.
      {{false, "Couldn't resolve host name: Could not resolve host: quillmere.studio"}, "Couldn't check for updates"},
      {{true, "Couldn't connect to server"}, "Couldn't check for updates"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScriptedAlerts alerts;
    ShellCommands commands(f.settings, alerts,
                           {.checkForUpdatesNow = [&](std::function<void(UpdateCheckOutcome)> done) {
                             // The check ends through main, so the test can see that no alert is
                             // shown while it runs.
                             f.main.post([done, outcome = c.outcome] { done(outcome); });
                           }});
    commands.runInteractiveUpdateCheck();
    EXPECT_TRUE(alerts.shown.empty()); // not before the check has ended
    f.main.runAll();
    if (!c.message) {
      EXPECT_TRUE(alerts.shown.empty());
      continue;
    }
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, *c.message);
    if (c.outcome.failure) {
      EXPECT_EQ(alerts.shown[0].style, ShellAlert::Style::warning);
      EXPECT_NE(alerts.shown[0].informative.find("couldn't be"), std::string::npos) << alerts.shown[0].informative;
    } else {
      EXPECT_EQ(alerts.shown[0].informative, "You're running the latest version of Lanternfly.");
    }
  }
}

namespace {
// Turns a menu into comparable text: hidden items are left out, a separator becomes three dashes
// and a disabled item is marked, as in "Stop ZEPH Bridge (disabled)". Hidden items take no place,
// so indexes into the result count only visible rows.
std::vector<std::string> titles(const std::vector<MenuItem>& items, bool withState = true) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.hidden) {
      continue;
    }
    std::string t = item.isSeparator() ? "---" : item.title;
    if (withState && !item.isSeparator() && !item.enabled) {
      t += " (disabled)";
    }
    out.push_back(t);
  }
  return out;
}
} // namespace

TEST(HelpMenu, FollowsTheBridgeFromLaunchThroughStartStopAndFailure) {
  Fixture f;
  ScriptedAlerts alerts;
  // Holds the answer to the latest start request, so the test decides when the start ends and can
  // look at the menu before that.
  std::function<void(ShellCommands::BridgeStart)> pending;
  int stops = 0;
  ShellCommands commands(f.settings, alerts,
                         {.startBridge = [&](uint16_t port, auto answer) {
                            EXPECT_EQ(port, 8787);
                            pending = answer;
                          },
                          .stopBridge = [&] { ++stops; }});
  // The menu is built anew from the port and the starting flag on each call, so it shows the state
  // at that moment.
  auto menu = [&] { return titles(HelpMenuModel::helpMenu(commands.bridgePort(), commands.isBridgeStarting())); };
  const std::vector<std::string> launch = {
      "Load Lanternfly Guide", "Compatibility & FAQ\u2026", "Check for Updates\u2026", "---",
      "Remove Lanternfly Camera\u2026", "---", "Save Diagnostics\u2026", "Reset First-Run Walkthrough\u2026",
      "Skip Setup (Override)\u2026", "---", "Start ZEPH Bridge (Zoom) :8787", "Stop ZEPH Bridge (disabled)"};
  EXPECT_EQ(menu(), launch);

  commands.startBridgeFromMenu();
  EXPECT_EQ(menu()[10], "Start ZEPH Bridge (Zoom) :8787 (disabled)"); // while it starts
  // The answer carries either an optional port, which means success, or a text, which means
  // failure.
  pending(std::optional<uint16_t>(8787));
  // A running bridge puts a status row at index 10 and moves start to 11 and stop to 12.
  // Overwriting two entries and appending one gives that list, with start disabled and stop
  // enabled.
  auto running = launch;
  running[10] = "ZEPH Bridge Running \u00B7 ws://127.0.0.1:8787 (disabled)";
  running[11] = "Start ZEPH Bridge (Zoom) :8787 (disabled)";
  running.push_back("Stop ZEPH Bridge");
  EXPECT_EQ(menu(), running);
  EXPECT_EQ(alerts.shown.back().message, "ZEPH bridge listening");
  EXPECT_EQ(alerts.shown.back().style, ShellAlert::Style::informational); // a success, not a warning
  EXPECT_EQ(alerts.shown.back().informative,
            "ws://127.0.0.1:8787/ is up. Open the Zoom app's Camera Mode; the overlay should connect.");

  commands.stopBridgeFromMenu();
  EXPECT_EQ(stops, 1);
  // Stopping brings back the launch menu at once, with no answer to wait for.
  EXPECT_EQ(menu(), launch);

  commands.startBridgeFromMenu();
  pending(std::string("the listener was not ready within 5 s"));
  // A failed start clears the starting state too, so the start item is enabled again for another
  // try.
  EXPECT_EQ(menu(), launch);
  EXPECT_EQ(alerts.shown.back().message, "ZEPH bridge failed to start");
  EXPECT_EQ(alerts.shown.back().informative, "the listener was not ready within 5 s");
  EXPECT_EQ(alerts.shown.back().style, ShellAlert::Style::warning);

  // A port the pump does not report reads as 8787.
  commands.startBridgeFromMenu();
  // An empty port still counts as a successful start; only a text is a failure.
  pending(std::optional<uint16_t>());
  EXPECT_EQ(commands.bridgePort(), 8787);
}

TEST(HelpMenu, ShortcutsOfTheHelpItems) {
  std::map<std::string, std::string> shortcuts;
  for (const auto& item : HelpMenuModel::helpMenu(std::nullopt)) {
    if (!item.shortcut.empty()) {
      shortcuts[item.title] = item.shortcut;
    }
  }
  // Items without a shortcut are left out of the map, so the comparison also proves that no other
  // item has one.
  EXPECT_EQ(shortcuts, (std::map<std::string, std::string>{{"Check for Updates\u2026", "Ctrl+Alt+U"},
                                                           {"Skip Setup (Override)\u2026", "Ctrl+Alt+Shift+S"},
                                                           {"Start ZEPH Bridge (Zoom) :8787", "Ctrl+Alt+Shift+B"}}));
}

TEST(HelpMenuFixup, PrunesFeedbackToApple) {
  auto item = [](std::string title) { return MenuItem{MenuCommand::loadGuide, std::move(title)}; };
  // An item goes only when its title has both words: "Feedback" and "Apple Support" hold one each
  // and stay. Removing the last item leaves the separator trailing, so that goes as well.
  std::vector<MenuItem> items = {item("Feedback"), item("Apple Support"), MenuItem{}, item("Send Feedback to Apple")};
  HelpMenuModel::pruneFeedbackItems(items);
  EXPECT_EQ(titles(items), (std::vector<std::string>{"Feedback", "Apple Support"}));

  // The match ignores case. The separator is left at the front this time, with an item after it.
  items = {item("send FEEDBACK to apple"), MenuItem{}, item("Guide")};
  HelpMenuModel::pruneFeedbackItems(items);
  EXPECT_EQ(titles(items), (std::vector<std::string>{"---", "Guide"})); // not trailing: stays
}

// The maintenance items are reachable with the mouse and by key from launch:
// nothing in the Help menu starts hidden or disabled but what the bridge's
// state disables.
TEST(HelpMenu, NoItemStartsHidden) {
  for (const auto& item : HelpMenuModel::helpMenu(std::nullopt)) {
    EXPECT_FALSE(item.hidden) << item.title;
    // No port means no bridge is running, so there is nothing to stop and that item alone may be
    // disabled.
    EXPECT_TRUE(item.enabled || item.command == MenuCommand::stopBridge) << item.title;
  }
}
