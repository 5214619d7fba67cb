// Status machine, the wait for the camera to run, the sink binding and the
// approval step.

#include "Lanternfly/Installer/tests/InstallerTestSupport.h"

namespace lanternfly::test {
namespace {

using C = Status::Case;
using namespace std::chrono_literals;

// The numeric order shows up in failure messages: the transition table traces the event as an int,
// so "installed event 7" means a lost sink in the installed state. A new event belongs at the end,
// or the old numbers shift.
enum class Event { activate, approval, finish, finishAfterReboot, failCanceled, failOther, sinkBound, sinkLost };

const char* name(C c) {
  switch (c) {
  case C::failed: return "failed";
  case C::idle: return "idle";
  case C::requesting: return "requesting";
  case C::needsApproval: return "needsApproval";
  case C::awaitingActivation: return "awaitingActivation";
  case C::installed: return "installed";
  case C::restarting: return "restarting";
  }
  return "?";
}

// Six start states times eight events give 48 checks, each on an installer of its own. The clock
// stands still throughout, so each result comes from the event itself and not from a timer that
// ran out.
TEST_F(InstallerFixture, StatusTransitionTable) {
  // A fresh installer is idle and has no request yet: its rows are below.
  const C all[] = {C::restarting, C::requesting, C::needsApproval, C::awaitingActivation, C::installed, C::failed};
  for (C from : all) {
    // While requesting or waiting for approval a binding does not show in the status: requesting
    // stays requesting. From the other four start states it gives installed, even from failed.
    const bool keepsOnBind = from == C::requesting || from == C::needsApproval;
    const std::pair<Event, C> rows[] = {
        {Event::activate, C::requesting},
        {Event::approval, C::needsApproval},
        {Event::finish, C::awaitingActivation},
        {Event::finishAfterReboot, C::awaitingActivation},
        {Event::failCanceled, C::awaitingActivation},
        {Event::failOther, C::failed},
        {Event::sinkBound, keepsOnBind ? from : C::installed},
        {Event::sinkLost, from == C::installed ? C::restarting : from},
    };
    for (const auto& [event, to] : rows) {
      make();
      // For every start state but requesting and needsApproval, reach() submits two activations
      // and leaves the second unanswered. Without it the approval, finish and failure rows would
      // answer a request that is already over, and the installer drops such answers.
      const ExtensionRequest pending = reach(from);
      ASSERT_EQ(installer->status().value, from) << name(from);
      switch (event) {
      case Event::activate: installer->activate(); break;
      case Event::approval: service.approve(pending); break;
      case Event::finish: service.finish(pending); break;
      case Event::finishAfterReboot: service.finish(pending, ExtensionRequestResult::willCompleteAfterReboot); break;
      case Event::failCanceled: service.fail(pending, ExtensionServiceError::requestCanceled); break;
      case Event::failOther: service.fail(pending, 3, "no daemon"); break;
      case Event::sinkBound: installer->observedLiveSinkBinding(); break;
      case Event::sinkLost: installer->lostSinkBinding(); break;
      }
      SCOPED_TRACE(std::string(name(from)) + " event " + std::to_string(static_cast<int>(event)));
      EXPECT_EQ(installer->status().value, to);
      // Comparing the whole status also checks the text. Starting from failed, this proves that
      // "no daemon" has replaced the "it broke" that reach() left there.
      if (event == Event::failOther) {
        EXPECT_EQ(installer->status(), Status::failed("no daemon"));
      }
      // The poll and the grace run exactly while awaiting activation.
      EXPECT_EQ(installer->isPropertiesPollRunning(), to == C::awaitingActivation);
      EXPECT_EQ(installer->isGraceTaskRunning(), to == C::awaitingActivation);
    }
  }
}

TEST_F(InstallerFixture, AFreshInstallerIsIdleUntilActivatedOrBound) {
  for (Event event : {Event::activate, Event::sinkBound, Event::sinkLost}) {
    make();
    ASSERT_EQ(installer->status().value, C::idle);
    switch (event) {
    case Event::activate: installer->activate(); break;
    case Event::sinkBound: installer->observedLiveSinkBinding(); break;
    default: installer->lostSinkBinding(); break;
    }
    EXPECT_EQ(installer->status().value,
              event == Event::activate ? C::requesting : event == Event::sinkBound ? C::installed : C::idle);
  }
}

TEST_F(InstallerFixture, ActivateWhileRequestingSubmitsAgainWithoutNotifying) {
  make();
  installer->activate();
  // The observer is attached after the first activate(), so the change from idle to requesting is
  // not counted. The second call leaves the status at requesting, and a status that stays the same
  // must not notify.
  int statusChanges = 0;
  auto sub = installer->observe([&](platform::ObservationPhase phase, std::string_view field) {
    statusChanges += phase == platform::ObservationPhase::DidChange && field == "status";
  });
  installer->activate();
  EXPECT_EQ(statusChanges, 0);
  EXPECT_EQ(service.count(Kind::activation), 2u);
  EXPECT_EQ(service.last(Kind::activation).identifier, "studio.quillmere.Lanternfly.CameraExtension");
  EXPECT_EQ(countLines("Submitting activation request for studio.quillmere.Lanternfly.CameraExtension"), 2u);
}

// The poll and the grace start together when the activation finishes: queries go out at 0, 3 and 6
// s, and the grace ends at 5 s. Each advance of 1 ms crosses one of these limits, so a timer that
// fires early or late is caught.
TEST_F(InstallerFixture, PollsAtOnceThenEveryThreeSecondsAndGraceEndsAtFive) {
  make();
  installer->activate();
  service.finish(lastActivation());
  EXPECT_EQ(service.count(Kind::properties), 1u); // at 0 s
  // Enabled within the first 5 s, sink never bound.
  service.found(lastProperties(), {{"12", true}});
  EXPECT_TRUE(installer->osReportsEnabled());
  executor.advance(2999ms);
  EXPECT_EQ(service.count(Kind::properties), 1u);
  executor.advance(1ms);
  EXPECT_EQ(service.count(Kind::properties), 2u); // at 3 s
  // Two conditions are needed: the system reports the extension as enabled, and the grace is over.
  // At 3 s only the first holds.
  EXPECT_FALSE(installer->isApprovedAwaitingRestart());
  executor.advance(1999ms);
  EXPECT_FALSE(installer->awaitingActivationGraceElapsed());
  executor.advance(1ms);
  EXPECT_TRUE(installer->awaitingActivationGraceElapsed()); // at 5 s
  EXPECT_TRUE(installer->isApprovedAwaitingRestart());
  // The query sent at 3 s was left unanswered, yet the next one goes out at 6 s: the poll runs by
  // the clock and does not wait for answers.
  executor.advance(1s);
  EXPECT_EQ(service.count(Kind::properties), 3u); // at 6 s
  EXPECT_EQ(countLines("Entering awaitingActivation; starting properties poll"), 1u);

  // Binding stops both; nothing more is polled.
  installer->observedLiveSinkBinding();
  EXPECT_EQ(executor.pendingTimers(), 0u);
  executor.advance(10s);
  EXPECT_EQ(service.count(Kind::properties), 3u);
  EXPECT_EQ(countLines("Leaving awaitingActivation; stopping properties poll"), 1u);
}

TEST_F(InstallerFixture, EnabledReportedAfterTheGraceCountsAtOnce) {
  make();
  installer->activate();
  service.finish(lastActivation());
  service.found(lastProperties(), {});
  executor.advance(6s);
  EXPECT_TRUE(installer->awaitingActivationGraceElapsed());
  EXPECT_FALSE(installer->isApprovedAwaitingRestart());
  service.found(lastProperties(), {{"12", false}, {"11", true}});
  // One enabled entry is enough, wherever it stands in the list and whatever its version: here it
  // is the second one, 11, while the bundled version is 12.
  EXPECT_TRUE(installer->isApprovedAwaitingRestart());
}

TEST_F(InstallerFixture, SecondFinishKeepsTheWaitWhileReentryStartsAFreshOne) {
  make();
  installer->activate();
  const auto a = lastActivation();
  installer->activate();
  const auto b = lastActivation();
  service.finish(a);
  service.found(lastProperties(), {{"12", true}});
  executor.advance(5s);
  ASSERT_TRUE(installer->isApprovedAwaitingRestart());
  // Entering the wait sends a query at once, so a wait started anew by the second finish would
  // show up as one more than this count.
  const size_t polls = service.count(Kind::properties);

  service.finish(b); // already awaiting: nothing restarts
  EXPECT_TRUE(installer->isApprovedAwaitingRestart());
  EXPECT_EQ(service.count(Kind::properties), polls);

  // Leave and come back: both flags reset, a new 5 s grace.
  installer->activate();
  EXPECT_FALSE(installer->osReportsEnabled());
  EXPECT_FALSE(installer->awaitingActivationGraceElapsed());
  service.finish(lastActivation());
  service.found(lastProperties(), {{"12", true}});
  executor.advance(4999ms);
  EXPECT_FALSE(installer->isApprovedAwaitingRestart());
  executor.advance(1ms);
  EXPECT_TRUE(installer->isApprovedAwaitingRestart());
}

// The answers at 0, 3 and 6 s are true, true and false, which gives two lines. An empty list
// counts as not enabled.
TEST_F(InstallerFixture, EnabledFlagIsLoggedOnlyWhenItChanges) {
  make();
  installer->activate();
  service.finish(lastActivation());
  service.found(lastProperties(), {{"12", true}});
  executor.advance(3s);
  service.found(lastProperties(), {{"12", true}});
  executor.advance(3s);
  service.found(lastProperties(), {});
  EXPECT_EQ(countLines("OS extension properties: enabled=true"), 1u);
  EXPECT_EQ(countLines("OS extension properties: enabled=false"), 1u);
}

TEST_F(InstallerFixture, PollFailureFailsAndStopsThePoll) {
  make();
  installer->activate();
  service.finish(lastActivation());
  service.fail(lastProperties(), 2, "The service manager did not answer.");
  EXPECT_EQ(installer->status(), Status::failed("The service manager did not answer."));
  EXPECT_EQ(executor.pendingTimers(), 0u);
  EXPECT_EQ(countLines("Extension activation failed: The service manager did not answer."), 1u);
}

TEST_F(InstallerFixture, FirstBindingEventOverTwoRuns) {
  // First run on this machine: the key is absent.
  make();
  installer->activate();
  service.approve(lastActivation());
  installer->observedLiveSinkBinding(); // while needsApproval
  // The binding does not show in the status yet, but its side effects do not wait: the event is
  // sent and the key is written while approval is still needed.
  EXPECT_EQ(installer->status().value, C::needsApproval);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "extension_authorized");
  EXPECT_EQ(events[0].properties.at("is_first_time"), true);
  EXPECT_EQ(settings.boolValue(ExtensionInstaller::authorizedOnceKey), true);
  installer->observedLiveSinkBinding(); // second binding of the run: nothing sent
  EXPECT_EQ(events.size(), 1u);

