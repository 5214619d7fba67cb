/*
 * Connects the application's models to the Qt window and event loop. The constructor wires the
 * callbacks for relaunch, menu commands, the setup sheet and the bridge; launch then listens to
 * application-wide signals, attach adds the menu bar and sheets to a window, and finish takes the
 * subscriptions down once the loop has ended. Quits from the menu, a command or a closed window
 * meet in requestQuit, which saves first and leaves the loop last. Callbacks that can arrive late
 * either queue on this object, which drops them when it is destroyed, or test alive_.
 */
#include "Lanternfly/App/Qt/Shell.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>

#include "Lanternfly/App/Model/FramePumpAdapter.h"
#include "Lanternfly/App/Model/UpdateCheckerAdapter.h"
#include "Lanternfly/App/Qt/AppMenus.h"
#include "Lanternfly/App/Qt/DiagnosticsDialogs.h"
#include "Lanternfly/App/Qt/LinkOpener.h"
#include "Lanternfly/App/Qt/UpdateSheet.h"
#include "Lanternfly/Diagnostics/DiagnosticsProbes.h"
#include "Lanternfly/Installer/InstallLayout.h"
#include "Lanternfly/Onboarding/Widgets/SetupSheet.h"
#include "Lanternfly/Update/HttpsAddress.h"
#include "analytics/LanternflyAnalytics.h"
#include "analytics/StrideMetrics.h"
#include "platform/Log.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"
#include "shared/Camera/CameraFeed.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly::app {

namespace {

const platform::Logger& log() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "Shell");
  return logger;
}

// Forwards the launch port to the one shared analytics object. flush returns a future, so the
// caller decides how to wait for it.
class WrapperAnalytics final : public LaunchAnalyticsPort {
public:
  void configure() override { LanternflyAnalytics::shared().configure(); }
  void trackAppLaunched(bool isFirstLaunch, const std::string& osVersion) override {
    LanternflyAnalytics::shared().trackAppLaunched(isFirstLaunch, osVersion);
  }
  std::shared_future<void> flush() override { return LanternflyAnalytics::shared().flushBeforeQuit(); }
};

// Ends open dialogs one after another, the topmost first, as a cancel.
void dismissDialogs() {
  // Closing one dialog can bring up another, so the rounds are limited to 32; a dialog that keeps
  // coming back cannot hold up the quit forever.
  for (int guard = 0; guard < 32; ++guard) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    // Still the active modal widget, so it declined to close. Hiding it ends its modality and lets
    // the next round reach the dialog below.
    if (QApplication::activeModalWidget() == modal) {
      modal->hide();
    }
  }
}

} // namespace

namespace {
std::string homeFolder() {
  // getenv returns null when HOME is unset, and a std::string must not be built from null, so an
  // empty path stands for no home folder.
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}
} // namespace

