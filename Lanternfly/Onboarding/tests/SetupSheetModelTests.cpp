/*
 * Checks what the setup sheet shows and does as camera access, the installer, the camera's routes,
 * screen recording and mounted copies change, along with the small bold markup its texts use. The
 * table tests build a fresh SheetFixture for each row, write the fakes' fields and compare the
 * titles, details and buttons of the steps the model returns. Buttons are pressed by calling their
 * action, and the fakes' counters show where the press arrived. The model reads the fakes anew on
 * each call, so a test changes a field and asks again; notifying matters only where observers are
 * under test.
 */
#include "Lanternfly/Onboarding/SetupSheetModel.h"

#include <gtest/gtest.h>

#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "Lanternfly/Onboarding/tests/OnboardingTestSupport.h"
#include "Lanternfly/Onboarding/tests/SetupFakes.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using platform::CameraAuthorization;
using Kind = ExtensionStatus::Kind;

namespace {

// Folds label and prominence into one string, "(P)" for prominent and "(B)" for the rest, so a
// single comparison of lists checks the number, order, wording and weight of the buttons.
std::vector<std::string> labels(const std::vector<SetupItemAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.label + (a.prominent ? " (P)" : " (B)"));
  return out;
}

// An absent detail gets a marker text of its own. The tables compare only the start of a detail,
// and an empty expectation would match any text, so absence needs something to match.
std::string detailText(const SetupStep& step) { return step.detail ? plainString(*step.detail) : "<none>"; }

} // namespace

TEST(StyledText, TurnsDoubleStarSpansIntoBoldRuns) {
  EXPECT_EQ(parseBoldMarkup("Head to **Privacy**, then **Later**."),
            (std::optional<StyledText>{{{"Head to ", false}, {"Privacy", true}, {", then ", false}, {"Later", true},
                                        {".", false}}}));
  EXPECT_EQ(parseBoldMarkup("**all**"), (std::optional<StyledText>{{{"all", true}}}));
  EXPECT_EQ(parseBoldMarkup("plain"), (std::optional<StyledText>{{{"plain", false}}}));
  // A pair of markers with nothing between them adds no run, not even an empty bold one.
  EXPECT_EQ(parseBoldMarkup("empty ****"), (std::optional<StyledText>{{{"empty ", false}}}));
  // A single star is ordinary text and does not split the run.
  EXPECT_EQ(parseBoldMarkup("a * b"), (std::optional<StyledText>{{{"a * b", false}}}));
  // An unclosed marker rejects the whole text instead of returning the part read so far, even
  // where an earlier pair was closed properly.
  EXPECT_EQ(parseBoldMarkup("open **bold"), std::nullopt);
  EXPECT_EQ(parseBoldMarkup("**one** and **two"), std::nullopt);
}

TEST(SetupSheetModel, PresentsUntilEverythingButScreenRecordingIsDone) {
  struct Case {
    bool setupCompleted;
    CameraAuthorization camera;
    Kind installer;
    bool deferredUpgrade;
    bool sibling;
    bool present;
  };
  const auto A = CameraAuthorization::authorized;
  // The second row is the one that needs no sheet. Each other row departs from it in a single
  // field, so a failing row names the condition at fault.
  const Case cases[] = {
      {false, A, Kind::installed, false, false, true},
      {true, A, Kind::installed, false, false, false},
      {true, CameraAuthorization::denied, Kind::installed, false, false, true},
      {true, CameraAuthorization::notDetermined, Kind::installed, false, false, true},
      {true, A, Kind::idle, false, false, true},
      {true, A, Kind::requesting, false, false, true},
      {true, A, Kind::awaitingActivation, false, false, true},
      {true, A, Kind::installed, true, false, true},
      {true, A, Kind::installed, false, true, true},
  };
  for (const Case& c : cases) {
    SheetFixture f(c.camera);
    f.installer.state = ExtensionStatus::of(c.installer);
    f.installer.deferred = c.deferredUpgrade;
    if (c.sibling) f.addSibling("Stick");
    // The fixture leaves screen recording unanswered throughout, and shouldPresent() is not even
    // given it, so the second row also shows that this step alone does not bring the sheet back.
    EXPECT_EQ(SetupSheetModel::shouldPresent(c.setupCompleted, f.installer, *f.camera, *f.probe), c.present)
        << c.setupCompleted << " camera " << int(c.camera) << " installer " << int(c.installer)
        << " deferred " << c.deferredUpgrade << " sibling " << c.sibling;
  }
}