  // The next run: a new installer over the same settings.
  make();
  // The event is sent once per installer, so the second run sends its own; the key kept in the
  // settings turns is_first_time to false.
  installer->observedLiveSinkBinding();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].properties.at("is_first_time"), false);
  EXPECT_EQ(installer->status().value, C::installed);
  // Three bindings over the two runs give one line: it is written when the status turns to
  // installed, which the first run did not reach.
  EXPECT_EQ(countLines("Observed live sink binding; marking extension as installed"), 1u);
}

TEST_F(InstallerFixture, UnconfiguredAnalyticsDropsTheEventButWritesTheKey) {
  analyticsConfigured = false;
  make();
  installer->observedLiveSinkBinding();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(settings.boolValue(ExtensionInstaller::authorizedOnceKey), true);
  EXPECT_TRUE(installer->hasObservedBinding());
}

// Clearing must not hang on a status change: the second binding finds the installer already
// installed and still has to reset the flag.
TEST_F(InstallerFixture, EveryBindingClearsTheUpgradeFlags) {
  make();
  installer->setHasDeferredUpgrade(true);
  installer->observedLiveSinkBinding();
  EXPECT_FALSE(installer->hasDeferredUpgrade());
  installer->setHasDeferredUpgrade(true);
  installer->observedLiveSinkBinding(); // already installed
  EXPECT_FALSE(installer->hasDeferredUpgrade());
  installer->lostSinkBinding();
  EXPECT_EQ(countLines("Lost sink binding; restarting the virtual camera"), 1u);
  installer->lostSinkBinding();
  EXPECT_EQ(countLines("Lost sink binding; restarting the virtual camera"), 1u);
}

