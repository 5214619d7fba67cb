/*
 * Runs the setup sheet's rule over live state: the stored completion flag, the application's sheet
 * fields and the answer of the onboarding objects go into applySetupSheetRule, and its result is
 * written back to the application. Closing the window goes through the same rule once the override
 * is set, unless every step is done, in which case setup is finished instead.
 */
#include "Lanternfly/App/Model/SetupSheetPresenter.h"

#include "platform/settings/Settings.h"

namespace lanternfly::app {

SetupSheetPresenter::SetupSheetPresenter(LanternflyApp& app, platform::Settings& settings,
                                         Collaborators collaborators)
    : app_(app), settings_(settings), collaborators_(collaborators),
      model_(collaborators.installer, collaborators.permission, collaborators.screenRecording,
             collaborators.mountedSiblings,
             [&app] {
               // Looked up when the model asks, so the application may be given its relaunchSelf
               // after this constructor has run.
               if (app.relaunchSelf) {
                 app.relaunchSelf();
               }
             },
             [&app] { app.finishSetup(); }) {}

void SetupSheetPresenter::updatePresentation() {
  const bool completed = settings_.boolValue(AppKeys::setupCompleted).value_or(false);
  const SetupSheetState before{app_.isShowingSetupSheet.get(), app_.setupSheetIsFirstRun, app_.setupOverridden};
  // The override decides alone; the onboarding objects are read only without it.
  const bool present =
      !before.overridden && SetupSheetModel::shouldPresent(completed, collaborators_.installer,
                                                           collaborators_.permission, collaborators_.mountedSiblings);
  const SetupSheetState after = applySetupSheetRule(before, completed, present);
  // Written before isShowingSetupSheet, so whatever reacts to that value already reads the
  // matching kind of sheet.
  app_.setupSheetIsFirstRun = after.firstRun;
  app_.isShowingSetupSheet.set(after.showing);
}

void SetupSheetPresenter::closedByUser() {
  if (model_.isSetupComplete()) {
    app_.finishSetup();
    return;
  }
  app_.setupOverridden = true;
  updatePresentation();
}

} // namespace lanternfly::app