// Starts from a complete setup and takes away one condition at a time, restoring it before the
// next, so each false answer has one cause.
TEST(SetupSheetModel, CompletesOnlyWithEveryConditionMet) {
  SheetFixture f(CameraAuthorization::authorized);
  f.installer.state = ExtensionStatus::of(Kind::installed);
  f.screen.deferred = true;
  EXPECT_TRUE(f.model->isSetupComplete()) << "a skipped screen-recording step counts";
  // takeMeThere() checks completion itself: here it dismisses the sheet, and below the same call
  // leaves the count at 1.
  f.model->takeMeThere();
  EXPECT_EQ(f.dismissed, 1);

  f.screen.deferred = false;
  EXPECT_FALSE(f.model->isSetupComplete()) << "screen recording never answered";
  f.model->takeMeThere();
  EXPECT_EQ(f.dismissed, 1) << "Return does nothing while incomplete";
  // Having been asked is enough, whatever the answer was: authorized is still false here.
  f.screen.prompted = true;
  EXPECT_TRUE(f.model->isSetupComplete());
  // A waiting upgrade blocks completion although the installer's status is still installed.
  f.installer.deferred = true;
  EXPECT_FALSE(f.model->isSetupComplete());
  f.installer.deferred = false;
  f.addSibling("Stick");
  EXPECT_FALSE(f.model->isSetupComplete());
}

TEST(SetupSheetModel, CameraStepFollowsAccess) {
  SheetFixture asking(CameraAuthorization::notDetermined);
  SetupStep step = asking.model->cameraStep();
  EXPECT_EQ(step.state, SetupStepState::pending);
  EXPECT_EQ(step.title, "Let's start with your camera");
  EXPECT_EQ(detailText(step), "Lanternfly needs to see you to put you behind your slides.");
  EXPECT_EQ(labels(step.actions), std::vector<std::string>{"Allow Camera Access (P)"});
  // The press reaches the backend, which keeps the request pending, so access is still undecided
  // afterwards.
  step.actions[0].action();
  EXPECT_EQ(asking.backend.pendingRequests.size(), 1u);

  // Denied and restricted lead to the same step and the same way out of it.
  for (auto off : {CameraAuthorization::denied, CameraAuthorization::restricted}) {
    SheetFixture f(off);
    step = f.model->cameraStep();
    EXPECT_EQ(step.title, "Camera access is off");
    ASSERT_TRUE(step.detail);
    EXPECT_NE(detailText(step).find("video group"), std::string::npos);
    EXPECT_EQ(labels(step.actions), std::vector<std::string>{"Open User Settings (P)"});
    step.actions[0].action();
    // Opening the settings turns the button into a restart. The step is fetched again because the
    // one in hand still holds the old button.
    EXPECT_EQ(labels(f.model->cameraStep().actions), std::vector<std::string>{"Restart Lanternfly (P)"});
    f.model->cameraStep().actions[0].action();
    EXPECT_EQ(f.relaunched, 1);
  }

  SheetFixture later(CameraAuthorization::denied);
  later.backend.denial = platform::CameraDenial::needsNewLogin;
  // The denial's reason was changed after the fixture was built, so the permission has to refresh
  // before the step can show it.
  later.camera->refresh("poll");
  EXPECT_NE(detailText(later.model->cameraStep()).find("this login started before"), std::string::npos);
  // The text asks for a new login; no button pretends to do it instead
  // (neither the user settings nor a relaunch changes this login's groups).
  EXPECT_TRUE(later.model->cameraStep().actions.empty());
  // In the cases above, opening the settings led to a restart button. With this denial it must
  // not, so the list is checked once more afterwards.
  later.camera->openPrivacySettings();
  EXPECT_TRUE(later.model->cameraStep().actions.empty());

  SheetFixture done(CameraAuthorization::authorized);
  step = done.model->cameraStep();
  EXPECT_EQ(step.state, SetupStepState::done);
  EXPECT_EQ(step.title, "Camera access");
  EXPECT_FALSE(step.detail);
  EXPECT_TRUE(step.actions.empty());
}