// A lost daemon is started again by the installer itself; the status reads
// "restarting" (never "not installed") until the pump binds again.
TEST_F(InstallerFixture, ALostDaemonIsStartedAgainUntilThePumpBindsAgain) {
  make();
  installer->observedLiveSinkBinding();
  installer->lostSinkBinding();
  EXPECT_EQ(installer->status().value, C::restarting);
  executor.advance(0ms);
  ASSERT_EQ(service.count(Kind::activation), 1u) << "the first start is at once";
  // This request belongs to the restart, so its finish leaves the status alone. In the transition
  // table, a request from activate() that finishes while restarting leads to awaitingActivation
  // instead: the effect of an answer depends on what made the request.
  service.finish(lastActivation());
  EXPECT_EQ(installer->status().value, C::restarting) << "started is not yet bound";
  EXPECT_FALSE(installer->isPropertiesPollRunning());
  installer->observedLiveSinkBinding();
  EXPECT_EQ(installer->status().value, C::installed);
  EXPECT_EQ(executor.pendingTimers(), 0u);
  executor.advance(30s);
  EXPECT_EQ(service.count(Kind::activation), 1u);
}

// Starts that fail or never lead to a binding are tried three times (at 0,
// 1 and 3 s after the previous one ended), then the status fails with a
// text that says what happened; a daemon that runs already (the service
// manager restarted it) only waits for the binding.
TEST_F(InstallerFixture, ARestartIsTriedThreeTimesThenFailsWithAClearText) {
  make();
  installer->observedLiveSinkBinding();
  installer->lostSinkBinding();
  executor.advance(0ms);
  service.fail(lastActivation(), 3, "no daemon");
  executor.advance(999ms);
  EXPECT_EQ(service.count(Kind::activation), 1u);
  executor.advance(1ms);
  ASSERT_EQ(service.count(Kind::activation), 2u);
  // A cancelled request means that the daemon already runs. It is not treated as a failed start:
  // the try goes on waiting for the binding, as it would after a finish.
  service.fail(lastActivation(), ExtensionServiceError::requestCanceled);
  EXPECT_EQ(installer->status().value, C::restarting);
  executor.advance(ExtensionInstaller::restartBindWait); // no binding
  // The second try ended when the wait for the binding ran out, so the 3 s are counted from there
  // and not from the answer.
  executor.advance(3s);
  ASSERT_EQ(service.count(Kind::activation), 3u);
  service.finish(lastActivation());
  EXPECT_EQ(installer->status().value, C::restarting);
  executor.advance(ExtensionInstaller::restartBindWait);
  EXPECT_EQ(installer->status(),
            Status::failed("The virtual camera stopped and could not be restarted: the virtual camera did not come back."));
  EXPECT_EQ(executor.pendingTimers(), 0u);
  executor.advance(30s);
  EXPECT_EQ(service.count(Kind::activation), 3u);
}

