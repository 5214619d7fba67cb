#pragma once
// The shell's own commands and flows: the first-run reset, the setup
// override and the rule that opens and closes the setup sheet, removing the
// virtual camera with the alert for each outcome, the interactive update
// check, the ZEPH bridge from the menu, the compatibility page and the end
// of a pinch. Each talks to the user through ShellAlertPresenter and reaches
// the engines through the hooks it is given, so every flow is tested with
// fakes.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Lanternfly/App/Model/ShellAlerts.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly::app {

// The setup sheet's presentation rule as a pure step.
struct SetupSheetState {
  bool showing = false;
  bool firstRun = false;
  bool overridden = false;
  friend bool operator==(const SetupSheetState&, const SetupSheetState&) = default;
};
SetupSheetState applySetupSheetRule(SetupSheetState state, bool setupCompleted, bool shouldPresent);

namespace FirstRunKeys {
// Removed by the reset, in this order.
inline constexpr std::string_view all[] = {
    "studio.quillmere.Lanternfly.setupCompleted",
    "studio.quillmere.Lanternfly.firstPinchCompleted",
    "lanternfly.welcomeShown",
    "studio.quillmere.Lanternfly.screenRecording.didDeferOnboarding",
    "studio.quillmere.Lanternfly.selfViewMirrorNoticeShown",
};
} // namespace FirstRunKeys

// How a forced update check ended.
struct UpdateCheckOutcome {
  bool offered = false;
  std::optional<std::string> failure; // set: the check could not finish
};

class ShellCommands final {
public:
  static constexpr uint16_t bridgeMenuPort = 8787;
  static constexpr std::string_view compatibilityPage = "https://quillmere.studio/lanternfly/compatibility";
  // Set when the user removed the camera; the launch that installs it again
  // says so and clears it.
  static constexpr std::string_view cameraRemovedKey = "studio.quillmere.Lanternfly.cameraRemovedByUser";

  using RemovalDone = std::function<void(const ExtensionDeactivationResult&)>;
  // Either the bound port (none: the pump did not say) or the error's text.
  using BridgeStart = std::variant<std::optional<uint16_t>, std::string>;

  struct Hooks {
    std::function<void()> relaunchSelf;
    std::function<void()> updateSetupSheetPresentation;
    std::function<void(bool)> setSetupOverridden;
    std::function<void(std::function<void()> releaseSinkHold, RemovalDone done)> removeCamera;
    std::function<void()> openExtensionSettings;
    std::function<void()> stopPump;
    std::function<void()> startPump;
    std::function<void()> requestQuit;
    // The camera is gone and the application keeps running without it.
    std::function<void()> cameraOff;
    // Opens an https address in the browser.
    std::function<void(const std::string&)> openURL;
    // Runs the forced update check; its callback runs when it has ended,
    // with whether an update is on offer then or why the check failed.
    std::function<void(std::function<void(UpdateCheckOutcome)>)> checkForUpdatesNow;
    // Starts the bridge; the answer arrives on the main thread, later.
    std::function<void(uint16_t port, std::function<void(BridgeStart)>)> startBridge;
    std::function<void()> stopBridge;
  };

  // `settings` and `alerts` must outlive the commands.
  ShellCommands(platform::Settings& settings, ShellAlertPresenter& alerts, Hooks hooks);

  // What About says: the name, this build's version and the tag line.
  static ShellAlert aboutAlert();
  // Nothing opened `url` (`reason`): the address to copy into a browser.
  static ShellAlert linkNotOpenedAlert(const std::string& url, const std::string& reason);

  void confirmResetFirstRun();
  bool confirmSkipSetup();
  void skipSetupOverride();
  void confirmRemoveCamera();
  void presentRemovalResult(const ExtensionDeactivationResult& result);
  void openCompatibilityPage();
  void runInteractiveUpdateCheck();

  // The bridge from the menu. While a start is under way the Start item is
  // disabled and a second start does nothing.
  void startBridgeFromMenu();
  void stopBridgeFromMenu();
  std::optional<uint16_t> bridgePort() const { return bridgePort_; }
  bool isBridgeStarting() const { return bridgeStarting_; }
  // Called when the bridge state changes (the menu rebuilds).
  std::function<void()> onBridgeChanged;

private:
  void bridgeChanged();

  platform::Settings& settings_;
  ShellAlertPresenter& alerts_;
  const Hooks hooks_;
  std::optional<uint16_t> bridgePort_;
  bool bridgeStarting_ = false;
  uint64_t bridgeGeneration_ = 0;
};

} // namespace lanternfly::app