TEST(SetupSheetModel, ExtensionAndApprovalStepsFollowTheInstaller) {
  // Both steps come from the same installer fields, so each row states what is expected of the two
  // together. The details hold only the start of the text; the titles and buttons are compared
  // whole.
  struct Case {
    ExtensionStatus status;
    bool autoUpgrading, approvedRestart, deferred;
    SetupStepState extensionState;
    std::string extensionDetail;
    std::vector<std::string> extensionButtons;
    SetupStepState approvalState;
    std::string approvalTitle;
    std::string approvalDetailStart;
    std::vector<std::string> approvalButtons;
  };
  const std::string approve = "Click Load Camera Module";
  // Step 2 counts as done from needsApproval on, even while its detail still speaks of an update.
  // Step 3 turns from approving to restarting once the approval or an upgrade waits for a restart;
  // when both wait, the upgrade's text wins. A waiting upgrade also keeps step 3 pending when the
  // status is installed.
  const Case cases[] = {
      {ExtensionStatus::of(Kind::idle), false, false, false, SetupStepState::pending, "This installs a small helper",
       {"Install (P)"}, SetupStepState::pending, "Approve the camera module", "<none>", {}},
      {ExtensionStatus::failed("The daemon did not start."), false, false, false, SetupStepState::pending,
       "The daemon did not start.", {"Try Again (P)"}, SetupStepState::pending, "Approve the camera module", "<none>", {}},
      {ExtensionStatus::of(Kind::requesting), true, false, false, SetupStepState::working,
       "Updating the camera helper\u2026", {}, SetupStepState::pending, "Approve the camera module", "<none>", {}},
      {ExtensionStatus::of(Kind::needsApproval), true, false, false, SetupStepState::done,
       "Updating the camera helper\u2026", {}, SetupStepState::pending, "One last approval", approve,
       {"Load Camera Module (P)"}},
      {ExtensionStatus::of(Kind::awaitingActivation), false, false, false, SetupStepState::done, "<none>", {},
       SetupStepState::pending, "One last approval", approve, {"Load Camera Module (P)"}},
      {ExtensionStatus::of(Kind::awaitingActivation), false, true, false, SetupStepState::done, "<none>", {},
       SetupStepState::pending, "Almost there, just a restart", "Lanternfly is approved. A quick restart and you're live.",
       {"Restart Lanternfly (P)"}},
      {ExtensionStatus::of(Kind::awaitingActivation), false, true, true, SetupStepState::done, "<none>", {},
       SetupStepState::pending, "Almost there, just a restart", "A camera helper update is ready. Restart to apply it.",
       {"Restart Lanternfly (P)"}},
      {ExtensionStatus::of(Kind::installed), false, false, true, SetupStepState::done, "<none>", {},
       SetupStepState::pending, "Almost there, just a restart", "A camera helper update is ready. Restart to apply it.",
       {"Restart Lanternfly (P)"}},
      {ExtensionStatus::of(Kind::installed), false, false, false, SetupStepState::done, "<none>", {},
       SetupStepState::done, "Approve the camera module", "<none>", {}},
  };
  for (const Case& c : cases) {
    SheetFixture f(CameraAuthorization::authorized);
    f.installer.state = c.status;
    f.installer.autoUpgrading = c.autoUpgrading;
    f.installer.approvedRestart = c.approvedRestart;
    f.installer.deferred = c.deferred;
    // Packs the row into one number for the failure message: the kind times 100, plus 4, 2 and 1
    // for the three flags. A row with approvedRestart and deferred set ends in 03; the flags reach
    // 7 at most and never run into the kind.
    SCOPED_TRACE(int(c.status.kind) * 100 + c.autoUpgrading * 4 + c.approvedRestart * 2 + c.deferred);
    SetupStep ext = f.model->extensionStep();
    EXPECT_EQ(ext.title, "Add Lanternfly to your camera list");
    EXPECT_EQ(ext.state, c.extensionState);
    // rfind with start 0 can match only at the beginning, so this is a prefix test. The full text
    // is printed on failure.
    EXPECT_EQ(detailText(ext).rfind(c.extensionDetail, 0), 0u) << detailText(ext);
    EXPECT_EQ(labels(ext.actions), c.extensionButtons);
    SetupStep approval = f.model->approvalStep();
    EXPECT_EQ(approval.state, c.approvalState);
    EXPECT_EQ(approval.title, c.approvalTitle);
    EXPECT_EQ(detailText(approval).rfind(c.approvalDetailStart, 0), 0u) << detailText(approval);
    EXPECT_EQ(labels(approval.actions), c.approvalButtons);
  }
}