// Each request is good for one final answer. The request a was finished before the binding, so the
// late failure must not turn installed into failed.
TEST_F(InstallerFixture, AnswersToRequestsNoLongerPendingAreDropped) {
  make();
  installer->activate();
  const auto a = lastActivation();
  service.finish(a);
  installer->observedLiveSinkBinding();
  // A repeated answer for a request that already ended, and answers for
  // requests the installer never made, change nothing.
  service.fail(a, 3, "late");
  // These go to the installer directly, since the fake throws for requests it did not hand out.
  // Its tokens count up from 1, so 997 to 999 are not in use here.
  installer->requestDidFinish({999, Kind::activation}, ExtensionRequestResult::completed);
  installer->requestNeedsUserApproval({998, Kind::activation});
  installer->requestFoundProperties({997, Kind::properties}, {{"1", true}});
  EXPECT_EQ(installer->status().value, C::installed);
  EXPECT_FALSE(installer->osReportsEnabled());
}

TEST_F(InstallerFixture, SettingsRunTheApprovalStepOrFallBackToHelp) {
  make();
  installer->openExtensionSettings();
  EXPECT_EQ(service.approvalSteps, 1);
  EXPECT_EQ(helpOpened, 0);
  // From here on the step reports that it could not start, which sends the user to the help and
  // writes one line.
  service.approvalStepStarts = false;
  installer->openExtensionSettings();
  EXPECT_EQ(helpOpened, 1);
  EXPECT_EQ(countLines("Failed to open the camera setup; falling back to the setup help"), 1u);
}

// The daemon runs before the kernel side is ready, so the pump may bind while
// the activation still runs: the status waits, but once the activation
// finishes with that binding still there, the camera runs.
TEST_F(InstallerFixture, ABindingWhileTheActivationRunsCountsOnceItFinishes) {
  enum class Answer { finish, cancelled };
  struct Row {
    const char* name;
    bool approval; // the activation asked for approval first
    // The steps run in this order: approval, binding, loss, answer. A loss makes sense only after
    // a binding.
    bool bind, lose;
    Answer answer;
    C to;
  };
  // Rows two and four differ only in the loss and end in installed and awaitingActivation: the
  // remembered binding is dropped again when the sink is lost, so the finish must start a normal
  // wait.
  const Row rows[] = {
      {"bound while requesting", false, true, false, Answer::finish, C::installed},
      {"bound while approval is needed", true, true, false, Answer::finish, C::installed},
      {"bound, reinstall cancelled", false, true, false, Answer::cancelled, C::installed},
      {"bound and lost again", true, true, true, Answer::finish, C::awaitingActivation},
      {"never bound", true, false, false, Answer::finish, C::awaitingActivation},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    installer->activate();
    const ExtensionRequest r = lastActivation();
    if (row.approval) {
      service.approve(r);
    }
    if (row.bind) {
      installer->observedLiveSinkBinding();
    }
    if (row.lose) {
      installer->lostSinkBinding();
    }
    EXPECT_EQ(installer->status().value, row.approval ? C::needsApproval : C::requesting);
    if (row.answer == Answer::finish) {
      service.finish(r);
    } else {
      // A cancelled reinstall ends like a finish, since the copy in place is already current: with
      // the binding remembered, it leads to installed and not to failed.
      service.fail(r, ExtensionServiceError::requestCanceled);
    }
    EXPECT_EQ(installer->status().value, row.to);
    EXPECT_EQ(installer->isPropertiesPollRunning(), row.to == C::awaitingActivation);
  }
}