Shell::Shell(Parts parts)
    : parts_(std::move(parts)), analytics_(std::make_unique<WrapperAnalytics>()), notices_(homeFolder()) {
  // The delegate keeps using the analytics object passed here; analytics_ is declared before
  // delegate_ and is therefore destroyed after it.
  delegate_ = std::make_unique<AppDelegate>(parts_.settings, parts_.main, *analytics_,
                                            platform::ApplicationLifecycle::shared());
  auto& services = parts_.services;
  relauncher_ = std::make_unique<Relauncher>(
      parts_.main, parts_.executable,
      Relauncher::Steps{[this, &services] {
                          // The new instance waits for this one to end
                          // rather than have it raise its window.
                          if (parts_.leaving) {
                            parts_.leaving();
                          }
                          // A session without a frame pump has nothing to stop, so its presence is
                          // asked for before the pump itself.
                          if (services.has("framePump")) {
                            services.framePump().stop();
                          }
                        },
                        [](const std::filesystem::path& exe) { return platform::ProcessRunner::startDetached(exe); },
                        [](double seconds) { LanternflyAnalytics::flushBlocking(seconds); },
                        [this] { parts_.settings.synchronize(); },
                        [](int status) {
                          // _exit runs no destructors or exit handlers, so whatever the log still
                          // holds has to be written out before it.
                          platform::Log::flush();
                          ::_exit(status);
                        }});

  ShellCommands::Hooks hooks;
  hooks.relaunchSelf = [this] { relauncher_->relaunchSelf(); };
  hooks.updateSetupSheetPresentation = [this] {
    if (parts_.app.updateSetupSheetPresentation) {
      parts_.app.updateSetupSheetPresentation();
    }
  };
  hooks.setSetupOverridden = [this](bool value) { parts_.app.setupOverridden = value; };
  hooks.removeCamera = [this](std::function<void()> release, ShellCommands::RemovalDone done) {
    if (ExtensionInstaller* installer = parts_.services.installer().realInstaller()) {
      installer->removeCamera(std::move(release), std::move(done));
      return;
    }
    // Without a real installer the release step still runs, and the failure is posted rather than
    // called directly, so done gets its answer from the event loop and not from within this call.
    if (release) {
      release();
    }
    parts_.main.post([done] { done(ExtensionDeactivationResult::failed("no camera installer runs in this session")); });
  };
  hooks.openExtensionSettings = [this] {
    if (ExtensionInstaller* installer = parts_.services.installer().realInstaller()) {
      installer->openExtensionSettings();
    }
  };
  hooks.stopPump = [this] { parts_.services.framePump().stop(); };
  hooks.startPump = [this] { parts_.services.framePump().start(); };
  hooks.requestQuit = [this] { requestQuit(); };
  hooks.cameraOff = [this] { notices_.cameraRemoved(); };
  hooks.openURL = [this](const std::string& url) { openURL(url); };
  hooks.checkForUpdatesNow = [this](std::function<void(UpdateCheckOutcome)> done) {
    if (auto* checker = updateChecker()) {
      checker->checkNow(std::move(done));
    }
  };
  hooks.startBridge = [this](uint16_t port, std::function<void(ShellCommands::BridgeStart)> answer) {
    // Only FramePumpAdapter gives access to a pump that can serve the bridge. With another
    // implementation the cast yields null and the caller gets a reason as text.
    auto* adapter = dynamic_cast<FramePumpAdapter*>(&parts_.services.framePump());
    if (adapter == nullptr) {
      parts_.main.post([answer] { answer(std::string("the frame pump that serves the bridge is not running")); });
      return;
    }
    // The start waits up to 5 s for the listener: off the main thread, so the
    // window stays live; the menu keeps Start disabled meanwhile.
    bridgeQueue_.async([pump = adapter->pump().shared_from_this(), port, answer, &main = parts_.main,
                        alive = std::weak_ptr<int>(alive_)] {
      // Runs on the bridge queue and uses no member of the shell: the captured shared pointer
      // keeps the pump alive during the start. The result holds either the port or, when the start
      // throws, the error's text, so an exception does not leave this task.
      ShellCommands::BridgeStart result;
      try {
        pump->startBridge(port);
        result = pump->bridgePort();
      } catch (const std::exception& e) {
        result = std::string(e.what());
      }
      main.post([alive, answer, result] {
        // Back on the main thread, where the shell is also destroyed, so the check cannot race
        // with the destructor. If the shell has gone, alive_ has expired and the answer is
        // dropped.
        if (alive.lock()) {
          answer(result);
        }
      });
    });
  };
  hooks.stopBridge = [this] {
    if (auto* adapter = dynamic_cast<FramePumpAdapter*>(&parts_.services.framePump())) {
      adapter->pump().stopBridge();
    }
  };
  commands_ = std::make_unique<ShellCommands>(parts_.settings, alerts_, std::move(hooks));
  commands_->onBridgeChanged = [this] {
    // There are no menus until attach has run, and the bridge state can change before that.
    if (menus_ != nullptr) {
      menus_->refresh();
    }
  };
  parts_.app.relaunchSelf = [this] { relauncher_->relaunchSelf(); };
  parts_.app.updateSetupSheetPresentation = [this] {
    // The first call makes the presenter; where it cannot be made, the request does nothing.
    if (auto* presenter = setupPresenter()) {
      presenter->updatePresentation();
    }
  };
  // The rest of a pinch's end: the presenter has used the gesture (no
  // welcome deck by itself from the next launch on), and the placement the
  // pinch left is saved with the deck.
  parts_.app.pinchSessionEndedBody = [this] {
    parts_.settings.set("studio.quillmere.Lanternfly.firstPinchCompleted", true);
    if (auto* adapter = dynamic_cast<FramePumpAdapter*>(&parts_.services.framePump())) {
      adapter->pump().requestSessionSave();
    }
  };
}

