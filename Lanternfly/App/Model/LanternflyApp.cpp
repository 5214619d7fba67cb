/*
 * Connects the application's services to each other and carries the shell's state from the first
 * window to shutdown. When the content appears, observers and callbacks are set up, the last deck
 * or the welcome deck is loaded, and a repeating gate waits for camera permission and the
 * installer before it starts the frame pump. A second timer compares a few service values and runs
 * the setup-sheet rule when they change. Callbacks that may arrive late hold the application
 * weakly, and shutdown cuts the timers, subscriptions and sample relay before the services go.
 */
#include "Lanternfly/App/Model/LanternflyApp.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {

namespace {
const platform::Logger& appLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "App");
  return logger;
}
} // namespace

LanternflyApp::LanternflyApp(AppServices& services, AppEnvironment environment)
    : services_(services), env_(environment), self_(std::make_shared<LanternflyApp*>(this)) {}

// Harmless after an explicit shutdown(), which does its work once.
LanternflyApp::~LanternflyApp() { shutdown(); }

// Only the two applications folders lead to the main window; a disk image or some other place
// leads to the relocation view.
LanternflyApp::Root LanternflyApp::rootView() {
  switch (services_.installLocation().location()) {
  case InstallKind::applications:
  case InstallKind::userApplications:
    return Root::mainWindow;
  case InstallKind::diskImage:
  case InstallKind::elsewhere:
    break;
  }
  return Root::relocation;
}

void LanternflyApp::rootAppeared() { services_.updateChecker().checkIfDue(); }

MainWindowContent LanternflyApp::mainWindowContent() {
  MainWindowContent c;
  c.installer = &services_.installer();
  c.slideDeck = &services_.slideDeck();
  c.onDeckSource = &services_.onDeckSource();
  c.appearanceDriver = services_.appearanceDriver().get();
  c.weakAppearanceDriver = services_.appearanceDriver();
  c.compositePreview = &services_.compositePreview();
  c.gpuDevice = &services_.gpuDevice();
  c.devTuning = &services_.devTuning();
  c.biasTuning = &services_.biasTuning();
  c.tiltTuning = &services_.tiltTuning();
  c.opacityTuning = &services_.opacityTuning();
  c.trackingTuning = &services_.trackingTuning();
  c.model3DLightingTuning = &services_.model3DLightingTuning();
  c.spatialCompositingTuning = &services_.spatialCompositingTuning();
  c.pinchActivity = &services_.pinchActivity();
  c.framePump = &services_.framePump();
  c.cameraSelection = services_.cameraSelection();
  c.sessions = &services_.sessions();
  // These two are copied as they stand at the call, so the returned content does not follow later
  // changes.
  c.isBroadcasting = isBroadcasting.get();
  c.isSetupModeActive = isShowingSetupSheet.get();
  return c;
}

// A setting that was never written counts as not completed.
bool LanternflyApp::setupCompleted() const {
  return env_.settings.boolValue(AppKeys::setupCompleted).value_or(false);
}

// The rule is supplied from outside and may be unset, in which case nothing happens.
void LanternflyApp::runRule() {
  if (updateSetupSheetPresentation) {
    updateSetupSheetPresentation();
  }
}

void LanternflyApp::contentAppeared() {
  std::weak_ptr<LanternflyApp*> weak = self_;

  // Automatic update check.
  services_.updateChecker().checkIfDue();
  // Update check on request: each post starts its own check.
  subscriptions_.push_back(env_.notifications.observe(Notifications::checkForUpdateNow, [this, weak](const auto&) {
    // Posted rather than run inside the notification; the weak handle makes a check that is still
    // queued at destruction do nothing.
    env_.main.post([weak] {
      if (auto self = weak.lock()) {
        (*self)->services_.updateChecker().checkInteractively();
      }
    });
  }));

  // The gestures setting reaches the pump on each change, not for the value
  // it has now.
  subscriptions_.push_back(env_.settings.observe(
      std::string(AppKeys::gesturesDisabled), [this, weak](const std::string&, const auto& value) {
        // A removed setting or one that is not a boolean counts as "not disabled", so gestures are
        // turned on.
        const bool* flag = value ? value->template get<bool>() : nullptr;
        const bool disabled = flag && *flag;
        env_.main.post([weak, disabled] {
          if (auto self = weak.lock()) {
            (*self)->services_.framePump().setGesturesEnabled(!disabled);
          }
        });
      }));

  runStartupWiring();

  // Appearance actions.
  auto& permission = services_.cameraPermission();
  permission.startMonitoring();
  services_.screenRecording().startMonitoring();
  // A grant relaunches the application, provided a relaunch hook has been set.
  permission.setOnAuthorizationGranted([weak] {
    if (auto self = weak.lock(); self && (*self)->relaunchSelf) {
      (*self)->relaunchSelf();
    }
  });
  services_.mountedSiblings().rescan();
  // The baseline taken below reports no change for the present state, so an unfinished setup needs
  // this first run of the rule.
  if (!setupCompleted()) {
    runRule();
  }

  // Setup-sheet watchers: the values now are the baseline, only later
  // changes run the rule.
  watched_ = readWatched();
  watch_.cancel();
  watch_ = env_.main.postRepeating(watchInterval, [weak] {
    if (auto self = weak.lock()) {
      (*self)->checkWatched();
    }
  });
}

