/*
 * Carries out the shell's menu commands and the setup sheet's rule. A command typically asks
 * through a modal alert, goes on only for the index of the acting button, and then calls its
 * hooks, testing that each optional one is set. Camera removal, the update check and the bridge
 * start finish in callbacks that hold this object, so it has to be alive when they answer. The
 * bridge also counts its starts and stops, which lets a late answer be told from a current one.
 */
#include "Lanternfly/App/Model/ShellCommands.h"

#include "Lanternfly/Update/UpdateCheckFailure.h"
#include "Lanternfly/Version.h"
#include "platform/Log.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {

namespace {

// The logger is looked up on the first call and the reference kept for the later ones.
const platform::Logger& shellCommandsLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "Shell");
  return logger;
}

using Style = ShellAlert::Style;

} // namespace

// The override wins over everything and hides the sheet. Otherwise firstRun is fixed at the moment
// the sheet opens: with setup not yet completed it becomes true, and it keeps that value while the
// sheet is up. A first-run sheet therefore stays open when shouldPresent turns false, while one
// opened after a completed setup closes by itself.
SetupSheetState applySetupSheetRule(SetupSheetState state, bool setupCompleted, bool shouldPresent) {
  if (state.overridden) {
    state.showing = false;
    return state;
  }
  if (shouldPresent && !state.showing) {
    state.firstRun = !setupCompleted;
    state.showing = true;
  } else if (!shouldPresent && state.showing && !state.firstRun) {
    state.showing = false;
  }
  return state;
}

ShellCommands::ShellCommands(platform::Settings& settings, ShellAlertPresenter& alerts, Hooks hooks)
    : settings_(settings), alerts_(alerts), hooks_(std::move(hooks)) {}

ShellAlert ShellCommands::aboutAlert() {
  std::string versionLine = "Version " + std::string(version::shortVersion);
  // The build is added only when it says something new: version 1.2 with build 45 gives "Version
  // 1.2 (45)", while an empty build or one equal to 1.2 gives "Version 1.2".
  if (!version::build.empty() && version::build != version::shortVersion) {
    versionLine += " (" + std::string(version::build) + ")";
  }
  return {"Lanternfly",
          versionLine + "\n\nVirtual camera for presentations.\nShare your deck on every call.\n\n\u00A9 2026 Quillmere Studio",
          Style::informational,
          {"OK"}};
}

ShellAlert ShellCommands::linkNotOpenedAlert(const std::string& url, const std::string& reason) {
  return {"Couldn't open the link",
          "No web browser opened it (" + reason + "). Copy this address into a browser:\n\n" + url,
          Style::informational,
          {"OK"}};
}

void ShellCommands::confirmResetFirstRun() {
  const int choice = alerts_.runModal(
      {"Reset the first-run walkthrough?",
       "Lanternfly will quit and reopen, showing the setup steps and welcome guide again as if it were your first "
       "launch. Your camera selection and other preferences stay as they are.",
       Style::informational,
       {"Cancel", "Reset and Reopen"}});
  // Index 1 is the acting button. Cancel is 0 and an alert closed another way is -1, so both leave
  // the settings untouched.
  if (choice != 1) {
    return;
  }
  for (std::string_view key : FirstRunKeys::all) {
    settings_.remove(key);
  }
  // The keys must be gone from storage before the relaunch: Relauncher starts the new process
  // before this one writes its settings out on leaving, so the new one could otherwise still read
  // the old values.
  settings_.synchronize();
  if (hooks_.relaunchSelf) {
    hooks_.relaunchSelf();
  }
}

bool ShellCommands::confirmSkipSetup() {
  return alerts_.runModal(
             {"Skip the setup walkthrough?",
              "Lanternfly will dismiss the setup sheet for this session, even if a step looks incomplete. Camera "
              "output, the helper extension, and the virtual camera may not work until the underlying state is fixed "
              "\u2014 this override only hides the modal, it doesn't repair anything.\n\nMostly useful when "
              "Lanternfly is wrong about what's broken (e.g. a developer build alongside a production install). A "
              "relaunch puts the modal back to its normal behavior.",
              Style::warning,
              {"Cancel", "Skip Anyway"}}) == 1;
}

void ShellCommands::skipSetupOverride() {
  if (!confirmSkipSetup()) {
    return;
  }
  // The override is set first because the presentation update reads it; in the other order the
  // sheet would stay up until some later update.
  if (hooks_.setSetupOverridden) {
    hooks_.setSetupOverridden(true);
  }
  if (hooks_.updateSetupSheetPresentation) {
    hooks_.updateSetupSheetPresentation();
  }
}

void ShellCommands::confirmRemoveCamera() {
  const int choice = alerts_.runModal(
      {"Remove the Lanternfly camera?",
       "This removes Lanternfly's virtual camera from your computer. It will no longer appear as a camera in Zoom, "
       "Google Meet, or other apps.\n\nThe system may ask for your password to remove the camera helper. You can add "
       "it back any time by reopening Lanternfly.",
       Style::warning,
       {"Cancel", "Remove Camera"}});
  if (choice != 1 || !hooks_.removeCamera) {
    return;
  }
  // The pump's stop is handed over as the step that releases the sink, so the remover decides when
  // to run it. The failed case below starts the pump again to match.
  hooks_.removeCamera(hooks_.stopPump, [this](const ExtensionDeactivationResult& result) {
    presentRemovalResult(result);
  });
}