Shell::~Shell() = default;

UpdateCheckerAdapter* Shell::updateChecker() {
  // Null when the service is another implementation of the update checker, so each caller tests
  // the result.
  return dynamic_cast<UpdateCheckerAdapter*>(&parts_.services.updateChecker());
}

void Shell::launch() {
  delegate_->didFinishLaunching([this] { if (menus_ != nullptr) { menus_->refresh(); } },
                                AppDelegate::runningKernelRelease());
  // Qt's own quit on the last window would leave the loop without the saves and the analytics
  // flush, so lastWindowClosed is led to requestQuit instead.
  QApplication::setQuitOnLastWindowClosed(false);
  // A bridge start in flight ends before the pump is torn down.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { bridgeQueue_.shutdown(); });
  connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] { requestQuit(); });
  // Settings that cannot be written are said in the window, with why.
  notices_.setSettingsProblem(parts_.settings.writeProblem());
  writeProblemSubscription_ = parts_.settings.observeWriteProblem([this](const std::optional<std::string>& problem) {
    // Queued on this object, so the notice changes on the shell's thread whichever thread reports
    // the problem.
    QMetaObject::invokeMethod(this, [this, problem] { notices_.setSettingsProblem(problem); }, Qt::QueuedConnection);
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    // Only the step from active to something else counts. Active, inactive, hidden calls the
    // delegate once, and a start in the inactive state does not call it, since wasActive_ begins
    // as false.
    if (wasActive_ && !active) {
      delegate_->didResignActive();
    }
    wasActive_ = active;
  });
  if (auto* checker = updateChecker()) {
    checker->interactiveCheck = [this] { commands_->runInteractiveUpdateCheck(); };
    // The observer ignores the value it is given: showUpdateOffer reads the current offer when the
    // queued call runs, so several quick changes settle on the latest one.
    updateSubscription_ = checker->checker().availableUpdate.observe([this](const auto&) {
      QMetaObject::invokeMethod(this, [this] { showUpdateOffer(); }, Qt::QueuedConnection);
    });
  }
}

void Shell::attach(QWidget* window) {
  window_ = window;
  window->installEventFilter(this);
  menus_ = new AppMenus([this](MenuCommand command) { run(command); },
                        [this] { return std::pair{commands_->bridgePort(), commands_->isBridgeStarting()}; }, window);
  if (QLayout* layout = window->layout()) {
    layout->setMenuBar(menus_);
  } else {
    // A window that places its children itself puts the bar on top.
    menus_->setGeometry(0, 0, window->width(), menus_->sizeHint().height());
    // A child added to a window that is already on screen stays hidden until it is shown
    // explicitly.
    menus_->show();
  }
  if (auto* adapter = dynamic_cast<FramePumpAdapter*>(&parts_.services.framePump())) {
    // Arrives on the main thread, maybe after the shell is gone.
    adapter->pump().onSessionSaved = [this, alive = std::weak_ptr<int>(alive_)](
                                         const std::optional<std::string>& problem) {
      if (alive.lock()) {
        notices_.setSessionProblem(problem);
      }
    };
  }
  watchForTheCameraComingBack();
  // showUpdateOffer does nothing while there is no window, so an offer that came in before this
  // point is picked up now.
  showUpdateOffer();
  // The sheet follows the application's flag; shown from the event loop, so
  // that it opens over a window already on screen.
  setupSheetSubscription_ = parts_.app.isShowingSetupSheet.observe([this](bool) {
    QMetaObject::invokeMethod(this, [this] { followSetupSheet(); }, Qt::QueuedConnection);
  });
  // Covers a flag that was already set before the subscription. An extra call does no harm,
  // because followSetupSheet returns when the sheet is already there.
  QMetaObject::invokeMethod(this, [this] { followSetupSheet(); }, Qt::QueuedConnection);
}

