#pragma once
// Whether the setup sheet is up, and what it shows: runs the rule that opens
// and closes the sheet over the application's state (the override, the
// stored setup flag, and whether the onboarding objects still want the
// sheet), and holds the sheet's model over those objects, whose finish
// action is the application's.
//
// Main thread only.

#include "Lanternfly/App/Model/LanternflyApp.h"
#include "Lanternfly/App/Model/ShellCommands.h"
#include "Lanternfly/Onboarding/SetupSheetModel.h"

namespace lanternfly::app {

class SetupSheetPresenter final {
public:
  struct Collaborators {
    SetupInstaller& installer;
    CameraPermission& permission;
    SetupScreenRecording& screenRecording;
    MountedSiblingProbe& mountedSiblings;
  };

  // Everything must outlive the presenter.
  SetupSheetPresenter(LanternflyApp& app, platform::Settings& settings, Collaborators collaborators);
  SetupSheetPresenter(const SetupSheetPresenter&) = delete;
  SetupSheetPresenter& operator=(const SetupSheetPresenter&) = delete;

  // The application's presentation rule: sets its isShowingSetupSheet and
  // setupSheetIsFirstRun.
  void updatePresentation();
  // The user closed the sheet's window (its close button, Escape): once
  // every step is done that is "Take me there"; before, the sheet stays away
  // for the rest of this run, as with the setup override.
  void closedByUser();

  SetupSheetModel& model() { return model_; }

private:
  LanternflyApp& app_;
  platform::Settings& settings_;
  const Collaborators collaborators_;
  SetupSheetModel model_;
};

} // namespace lanternfly::app