LanternflyApp::Watched LanternflyApp::readWatched() {
  auto& installer = services_.installer();
  return Watched{installer.statusKey(), services_.cameraPermission().current(), installer.hasDeferredUpgrade(),
                 installer.isApprovedAwaitingRestart(), services_.mountedSiblings().siblingCount()};
}

void LanternflyApp::checkWatched() {
  const Watched now = readWatched();
  // Without an earlier reading the new one stands in for it, and nothing counts as changed.
  const Watched before = watched_.value_or(now);
  watched_ = now;
  const bool changed[] = {now.installerStatus != before.installerStatus, now.permission != before.permission,
                          now.deferredUpgrade != before.deferredUpgrade,
                          now.approvedAwaitingRestart != before.approvedAwaitingRestart,
                          now.siblings != before.siblings};
  // The rule runs once for each changed value, so a new installer status and a new permission seen
  // in the same tick run it twice.
  for (bool c : changed) {
    if (c) {
      runRule();
    }
  }
}

// Sets the callbacks before a deck is loaded, so that textures and pages announced during the load
// already reach the pump and the handlers. The gate comes last, when the wiring it relies on is in
// place.
void LanternflyApp::runStartupWiring() {
  auto& pump = services_.framePump();
  auto& sessions = services_.sessions();
  auto& deck = services_.slideDeck();
  auto& onDeck = services_.onDeckSource();
  std::weak_ptr<LanternflyApp*> weak = self_;

  pump.setOnSinkBound([weak] {
    if (auto self = weak.lock()) {
      (*self)->handleSinkBound();
    }
  });
  // Samples come on the hand-pose thread, which the pump stops only after
  // shutdown() has begun: the relay is cut there, waiting for a sample being
  // handed over, so none reaches the sessions once they are going away.
  fingerpaintRelay_->target = &sessions;
  pump.setOnFingerpaintSample([relay = fingerpaintRelay_](const std::optional<FingerpaintSample>& sample) {
    std::lock_guard hold(relay->lock);
    if (relay->target) {
      relay->target->handleFingerpaintSample(sample);
    }
  });
  sessions.setOnPoseDemandChanged([&pump](bool demand) { pump.setFingerpaintPoseDemand(demand); });
  pump.setOnSinkLost([weak] {
    if (auto self = weak.lock()) {
      (*self)->handleSinkLost();
    }
  });
  services_.installer().checkForUpgrade();
  onDeck.setOnTextureChanged(
      [&pump](const platform::ImageRef& texture, bool originTopLeft) { pump.setOnDeckTexture(texture, originTopLeft); });
  // No kind means the on-deck source is gone; the name alone may be empty while a source is
  // present.
  onDeck.setOnSourceChanged([&pump](std::optional<zeph::WindowSource> kind, std::optional<std::string> name) {
    if (kind) {
      pump.setOnDeck(name, *kind);
    } else {
      pump.clearOnDeck();
    }
  });

  // Kept if it already exists, because the deck's callbacks below hold a raw pointer to it.
  if (!deckHandlers_) {
    deckHandlers_ = std::make_unique<DeckHandlers>(pump, *services_.appearanceDriver(), deck, env_.notifications,
                                                   env_.main);
  }
  DeckHandlers* handlers = deckHandlers_.get();
  deck.setOnTextureChanged([handlers](const platform::ImageRef& t) { handlers->handleDeckTextureChanged(t); });
  deck.setOnFirstTextureForSource([handlers](const platform::ImageRef& t) { handlers->handleFirstDeckTexture(t); });
  pump.setPinchSessionHandlers(
      [weak] {
        if (auto self = weak.lock()) {
          (*self)->handlePinchSessionStarted();
        }
      },
      [weak] {
        if (auto self = weak.lock()) {
          (*self)->handlePinchSessionEnded();
        }
      });
  deck.setOnPageChanged([handlers](int page) { handlers->handleDeckPageChanged(page); });
  deck.setOnSourceCleared([handlers] { handlers->handleDeckSourceCleared(); });

  // The welcome deck is the fallback when no earlier deck could be restored.
  if (!deck.restoreLastDeck()) {
    deck.showWelcomeDeckIfNeeded();
  }
  pump.setSlideTexture(deck.currentTexture(), DeckHandlers::originTopLeft(deck));

  runBootstrapGate();
}

// Polls until gateTick() finds its conditions met. An earlier gate is cancelled first, so two
// never run side by side.
void LanternflyApp::runBootstrapGate() {
  std::weak_ptr<LanternflyApp*> weak = self_;
  gate_.cancel();
  gate_ = env_.main.postRepeating(
      gateInterval,
      [weak] {
        if (auto self = weak.lock()) {
          (*self)->gateTick();
        }
      },
      std::chrono::nanoseconds(0));
}