bool Shell::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window quits. The last-window signal alone misses it at
  // times while a sheet is up over the window, so a close that left the
  // window hidden asks for the quit itself (a second request is ignored).
  if (watched == window_.data() && event->type() == QEvent::Close) {
    // The filter sees the event before the window does, so it cannot yet know whether the close
    // will be accepted. By the time the queued call runs, a window that refused is still visible
    // and no quit follows.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (window_ && !window_->isVisible()) {
            requestQuit();
          }
        },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

SetupSheetPresenter* Shell::setupPresenter() {
  // Both outcomes are remembered: a finished presenter is reused, and a missing collaborator is
  // not looked up again, so the warning below is not repeated.
  if (setupPresenter_ || setupPresenterMissing_) {
    return setupPresenter_.get();
  }
  auto& services = parts_.services;
  SetupInstaller* installer = services.installer().setupInstaller();
  CameraPermission* permission = services.cameraPermission().tracker();
  SetupScreenRecording* screenRecording = services.screenRecording().setupScreenRecording();
  MountedSiblingProbe* siblings = services.mountedSiblings().probe();
  if (installer == nullptr || permission == nullptr || screenRecording == nullptr || siblings == nullptr) {
    setupPresenterMissing_ = true;
    log().warning("no setup sheet in this session: an onboarding object is a stand-in");
    return nullptr;
  }
  setupPresenter_ = std::make_unique<SetupSheetPresenter>(
      parts_.app, parts_.settings,
      SetupSheetPresenter::Collaborators{*installer, *permission, *screenRecording, *siblings});
  return setupPresenter_.get();
}

SetupSheet* Shell::setupSheet() const { return setupSheet_.data(); }

void Shell::followSetupSheet() {
  // Reads the flag as it is now, not as it was when the call was queued. If it goes on and off
  // again before the loop runs, both calls find it off and no sheet appears.
  const bool wanted = parts_.app.isShowingSetupSheet.get();
  if (!wanted) {
    if (setupSheet_) {
      // The sheet ignores close requests: only the application's flag ends it.
      setupSheet_->hide();
      // deleteLater leaves the object alive until the loop runs again, so the pointer is cleared
      // by hand as well; otherwise a flag set again meanwhile would find the old sheet and open no
      // new one.
      setupSheet_->deleteLater();
      setupSheet_ = nullptr;
      blockContentWhileSheetsShow();
    }
    return;
  }
  // The presenter is only read here, not made. It comes from the application's
  // updateSetupSheetPresentation callback, and without it there is no model to show.
  if (setupSheet_ || window_.isNull() || setupPresenter_ == nullptr) {
    return;
  }
  setupSheet_ = new SetupSheet(setupPresenter_->model(), window_);
  // The shell decides when the sheet is deleted, in followSetupSheet or finish, so closing must
  // not do it.
  setupSheet_->setAttribute(Qt::WA_DeleteOnClose, false);
  // Closing the sheet closes the sheet; the application goes on.
  setupSheet_->onCloseRequested = [this] {
    log().info("setup sheet closed by the user");
    if (setupPresenter_) {
      setupPresenter_->closedByUser();
    }
  };
  setupSheet_->show();
  log().info("setup sheet shown");
  blockContentWhileSheetsShow();
}