void ShellCommands::presentRemovalResult(const ExtensionDeactivationResult& result) {
  using Case = ExtensionDeactivationResult::Case;
  // Stored before any alert is shown, so the record is already written if the user quits from the
  // alert. A removal that waits for a restart counts as removed too.
  if (result.value != Case::failed) {
    settings_.set(cameraRemovedKey, true);
    settings_.synchronize();
  }
  switch (result.value) {
  case Case::removed:
    if (alerts_.runModal({"Lanternfly's camera has been removed.",
                          "If a call app is open, quit and reopen it so it drops Lanternfly from its camera list. You "
                          "can delete Lanternfly now if you're finished with it, or reopen it any time to add the "
                          "camera back.",
                          Style::informational,
                          {"Quit Lanternfly", "Later"}}) == 0) {
      // Index 0 is Quit here. "Later" (1) and closing the alert (-1) both take the other branch,
      // where the application keeps running with its camera off.
      if (hooks_.requestQuit) {
        hooks_.requestQuit();
      }
    } else if (hooks_.cameraOff) {
      hooks_.cameraOff();
    }
    return;
  case Case::removedAfterReboot:
    alerts_.runModal({"Restart to finish removing the camera.",
                      "Your computer needs a restart to finish removing the Lanternfly camera. After you restart, it "
                      "won't appear in Zoom or other apps.",
                      Style::informational,
                      {"OK"}});
    if (hooks_.cameraOff) {
      hooks_.cameraOff();
    }
    return;
  case Case::failed:
    // The camera output comes back before the user reads why.
    if (hooks_.startPump) {
      hooks_.startPump();
    }
    // The settings open only for index 0; OK and closing the alert (-1) do nothing more.
    if (alerts_.runModal({"The system didn't finish removing the camera.",
                          "Quit Lanternfly and uninstall it, which removes the camera for good. You can also remove "
                          "it now in the camera extension settings.",
                          Style::informational,
                          {"Open Camera Extension Settings", "OK"}}) == 0 &&
        hooks_.openExtensionSettings) {
      hooks_.openExtensionSettings();
    }
    return;
  }
}

void ShellCommands::openCompatibilityPage() {
  if (hooks_.openURL) {
    hooks_.openURL(std::string(compatibilityPage));
  }
}

void ShellCommands::runInteractiveUpdateCheck() {
  if (!hooks_.checkForUpdatesNow) {
    return;
  }
  hooks_.checkForUpdatesNow([this](const UpdateCheckOutcome& outcome) {
    // A failure is reported ahead of the offer. When an update is on offer and nothing failed, no
    // alert is shown from here.
    if (outcome.failure) {
      alerts_.runModal({UpdateCheckFailure::title, UpdateCheckFailure::explanation(*outcome.failure), Style::warning,
                        {"OK"}});
    } else if (!outcome.offered) {
      alerts_.runModal(
          {"You're up to date", "You're running the latest version of Lanternfly.", Style::informational, {"OK"}});
    }
  });
}

void ShellCommands::startBridgeFromMenu() {
  // Nothing happens while a start is pending or a port is held, so a bridge that is up must be
  // stopped before it can be started again.
  if (bridgeStarting_ || bridgePort_ || !hooks_.startBridge) {
    return;
  }
  bridgeStarting_ = true;
  // Each start takes a new number and each stop raises it as well. If this start gets 1 and a stop
  // raises the count to 2, the answer still carrying 1 is dropped and cannot mark the stopped
  // bridge as listening.
  const uint64_t generation = ++bridgeGeneration_;
  bridgeChanged();
  hooks_.startBridge(bridgeMenuPort, [this, generation](BridgeStart answer) {
    if (generation != bridgeGeneration_) {
      return; // stopped meanwhile
    }
    bridgeStarting_ = false;
    if (auto* error = std::get_if<std::string>(&answer)) {
      shellCommandsLog().error("ZEPH bridge start failed: {}", *error);
      // State and menu are brought up to date before the modal alert, so they are right while it
      // is open.
      bridgePort_.reset();
      bridgeChanged();
      alerts_.runModal({"ZEPH bridge failed to start", *error, Style::warning, {"OK"}});
      return;
    }
    // An answer without a port counts as a success on the requested one, 8787.
    const uint16_t port = std::get<std::optional<uint16_t>>(answer).value_or(bridgeMenuPort);
    bridgePort_ = port;
    bridgeChanged();
    alerts_.runModal({"ZEPH bridge listening",
                      "ws://127.0.0.1:" + std::to_string(port) +
                          "/ is up. Open the Zoom app's Camera Mode; the overlay should connect.",
                      Style::informational,
                      {"OK"}});
  });
}

void ShellCommands::stopBridgeFromMenu() {
  // Raised before the hook runs, so even an answer that arrives during the stop is already out of
  // date.
  ++bridgeGeneration_;
  bridgeStarting_ = false;
  if (hooks_.stopBridge) {
    hooks_.stopBridge();
  }
  bridgePort_.reset();
  bridgeChanged();
}

void ShellCommands::bridgeChanged() {
  if (onBridgeChanged) {
    onBridgeChanged();
  }
}

} // namespace lanternfly::app