// The route monitor's kernel side reaches the service only while approval is
// needed and the kernel side needs no administrator any more.
TEST_F(InstallerFixture, AKernelSideMadeReadyElsewhereIsHandedToTheServiceWhileApprovalIsNeeded) {
  using K = KernelSetup::State;
  struct Row {
    C status;
    K kernel;
    int looks;
  };
  // The first five rows hold the status at needsApproval and vary the kernel side; the last three
  // hold the kernel side at ready and vary the status. So each condition is seen to block the call
  // by itself.
  const Row rows[] = {
      {C::needsApproval, K::ready, 1},         {C::needsApproval, K::noVideo4Linux, 1},
      {C::needsApproval, K::moduleNotLoaded, 0}, {C::needsApproval, K::deviceMissing, 0},
      {C::needsApproval, K::deviceInaccessible, 0}, {C::requesting, K::ready, 0},
      {C::awaitingActivation, K::ready, 0},    {C::installed, K::ready, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(name(row.status));
    make();
    // The fake is shared by the rows, so its counter starts over here; otherwise the second row
    // would already see 2.
    service.kernelLooks = 0;
    reach(row.status);
    installer->observedKernelSide({row.kernel, "scripted"});
    EXPECT_EQ(service.kernelLooks, row.looks) << static_cast<int>(row.kernel);
  }
}

// A failed approval step leaves approval needed (the daemon is installed and
// runs) and says why until the next try or until approval is not needed.
TEST_F(InstallerFixture, AFailedApprovalStepKeepsWaitingAndSaysWhy) {
  make();
  const ExtensionRequest r = reach(C::needsApproval);
  installer->openExtensionSettings();
  // Unlike requestDidFail, this answer does not end the request: r stays pending, which lets it
  // finish further down.
  service.approvalFailed(r, "Authentication was dismissed.");
  EXPECT_EQ(installer->status().value, C::needsApproval);
  EXPECT_EQ(installer->approvalFailure(), "Authentication was dismissed.");
  installer->openExtensionSettings();
  EXPECT_EQ(installer->approvalFailure(), "") << "a new try is under way";
  service.approvalFailed(r, "No password prompt could be shown.");
  EXPECT_EQ(installer->approvalFailure(), "No password prompt could be shown.");
  // An answer for a request that no longer waits changes nothing.
  installer->approvalStepFailed({999, Kind::activation}, {std::string(ExtensionServiceError::domainName), 1, "late"});
  EXPECT_EQ(installer->approvalFailure(), "No password prompt could be shown.");
  service.finish(r);
  EXPECT_EQ(installer->status().value, C::awaitingActivation);
  EXPECT_EQ(installer->approvalFailure(), "");
}

TEST_F(InstallerFixture, ReplacementComparesVersionTextsExactly) {
  make();
  const ExtensionRequest r{1, Kind::activation};
  EXPECT_EQ(installer->actionForReplacing(r, {"11", true}, {"12", false}), ExtensionReplacementAction::replace);
  // 12 and 012 are the same number but different texts, so the copy is replaced. The launch check
  // compares numbers instead and sees no upgrade in the same pair.
  EXPECT_EQ(installer->actionForReplacing(r, {"12", true}, {"012", false}), ExtensionReplacementAction::replace);
  EXPECT_EQ(installer->actionForReplacing(r, {"12", true}, {"12", false}), ExtensionReplacementAction::cancel);
  EXPECT_EQ(countLines("Replacing existing extension (v11) with new (v12)"), 1u);
  EXPECT_EQ(countLines("Extension already at v12; cancelling redundant reinstall"), 1u);
}

} // namespace
} // namespace lanternfly::test