void Shell::blockContentWhileSheetsShow() {
  if (window_.isNull()) {
    return;
  }
  // Computed from both sheets each time, so when one goes while the other is still up, the content
  // stays disabled.
  const bool blocked = (setupSheet_ && setupSheet_->isVisible()) || (sheet_ && sheet_->isVisible());
  for (QWidget* child : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Disabling a direct child also disables everything inside it. Widgets that are windows of
    // their own, as a dialog parented to this window is, are left alone so that they can still be
    // answered.
    if (child != menus_ && !child->isWindow()) {
      child->setEnabled(!blocked);
    }
  }
}

void Shell::requestQuit() {
  // The saves come before the dialogs and the wait for analytics, so they are done even if the
  // deadline cuts the rest short.
  beginLeaving();
  delegate_->shouldTerminate(dismissDialogs, [] { leaveEventLoop(); });
}

void Shell::beginLeaving() {
  if (parts_.quitDeadline != nullptr) {
    parts_.quitDeadline->arm();
  }
  // The steps below run once, although one close can ask for the quit twice: through the window's
  // Close event and through lastWindowClosed.
  if (leaving_) {
    return;
  }
  leaving_ = true;
  if (parts_.leaving) {
    parts_.leaving();
  }
  if (parts_.services.has("framePump")) {
    if (auto* adapter = dynamic_cast<FramePumpAdapter*>(&parts_.services.framePump())) {
      // Writes out a session save that is still pending, while the pump is still there to do it.
      adapter->pump().flushSessionSave();
    }
  }
  parts_.settings.synchronize();
}

void Shell::leaveEventLoop() { QCoreApplication::exit(0); }

void Shell::watchForTheCameraComingBack() {
  ExtensionInstaller* installer = parts_.services.installer().realInstaller();
  // Nothing to watch unless the settings carry the removal mark; an absent value counts as false.
  if (installer == nullptr || !parts_.settings.boolValue(ShellCommands::cameraRemovedKey).value_or(false)) {
    return;
  }
  auto check = [this, installer] {
    if (installer->status().is(ExtensionInstallerStatus::Case::installed)) {
      log().info("the camera removed before is installed again");
      parts_.settings.remove(ShellCommands::cameraRemovedKey);
      notices_.cameraAddedBack();
      // The news is given once: the mark is removed above and the subscription is dropped here.
      installerSubscription_ = {};
    }
  };
  installerSubscription_ = installer->observe([check](platform::ObservationPhase phase, std::string_view) {
    // The installer also reports other phases; the status is read only once the change has taken
    // place.
    if (phase == platform::ObservationPhase::DidChange) {
      check();
    }
  });
  // The camera may have been installed before the subscription existed, in which case no change
  // would be reported.
  check();
}

void Shell::finish() {
  // Subscriptions go first, so that no observer calls in while the sheet and presenter are being
  // taken down.
  writeProblemSubscription_ = {};
  installerSubscription_ = {};
  updateSubscription_ = {};
  setupSheetSubscription_ = {};
  // Must be cleared before the presenter is reset, since a later call would make a new one through
  // setupPresenter.
  parts_.app.updateSetupSheetPresentation = nullptr;
  // Deleted directly because the event loop, which deleteLater relies on, has ended. The sheet
  // goes before the presenter whose model it shows; a null pointer is fine here.
  delete setupSheet_.data();
  setupPresenter_.reset();
  // Flushes still running were given their time; cancel and join them so no
  // analytics thread outlives the objects it uses.
  StrideMetrics::shared().stop();
}

void Shell::openURL(const std::string& url) {
  // Addresses from the commands and from the update sheet both come through this check; one that
  // fails is logged without its text and not opened.
  if (!HttpsAddress::isAcceptable(url)) {
    log().error("refusing to open a non-https address");
    return;
  }
  LinkOpener::open(url);
}