void LanternflyApp::gateTick() {
  // Both conditions must hold in the same tick; until then the timer simply tries again.
  if (services_.cameraPermission().current() != CameraAuthorization::authorized ||
      !services_.installer().bootstrapComplete()) {
    return;
  }
  // Cancelled before the pump starts, so that later ticks do not start it again.
  gate_.cancel();
  gateOpened_ = true;
  auto& pump = services_.framePump();
  pump.start();
  auto& deck = services_.slideDeck();
  // The deck may have changed while the gate was waiting, so the pump gets the current slide again
  // after its start.
  if (auto texture = deck.currentTexture()) {
    // The flag of the source shown now, not of the one shown when the gate began.
    pump.setSlideTexture(texture, DeckHandlers::originTopLeft(deck));
  }
}

void LanternflyApp::handleSinkBound() {
  services_.installer().observedLiveSinkBinding();
  isBroadcasting.set(true);
  // Each binding gets a fresh identifier and start time, which handleSinkLost() uses to report the
  // same session.
  broadcastSessionID = platform::Uuid::random();
  broadcastSessionStartNs = env_.clock.nowNanoseconds();
  env_.analytics.virtualCameraSelected(broadcastSessionID->text());
}

void LanternflyApp::handleSinkLost() {
  services_.installer().lostSinkBinding();
  isBroadcasting.set(false);
  // A loss with no session open still updates the installer and the broadcasting state but reports
  // no release.
  if (broadcastSessionID && broadcastSessionStartNs) {
    // Monotonic time, so a clock change cannot make a session negative.
    const int64_t elapsedNs = std::max<int64_t>(0, env_.clock.nowNanoseconds() - *broadcastSessionStartNs);
    // Nanoseconds become whole milliseconds, rounded down: 2,500,000,000 ns is reported as 2500.
    env_.analytics.virtualCameraReleased(broadcastSessionID->text(), elapsedNs / 1'000'000);
  }
  // Forgotten after the report, so a second loss in a row cannot report the same session twice.
  broadcastSessionID.reset();
  broadcastSessionStartNs.reset();
}

// Posts to the main executor, so the observable flag changes there whichever thread the pump calls
// from.
void LanternflyApp::handlePinchSessionStarted() {
  std::weak_ptr<LanternflyApp*> weak = self_;
  env_.main.post([weak] {
    if (auto self = weak.lock()) {
      (*self)->services_.pinchActivity().isPinching.set(true);
      (*self)->env_.analytics.gestureFired();
    }
  });
}

void LanternflyApp::handlePinchSessionEnded() {
  std::weak_ptr<LanternflyApp*> weak = self_;
  env_.main.post([weak] {
    if (auto self = weak.lock()) {
      (*self)->services_.pinchActivity().isPinching.set(false);
      // Runs after the flag is cleared, so the hook already sees the pinch as over.
      if ((*self)->pinchSessionEndedBody) {
        (*self)->pinchSessionEndedBody();
      }
    }
  });
}

std::optional<AvailableUpdate> LanternflyApp::updateOffer() { return services_.updateChecker().availableUpdate(); }

// Can only withdraw the offer; a value passed in is ignored, because offers come from the update
// checker.
void LanternflyApp::writeUpdateOffer(const std::optional<AvailableUpdate>& value) {
  if (!value) {
    services_.updateChecker().setAvailableUpdate(std::nullopt);
  }
}

// Withdraws the offer whether or not there was one to open. Unlike postponeUpdate(), it does not
// record the version as dismissed.
void LanternflyApp::downloadUpdate(const std::function<void(const std::string& url)>& openURL) {
  auto& checker = services_.updateChecker();
  if (auto offer = checker.availableUpdate()) {
    openURL(offer->downloadURL);
  }
  checker.setAvailableUpdate(std::nullopt);
}

void LanternflyApp::postponeUpdate() {
  auto& checker = services_.updateChecker();
  if (auto offer = checker.availableUpdate()) {
    // Stored before the offer is cleared, since the version is taken from the offer.
    env_.settings.set(AppKeys::dismissedVersion, offer->latestVersion);
  }
  checker.setAvailableUpdate(std::nullopt);
}

void LanternflyApp::finishSetup() {
  // Written before the sheet closes, so code reacting to the sheet's change already reads setup as
  // completed.
  env_.settings.set(AppKeys::setupCompleted, true);
  isShowingSetupSheet.set(false);
  services_.slideDeck().loadWelcomeDeck();
}

void LanternflyApp::shutdown() {
  if (shutDown_) {
    return;
  }
  // Set before the work begins, so a call made from within the teardown returns at once.
  shutDown_ = true;
  gate_.cancel();
  watch_.cancel();
  subscriptions_.clear();
  appLog().info("shutting down");
  {
    // Taking the lock waits for a sample being handed over; later samples find no target and are
    // dropped.
    std::lock_guard hold(fingerpaintRelay_->lock);
    fingerpaintRelay_->target = nullptr;
  }
  services_.tearDown();
  // Released after the services are torn down, because the deck's callbacks point at the handlers
  // without owning them.
  deckHandlers_.reset();
}

} // namespace lanternfly::app