// A load that did not happen keeps step 2 done (the helper runs) and step 3
// offering the load again, saying why and what to do.
TEST(SetupSheetModel, AFailedModuleLoadSaysWhyUnderStepThree) {
  namespace texts = ExtensionFailureTexts;
  struct Case {
    std::string failure;
    std::string detailEnd;
  };
  // The two known failures bring their own remedy, looked up by the failure text itself. The third
  // has none of its own and ends with the general advice to try again.
  const Case cases[] = {
      {std::string(texts::authenticationDismissed), std::string(texts::remedy(texts::authenticationDismissed))},
      {std::string(texts::noAuthenticationAgent), std::string(texts::remedy(texts::noAuthenticationAgent))},
      {"The camera setup failed: cannot write /etc/modprobe.d/lanternfly.conf",
       "Click Load Camera Module to try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    SheetFixture f(CameraAuthorization::authorized);
    f.installer.state = ExtensionStatus::of(Kind::needsApproval);
    f.installer.failedApproval = c.failure;
    EXPECT_EQ(f.model->extensionStep().state, SetupStepState::done);
    SetupStep approval = f.model->approvalStep();
    EXPECT_EQ(approval.state, SetupStepState::pending);
    EXPECT_EQ(approval.title, "One last approval");
    // Compared whole, not by its start: the failure word for word, one space, then the remedy.
    EXPECT_EQ(detailText(approval), c.failure + " " + c.detailEnd);
    EXPECT_EQ(labels(approval.actions), std::vector<std::string>{"Load Camera Module (P)"});
  }
}

// With the camera running, what call applications can see decides the rest:
// step 3 is done only with the camera device, setup completes only with a
// route on, and the sheet offers the module load where it can be had or
// says what to use instead where it cannot.
TEST(SetupSheetModel, TheCamerasRoutesDecideStepThreeAndCompletion) {
  using KS = KernelSetup::State;
  // The step, the hint below the list and the text shown on completion are worked out separately
  // from the same routes, so a row states all three. The field what serves only the failure
  // message.
  struct Case {
    const char* what;
    CameraRouteState routes;
    SetupStepState state;
    const char* title;
    const char* detailStart;
    std::vector<std::string> buttons;
    bool complete;
    const char* hintStart;
    const char* completionStart;
    std::vector<std::string> completionButtons;
  };
  const char* callApps = "Choose Lanternfly from the camera menu in Zoom";
  const char* pipeWireApps = "Choose Lanternfly in an application that reads PipeWire cameras";
  const char* notYet = "Once call applications can see Lanternfly (step 3)";
  const char* everywhere = "When you're ready to go on, choose Lanternfly from the camera menu";
  const char* pipeWireOnly = "When you're ready to go on, choose Lanternfly in an application that reads PipeWire";
  // Completion needs a route, not a finished step 3: with PipeWire alone the step stays pending
  // and the setup is still complete. The load is offered where the module is missing or not
  // loaded, and not where the kernel cannot take it or the device is there but off. Only PipeWire
  // with a missing module offers the load again on completion.
  const Case cases[] = {
      {"both routes", routesOf(true, true), SetupStepState::done, "Approve the camera module", "<none>", {}, true,
       callApps, everywhere, {}},
      {"device only", routesOf(true, false), SetupStepState::done, "Approve the camera module", "<none>", {}, true,
       callApps, everywhere, {}},
      {"PipeWire only, no module possible", routesOf(false, true, KS::noVideo4Linux), SetupStepState::pending,
       "No camera device on this system", "This system's kernel cannot load", {}, true, pipeWireApps, pipeWireOnly,
       {}},
      {"neither, no module possible", routesOf(false, false, KS::noVideo4Linux), SetupStepState::pending,
       "No camera device on this system", "This system's kernel cannot load the camera module that browsers and "
       "most call applications read, and PipeWire is not running", {}, false, notYet, everywhere, {}},
      {"neither, module not loaded", routesOf(false, false, KS::moduleNotLoaded), SetupStepState::pending,
       "Load the camera module", "Browsers and most call applications find cameras", {"Load Camera Module (P)"},
       false, notYet, everywhere, {}},
      {"PipeWire only, module missing", routesOf(false, true, KS::moduleMissing), SetupStepState::pending,
       "Load the camera module", "Browsers and most call applications find cameras through the v4l2loopback kernel "
       "module, which is not installed", {"Load Camera Module (P)"}, true, pipeWireApps, pipeWireOnly,
       {"Load Camera Module (P)"}},
      {"device there but not published", routesOf(false, false, KS::ready), SetupStepState::pending,
       "The camera device is off", "no device labelled Lanternfly", {}, false, notYet, everywhere, {}},
      {"not asked yet", CameraRouteState{}, SetupStepState::pending, "Approve the camera module", "<none>", {}, false,
       callApps, everywhere, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetFixture f(CameraAuthorization::authorized);
    f.installer.state = ExtensionStatus::of(Kind::installed);
    f.installer.routes = c.routes;
    // Settles screen recording, so in these rows completion hangs on the routes alone.
    f.screen.deferred = true;
    SetupStep approval = f.model->approvalStep();
    EXPECT_EQ(approval.state, c.state);
    EXPECT_EQ(approval.title, c.title);
    EXPECT_EQ(detailText(approval).rfind(c.detailStart, 0), 0u) << detailText(approval);
    EXPECT_EQ(labels(approval.actions), c.buttons);
    EXPECT_EQ(f.model->isSetupComplete(), c.complete);
    EXPECT_EQ(f.model->nextStepHint().rfind(c.hintStart, 0), 0u) << f.model->nextStepHint();
    EXPECT_EQ(f.model->completionDetail().rfind(c.completionStart, 0), 0u) << f.model->completionDetail();
    EXPECT_EQ(labels(f.model->completionActions()), c.completionButtons);
    // Presses whatever step 3 offers. The count must equal the number of expected buttons, so a
    // row without buttons also shows that nothing asked for a load by itself.
    for (auto& action : approval.actions) {
      action.action();
    }
    EXPECT_EQ(f.installer.settingsOpened, static_cast<int>(c.buttons.size())) << "the load goes through the installer";
  }
}

// A route that goes away after setup completed takes completion back, and a
// change of routes alone redraws the sheet.
TEST(SetupSheetModel, ARouteGoingAwayWithdrawsCompletion) {
  SheetFixture f(CameraAuthorization::authorized);
  f.installer.state = ExtensionStatus::of(Kind::installed);
  f.screen.deferred = true;
  int redraws = 0;
  auto subscriptions = f.model->observe([&] { ++redraws; });
  ASSERT_TRUE(f.model->isSetupComplete());
  // Writing the field is silent. The next line hands the installer its present status again, so
  // observers are told while nothing but the routes has changed.
  f.installer.routes = routesOf(false, false, KernelSetup::State::moduleNotLoaded);
  f.installer.set(f.installer.state);
  // Asks for at least one redraw, since how many the model sends for one change is not the point
  // here.
  EXPECT_GE(redraws, 1);
  EXPECT_FALSE(f.model->isSetupComplete());
  EXPECT_EQ(f.model->approvalStep().title, "Load the camera module");
}

TEST(SetupSheetModel, ButtonsCallTheirCollaborators) {
  SheetFixture f(CameraAuthorization::authorized);
  // The fake starts idle, so the first button is Install. Here at() fails the test when a step has
  // no button, where plain indexing would read past the end.
  f.model->extensionStep().actions.at(0).action();
  EXPECT_EQ(f.installer.activations, 1);
  f.installer.state = ExtensionStatus::of(Kind::needsApproval);
  f.model->approvalStep().actions.at(0).action();
  EXPECT_EQ(f.installer.settingsOpened, 1);
  // With the approval waiting for a restart, the same place in step 3 holds a button that goes to
  // the relaunch callback and no longer to the installer.
  f.installer.approvedRestart = true;
  f.installer.state = ExtensionStatus::of(Kind::awaitingActivation);
  f.model->approvalStep().actions.at(0).action();
  EXPECT_EQ(f.relaunched, 1);
}

TEST(SetupSheetModel, ScreenRecordingStepTestsPromptedBeforeDeferredForButtons) {
  struct Case {
    bool a, p, d, o;
    std::string title;
    std::vector<std::string> buttons;
    bool settled;
  };
  // The title follows the skip, but the buttons look at the prompt first. A user who was prompted
  // and also skipped reads the "later?" title with Open Settings, while one who skipped unprompted
  // gets a plain Allow. Once the settings have been opened, the prompted cases offer Try Again.
  // Only the first row, neither prompted nor skipped, is unsettled.
  const Case cases[] = {
      {false, false, false, false, "Want to share app windows too?", {"Allow (P)", "Skip (B)"}, false},
      {false, false, true, false, "Want to share app windows later?", {"Allow (B)"}, true},
      {false, true, false, false, "Screen Recording is off", {"Open Settings (P)"}, true},
      {false, true, false, true, "Screen Recording is off", {"Try Again (P)"}, true},
      {false, true, true, false, "Want to share app windows later?", {"Open Settings (P)"}, true},
      {false, true, true, true, "Want to share app windows later?", {"Try Again (P)"}, true},
      {true, true, true, true, "Screen Recording is on", {}, true},
  };
  for (const Case& c : cases) {
    SheetFixture f(CameraAuthorization::authorized);
    f.screen.authorized = c.a;
    f.screen.prompted = c.p;
    f.screen.deferred = c.d;
    f.screen.opened = c.o;
    ScreenRecordingStep step = f.model->screenRecordingStep();
    // Titles repeat between rows, so the flags are added as a number from 0 to 15: prompted and
    // deferred alone give 4 + 2 = 6.
    SCOPED_TRACE(c.title + std::to_string(c.a * 8 + c.p * 4 + c.d * 2 + c.o));
    EXPECT_EQ(step.title, c.title);
    EXPECT_EQ(labels(step.actions), c.buttons);
    EXPECT_EQ(step.settled, c.settled);
    EXPECT_EQ(step.authorized, c.a);
    EXPECT_FALSE(step.detail.empty());
  }
  SheetFixture f(CameraAuthorization::authorized);
  // Both buttons come from one fetched list. The fake only counts, so pressing Allow does not take
  // Skip away.
  auto actions = f.model->screenRecordingStep().actions;
  actions[0].action();
  actions[1].action();
  EXPECT_EQ(f.screen.requests, 1);
  EXPECT_EQ(f.screen.defers, 1);
}

TEST(SetupSheetModel, MountedCopiesWarningListsEachVolumeAndEjectsIt) {
  SheetFixture f(CameraAuthorization::authorized);
  EXPECT_FALSE(f.model->mountedCopiesMessage());
  EXPECT_TRUE(f.model->ejectActions().empty());
  // The space in the name also takes the volume through the mount table's escaping, and the label
  // must come back with a real space.
  f.addSibling("Lanternfly 2");
  ASSERT_TRUE(f.model->mountedCopiesMessage());
  EXPECT_EQ(f.model->mountedCopiesMessage()->rfind("Another copy", 0), 0u);
  EXPECT_EQ(labels(f.model->ejectActions()), std::vector<std::string>{"Eject Lanternfly 2 (B)"});
  // A second copy switches the message to the plural. Archive is listed first although it was
  // mounted last, so the buttons do not follow the order of mounting.
  f.addSibling("Archive");
  EXPECT_EQ(f.model->mountedCopiesMessage()->rfind("Other copies", 0), 0u);
  EXPECT_EQ(labels(f.model->ejectActions()),
            (std::vector<std::string>{"Eject Archive (B)", "Eject Lanternfly 2 (B)"}));
  // Index 1 is therefore Lanternfly 2.
  f.model->ejectActions()[1].action();
  // The ejection runs on the probe's worker, so the test waits for it before reading what was
  // ejected.
  f.probe->waitForWorker();
  // What gets ejected is the device from the mount table, not the folder it is mounted on.
  EXPECT_EQ(f.ejector.ejected(), std::vector<std::string>{"/dev/Lanternfly 2"});
}

TEST(SetupSheetModel, TellsTheViewOfEveryChangeItReads) {
  SheetFixture f(CameraAuthorization::notDetermined);
  int changes = 0;
  // The subscriptions have to be kept for as long as the changes are to be counted.
  auto subs = f.model->observe([&] { ++changes; });
  f.installer.set(ExtensionStatus::of(Kind::requesting));
  f.screen.set([&] { f.screen.deferred = true; });
  // Changing the backend tells nobody. The permission finds the new status when it refreshes, and
  // that is the change the model passes on.
  f.backend.status = CameraAuthorization::authorized;
  f.camera->refresh("poll");
  f.addSibling("Stick");
  // One notification for each of the four sources: installer, screen recording, camera and mounted
  // copies. The exact count catches a source that is missed as well as one reported twice.
  EXPECT_EQ(changes, 4);
  // Dropping the subscriptions ends the notices, so the installer's next change leaves the count
  // at 4.
  subs.clear();
  f.installer.set(ExtensionStatus::of(Kind::installed));
  EXPECT_EQ(changes, 4);
}
