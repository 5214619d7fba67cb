#pragma once
// The setup sheet's logic: whether the shell presents it, whether setup is
// complete, and for each step its state, title, detail and buttons, all
// derived afresh on every read from the four collaborators the shell hands
// in. The sheet keeps no state of its own; observe() tells the view when to
// read again.
//
// Setup is complete only while a call application can see the camera: the
// camera device or the PipeWire camera is on. Step 3 is done only while the
// camera device is; until then it offers to load the kernel module through
// the administrator step, or, where this kernel cannot have the module,
// says what the presenter can use instead.
//
// Main thread only, like its collaborators.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Lanternfly/Onboarding/CameraPermission.h"
#include "Lanternfly/Onboarding/MountedSiblingProbe.h"
#include "Lanternfly/Onboarding/SetupCollaborators.h"
#include "Lanternfly/Onboarding/StyledText.h"

namespace lanternfly {

enum class SetupStepState { pending, working, done };

struct SetupItemAction {
  std::string label;
  bool prominent = false;
  bool disabled = false;
  std::function<void()> action;
};

struct SetupStep {
  SetupStepState state = SetupStepState::pending;
  std::string title;
  std::optional<StyledText> detail;
  std::vector<SetupItemAction> actions;
};

struct ScreenRecordingStep {
  bool settled = false;    // counts towards completion
  bool authorized = false; // the icon: a checkmark, else a window
  std::string title;
  std::string detail;
  std::vector<SetupItemAction> actions;
};

class SetupSheetModel final {
public:
  SetupSheetModel(SetupInstaller& installer, CameraPermission& permission, SetupScreenRecording& screenRecording,
                  MountedSiblingProbe& mountedSiblings, std::function<void()> relaunch,
                  std::function<void()> onDismiss);

  // The shell's presentation rule (the screen-recording step never brings
  // the sheet back).
  static bool shouldPresent(bool setupCompleted, const SetupInstaller& installer, const CameraPermission& permission,
                            const MountedSiblingProbe& mountedSiblings);

  bool isSetupComplete() const;

  SetupStep cameraStep() const;
  SetupStep extensionStep() const;
  SetupStep approvalStep() const;
  ScreenRecordingStep screenRecordingStep() const;

  // The hint under the steps, and the text and buttons under "You did it":
  // what the presenter does next, by the routes that are on.
  std::string nextStepHint() const;
  std::string completionDetail() const;
  std::vector<SetupItemAction> completionActions() const;

  // The mounted-copies warning: none while no copy is listed.
  std::optional<std::string> mountedCopiesMessage() const;
  // One "Eject <volume>" per listed copy, in the probe's order.
  std::vector<SetupItemAction> ejectActions() const;

  // The sheet came on screen.
  void appeared();
  // "Take me there": hands back to the shell while setup is complete.
  void takeMeThere();

  // Calls `changed` after anything the sheet reads changed.
  [[nodiscard]] std::vector<platform::Subscription> observe(std::function<void()> changed);

private:
  bool restartPending() const;
  // Step 3 while the camera runs without its device.
  void describeMissingDevice(SetupStep& step, const CameraRouteState& routes) const;
  SetupItemAction loadModuleAction() const;

  SetupInstaller& installer_;
  CameraPermission& permission_;
  SetupScreenRecording& screenRecording_;
  MountedSiblingProbe& mountedSiblings_;
  const std::function<void()> relaunch_;
  const std::function<void()> onDismiss_;
};

} // namespace lanternfly
