#pragma once
// The application object without its widgets: what the window shows at the
// top level, the order in which the main window content brings the shared
// objects into being, the start-up wiring that connects them, the bootstrap
// gate that starts the frame pump, the virtual-camera session bookkeeping,
// the pinch handlers and the window-wide behaviour around the main view
// (gestures setting, update offer, setup-sheet watchers and finish).
//
// Main thread only, except handlePinchSessionStarted/Ended, which any thread
// may call; they move their work to the main executor, so a start and an end
// run in the order they were called.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Lanternfly/App/Model/AppNotifications.h"
#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/App/Model/AppServices.h"
#include "Lanternfly/App/Model/DeckHandlers.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"
#include "platform/uuid/Uuid.h"

namespace lanternfly::app {

namespace AppKeys {
inline constexpr std::string_view setupCompleted = "studio.quillmere.Lanternfly.setupCompleted";
inline constexpr std::string_view gesturesDisabled = "studio.quillmere.Lanternfly.gesturesDisabled";
inline constexpr std::string_view dismissedVersion = "studio.quillmere.Lanternfly.update.dismissedVersion";
} // namespace AppKeys

// What the shell reaches that is not one of its own objects. Everything must
// outlive the application object.
struct AppEnvironment {
  platform::Settings& settings;
  platform::MainExecutor& main;
  // Monotonic: virtual-camera session durations.
  const platform::Clock& clock;
  AppAnalyticsPort& analytics;
  AppNotifications& notifications;
};

// What the main view is built with, in the order it is read.
struct MainWindowContent {
  ExtensionInstallerPort* installer = nullptr;
  SlideDeckPort* slideDeck = nullptr;
  OnDeckSourcePort* onDeckSource = nullptr;
  AppearanceDriver* appearanceDriver = nullptr;
  std::weak_ptr<AppearanceDriver> weakAppearanceDriver; // the same, for views that hold it weakly
  CompositePreview* compositePreview = nullptr;
  GpuDevice* gpuDevice = nullptr;
  DevTuning* devTuning = nullptr;
  BiasTuning* biasTuning = nullptr;
  TiltTuning* tiltTuning = nullptr;
  OpacityTuning* opacityTuning = nullptr;
  TrackingTuning* trackingTuning = nullptr;
  Model3DLightingTuning* model3DLightingTuning = nullptr;
  SpatialCompositingTuning* spatialCompositingTuning = nullptr;
  PinchActivity* pinchActivity = nullptr;
  FramePumpPort* framePump = nullptr;
  CameraSelectionStore* cameraSelection = nullptr;
  PresenterSessionsPort* sessions = nullptr;
  bool isBroadcasting = false;
  bool isSetupModeActive = false;
};

class LanternflyApp final {
public:
  enum class Root { relocation, mainWindow };

  static constexpr std::chrono::milliseconds gateInterval{100};
  // How often the setup-sheet watchers compare their values.
  static constexpr std::chrono::milliseconds watchInterval{250};

  LanternflyApp(AppServices& services, AppEnvironment environment);
  ~LanternflyApp();
  LanternflyApp(const LanternflyApp&) = delete;
  LanternflyApp& operator=(const LanternflyApp&) = delete;

  // Reads the install location: the relocation view anywhere but an
  // installed prefix, else the main window content.
  Root rootView();
  // What runs when the root first comes on screen, in either branch: the
  // scheduled update check.
  void rootAppeared();
  // Reads the main view's objects in their order (making those not made yet).
  // Throws GpuUnavailableError on a system without OpenGL ES 3.2.
  MainWindowContent mainWindowContent();
  // What runs when the main window content first comes on screen: the
  // automatic update check, the start-up wiring, the appearance actions, the
  // gestures-setting bridge and the setup-sheet watchers.
  void contentAppeared();

  void runStartupWiring();
  void runBootstrapGate();
  bool isGateOpen() const { return gateOpened_; }

  void handleSinkBound();
  void handleSinkLost();
  void handlePinchSessionStarted();
  void handlePinchSessionEnded();

  // The update offer: read, and written by the sheet (empty clears it; a
  // value is ignored). "Download" opens the address and clears; "Later"
  // remembers the version and clears.
  std::optional<AvailableUpdate> updateOffer();
  void writeUpdateOffer(const std::optional<AvailableUpdate>& value);
  void downloadUpdate(const std::function<void(const std::string& url)>& openURL);
  void postponeUpdate();

  // The setup sheet's finish action.
  void finishSetup();

  // Stops the gate, the watchers and every observer; then the services are
  // torn down (pump first). Idempotent.
  void shutdown();

  // Application state (main thread).
  platform::Observable<bool> isBroadcasting{false};
  platform::Observable<bool> isShowingSetupSheet{false};
  bool setupSheetIsFirstRun = false;
  bool setupOverridden = false;
  std::optional<platform::Uuid> broadcastSessionID;
  std::optional<int64_t> broadcastSessionStartNs;

  // Hooks built by other parts of the shell: the setup-sheet rule, the
  // relaunch on a camera grant and the rest of a pinch's end. Empty: nothing.
  std::function<void()> updateSetupSheetPresentation;
  std::function<void()> relaunchSelf;
  std::function<void()> pinchSessionEndedBody;

  DeckHandlers* deckHandlers() { return deckHandlers_.get(); }
  AppNotifications& notifications() { return env_.notifications; }

private:
  struct Watched {
    std::string installerStatus;
    CameraAuthorization permission = CameraAuthorization::notDetermined;
    bool deferredUpgrade = false;
    bool approvedAwaitingRestart = false;
    size_t siblings = 0;
  };
  Watched readWatched();
  void checkWatched();
  void gateTick();
  bool setupCompleted() const;
  void runRule();

  AppServices& services_;
  const AppEnvironment env_;
  std::unique_ptr<DeckHandlers> deckHandlers_;
  platform::CancelToken gate_;
  bool gateOpened_ = false;
  platform::CancelToken watch_;
  std::optional<Watched> watched_;
  std::vector<platform::Subscription> subscriptions_;
  bool shutDown_ = false;
  // Work queued on the main executor holds this weakly.
  const std::shared_ptr<LanternflyApp*> self_;
  // The sessions as the hand-pose thread reaches them; cleared (under the
  // lock) when shutting down.
  struct FingerpaintRelay {
    std::mutex lock;
    PresenterSessionsPort* target = nullptr;
  };
  const std::shared_ptr<FingerpaintRelay> fingerpaintRelay_ = std::make_shared<FingerpaintRelay>();
};

} // namespace lanternfly::app