void Shell::run(MenuCommand command) {
  // There is no default case, so a compiler with switch warnings on can point out a MenuCommand
  // value that has no branch here.
  switch (command) {
  case MenuCommand::about:
    alerts_.runModal(ShellCommands::aboutAlert());
    return;
  case MenuCommand::quit:
    requestQuit();
    return;
  case MenuCommand::loadGuide:
    parts_.notifications.post(Notifications::showWelcomeDeck);
    return;
  case MenuCommand::compatibility:
    commands_->openCompatibilityPage();
    return;
  case MenuCommand::checkForUpdates:
    parts_.notifications.post(Notifications::checkForUpdateNow);
    return;
  case MenuCommand::removeCamera:
    commands_->confirmRemoveCamera();
    return;
  case MenuCommand::saveDiagnostics:
    saveDiagnostics();
    return;
  case MenuCommand::resetFirstRun:
    commands_->confirmResetFirstRun();
    return;
  case MenuCommand::skipSetup:
    commands_->skipSetupOverride();
    return;
  case MenuCommand::startBridge:
    commands_->startBridgeFromMenu();
    return;
  case MenuCommand::stopBridge:
    commands_->stopBridgeFromMenu();
    return;
  case MenuCommand::bridgeRunning:
  case MenuCommand::none:
    return;
  }
}

void Shell::saveDiagnostics() {
  auto& services = parts_.services;
  ExtensionInstaller* installer = services.installer().realInstaller();
  const auto layout = InstallLayout::forApplication(parts_.executable);
  Diagnostics::DiagnosticsSources sources{.settings = parts_.settings};
  sources.cameraBackend = CameraFeed::defaultBackend().get();
  if (services.has("gpuDevice")) {
    sources.glRenderer = services.gpuDevice().renderer;
  }
  // Without a real installer the status is reduced to two values: the key "installed" gives
  // installed, and any other key gives idle.
  sources.installerStatus = installer != nullptr ? installer->status()
                            : services.installer().statusKey() == "installed"
                                ? ExtensionInstallerStatus::installed()
                                : ExtensionInstallerStatus::idle();
  sources.osReportsEnabled = installer != nullptr && installer->osReportsEnabled();
  sources.bundledVersionFile = layout.bundledVersionFile;
  sources.controlSocket = CameraRuntimeDirectory::path() / WireProtocol::controlSocketName;
  const auto snapshot = Diagnostics::gatherSnapshot(sources);
  // The report and the time passed on below come from the same snapshot, so they agree.
  const std::string report = Diagnostics::buildDiagnosticsReport(snapshot);
  DiagnosticsDialogs dialogs(window_, parts_.reveal);
  Diagnostics::saveDiagnosticsReport(report, snapshot.generatedAt, DiagnosticsDialogs::desktopDirectory(), dialogs);
}

void Shell::showUpdateOffer() {
  auto* checker = updateChecker();
  if (checker == nullptr || window_.isNull()) {
    return;
  }
  const auto offer = checker->availableUpdate();
  if (!offer) {
    // The offer is gone, so its sheet goes too. Clearing the pointer at once lets a new offer open
    // its own sheet before the old one is deleted.
    if (sheet_) {
      sheet_->close();
      sheet_->deleteLater();
      sheet_ = nullptr;
      blockContentWhileSheetsShow();
    }
    return;
  }
  // A sheet that is already up stays as it is, so repeated notices do not stack a second one.
  if (sheet_) {
    return;
  }
  auto& app = parts_.app;
  sheet_ = new UpdateSheet(
      *offer, [this, &app] { app.downloadUpdate([this](const std::string& url) { openURL(url); }); },
      [&app] { app.postponeUpdate(); }, window_);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  // Not modal: Quit and the Help menu stay reachable; the window's content
  // waits for the answer instead.
  sheet_->setWindowModality(Qt::NonModal);
  connect(sheet_.data(), &QDialog::finished, this, [this] {
    // Queued, so the visibility of the sheet is read after the dialog has finished closing.
    QMetaObject::invokeMethod(this, [this] { blockContentWhileSheetsShow(); }, Qt::QueuedConnection);
  });
  sheet_->show();
  blockContentWhileSheetsShow();
}

} // namespace lanternfly::app
