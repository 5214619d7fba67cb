/*
 * Builds the main window's object graph and takes it apart again in a chosen order. The
 * constructor wraps the engines in adapters, gives those to the controller, and then joins the
 * controller to the view, the preview, the window picker and content drops. Engines that are
 * absent leave their features out: without a pump there is no 3D model flow or swap session, and
 * without an on-deck source no picker. After that the window mostly relays: observed flags go to
 * the controller or the dimming, and show, hide, state and expose events decide whether the
 * preview counts as seen. Many callbacks hold a bare pointer to the window or its members, so the
 * destructor cuts such links before the members go.
 */
#include "Lanternfly/App/Qt/MainWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QVariantAnimation>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "Lanternfly/App/Model/ShellCommands.h"
#include "Lanternfly/App/Qt/DimmingOverlay.h"
#include "Lanternfly/App/Qt/LinkOpener.h"
#include "Lanternfly/App/Qt/NoticeBanner.h"
#include "Lanternfly/App/Qt/SessionsHook.h"
#include "Lanternfly/App/Qt/WindowChrome.h"
#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/MainWindow/Model/ChangeReactor.h"
#include "Lanternfly/MainWindow/Model/ContentDropRoutes.h"
#include "Lanternfly/MainWindow/Model/DropRouter.h"
#include "Lanternfly/MainWindow/Model/DroppedImageImport.h"
#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/MainViewEngines.h"
#include "Lanternfly/MainWindow/Model/MainViewPreviewLink.h"
#include "Lanternfly/MainWindow/Model/TelemetryPoll.h"
#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/MainWindow/Model/Model3DPumpAdapter.h"
#include "Lanternfly/MainWindow/Model/Model3DSourceLoader.h"
#include "Lanternfly/MainWindow/Model/PreviewHints.h"
#include "Lanternfly/MainWindow/Model/PreviewExposure.h"
#include "Lanternfly/MainWindow/Model/WindowPickerHandOff.h"
#include "Lanternfly/MainWindow/Qt/ContentDropHandler.h"
#include "Lanternfly/MainWindow/Qt/MainViewBinding.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/MainWindow/Qt/MainWindowViews.h"
#include "Lanternfly/MainWindow/Qt/PanelsRowWidget.h"
#include "Lanternfly/MainWindow/Qt/Model3DLoadCard.h"
#include "Lanternfly/MainWindow/Qt/WindowPickerDialog.h"
#include "Lanternfly/Preview/Qt/LivePreviewWidget.h"
#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/WindowPickerModel.h"
#include "platform/Clock.h"
#include "platform/capture/ScreenCaptureBackend.h"
#include "shared/Slides/WindowCaptureSlideSource.h"
#include <QMessageBox>

namespace lanternfly::app {

// The order of construction matters: the controller takes references to the adapters, the reactor
// to the controller and hints, and the preview link to the preview's own controller, so each must
// exist before the next is made.
MainWindow::MainWindow(LanternflyApp& app, const MainWindowContent& content, platform::Settings& settings,
                       platform::MainExecutor& main)
    : app_(app), content_(content), sessionsForView_(content.sessions) {
  setWindowTitle(QStringLiteral("Lanternfly"));
  setObjectName(QStringLiteral("LanternflyMainWindow"));
  setAutoFillBackground(true);

  // The loader, the adapter and the flow are made together or not at all, so a null modelFlow_ is
  // the later sign that 3D models are unavailable.
  if (FramePump* pump = content.framePump ? content.framePump->realPump() : nullptr) {
    Model3DSource::Dependencies modelDependencies;
    modelDependencies.main = &main;
    modelLoader_ = std::make_unique<Model3DSourceLoader>(std::move(modelDependencies));
    // The adapter gets a weak pointer, so it does not keep the pump alive by itself. The pump must
    // be owned by a shared_ptr, otherwise this pointer is empty.
    modelPump_ = std::make_unique<Model3DPumpAdapter>(pump->weak_from_this());
    modelFlow_ = Model3DLoadFlow::create({&main, modelLoader_.get(), modelPump_.get()});
  }
  // The three adapters are made even where the engine is missing, wrapping null then, because the
  // controller takes them by reference.
  pumpForView_ = std::make_unique<mainwindow::FramePumpForMainView>(
      content.framePump ? content.framePump->realPump() : nullptr);
  deckForView_ = std::make_unique<mainwindow::SlideDeckForMainView>(
      content.slideDeck ? content.slideDeck->realDeck() : nullptr);
  onDeckForView_ = std::make_unique<mainwindow::OnDeckForMainView>(
      content.onDeckSource ? content.onDeckSource->realOnDeck() : nullptr);
  // Swap and its fit/fill mode (S, Shift-F) drive the pump's transition.
  if (FramePump* pump = content.framePump ? content.framePump->realPump() : nullptr) {
    swapSession_ = std::make_unique<SwapSession>([pump](bool swapped) { pump->setSwapMode(swapped); },
                                                 [pump](SwapFillMode mode) { pump->setSwapFillMode(mode); });
  }
  controller_ =
      std::make_unique<mainwindow::MainViewController>(mainwindow::MainViewController::Collaborators{
          *pumpForView_, *deckForView_, *onDeckForView_, *content.appearanceDriver, *content.devTuning,
          *content.opacityTuning, swapSession_.get(), settings, main, platform::Clock::system(),
          modelFlow_.get()});
  // At the start either source can turn set-up mode on; from then on the observer at the end of
  // the constructor makes it follow the sheet's flag.
  controller_->isSetupModeActive.set(content.isSetupModeActive || app_.isShowingSetupSheet.get());
  // The callbacks below copy this pointer rather than reach through the content. A null port reads
  // as not warming up and not without a camera.
  FramePumpPort* prewarmingPump = content.framePump;
  telemetryPoll_ = std::make_unique<TelemetryPoll>(
      main, [prewarmingPump] { return prewarmingPump && prewarmingPump->isTrackingPrewarming(); },
      [prewarmingPump] { return prewarmingPump && prewarmingPump->isWithoutCamera(); });
  prewarmingSubscription_ = telemetryPoll_->isTrackingPrewarming.observe(
      [this](bool prewarming) { controller_->isTrackingPrewarming.set(prewarming); });
  // The real pump is asked for at each change, and a change with no pump is dropped.
  previewExposure_ = std::make_unique<mainwindow::PreviewExposure>([prewarmingPump](bool seen) {
    if (FramePump* pump = prewarmingPump ? prewarmingPump->realPump() : nullptr) {
      pump->setPreviewShown(seen);
    }
  });
  withoutCameraSubscription_ = telemetryPoll_->isWithoutCamera.observe(
      [this](bool without) { controller_->isWithoutCamera.set(without); });
  hints_ = std::make_unique<mainwindow::PreviewHints>(mainwindow::PreviewHints::Collaborators{
      *deckForView_, settings, main,
      [](const std::string& url) { LinkOpener::open(url); },
      std::string(ShellCommands::compatibilityPage)});
  reactor_ = std::make_unique<mainwindow::ChangeReactor>(mainwindow::ChangeReactor::Sources{
      *controller_, *hints_, *pumpForView_, *deckForView_, sessionsForView_, *content.devTuning,
      *content.biasTuning, *content.tiltTuning, *content.opacityTuning, *content.trackingTuning,
      *content.model3DLightingTuning, *content.spatialCompositingTuning, *content.pinchActivity, settings,
      main});
  // Appearance: the reactions start from the values as they stand, then the
  // set-up pushes them all.
  reactor_->install();
  reactor_->performAppearSetup();
  notificationSubscriptions_.push_back(
      app_.notifications().observe(Notifications::showWelcomeDeck, [this](const AppNotifications::UserInfo&) {
        controller_->handleShowWelcomeDeck();
      }));
  notificationSubscriptions_.push_back(app_.notifications().observe(
      Notifications::restoredVisibility,
      [this](const AppNotifications::UserInfo& info) { controller_->handleRestoredVisibility(info); }));

  // The view is a child of the window, so Qt deletes it in the QWidget destructor, after this
  // class's members are gone. That is why the destructor below detaches it from the controller
  // first.
  view_ = new mainwindow::MainViewWidget(this);
  view_->setKeyHandler(
      [this](const mainwindow::ShortcutKeyPress& press) { return controller_->handleKey(press); });
  binding_ = new mainwindow::MainViewBinding(*controller_, *view_, hints_.get());
  preview::PreviewController::Environment previewEnvironment;
  previewEnvironment.appearanceDriver = content.weakAppearanceDriver;
  FramePumpPort* pumpPort = content.framePump;
  previewEnvironment.isMirrored = [pumpPort] { return pumpPort->isPreviewMirrored(); };
  previewEnvironment.shownInkPlacement = [pumpPort] { return pumpPort->shownInkPlacement(); };
  // Mouse ink: drags lay strokes into the presenter's draw session while
  // draw mode is on; on the bare camera they lock to it.
  if (content.sessions) {
    previewDrawTarget_ = std::make_shared<preview::DrawSessionDrawTarget>(
        content.sessions->drawSessionForPreview(), [pumpPort] { return pumpPort->isBareCameraBackground(); });
    previewEnvironment.drawTarget = previewDrawTarget_;
  }
  // The environment is moved in here, so its draw target and callbacks have to be set before this
  // line.
  preview_ = new preview::LivePreviewWidget(*content.compositePreview, main, std::move(previewEnvironment));
  view_->setPreview(preview_);
  previewLink_ = std::make_unique<mainwindow::MainViewPreviewLink>(*controller_, *deckForView_,
                                                                    preview_->controller(), modelFlow_.get());

  views_ = std::make_unique<mainwindow::MainWindowViews>(
      mainwindow::MainWindowViews::Inputs{
          *controller_, *content.appearanceDriver, settings, main,
          content.slideDeck ? content.slideDeck->realDeck() : nullptr,
          content.onDeckSource ? content.onDeckSource->realOnDeck() : nullptr,
          content.installer ? content.installer->realInstaller() : nullptr, content.cameraSelection,
          swapSession_.get(), content.sessions ? content.sessions->drawSessionForViews() : nullptr,
          content.sessions ? content.sessions->typeSessionForViews() : nullptr,
          content.sessions ? content.sessions->fingerpaintSessionForViews() : nullptr, modelFlow_,
          content.installer ? content.installer->routes() : nullptr},
      *view_);

  // A picked window ends on deck, so without an on-deck source nothing of the picker is built, and
  // both picking subscriptions stay empty.
  if (OnDeckSource* onDeck = content.onDeckSource ? content.onDeckSource->realOnDeck() : nullptr) {
    captureBackend_ = platform::ScreenCaptureBackend::makeDefault();
    flipOverrides_ = std::make_unique<BundleFlipOverrides>(settings);
    // The callbacks copy this shared pointer, so each holds a share of the backend and does not
    // depend on the window's member.
    auto backend = captureBackend_;
    pickerHandOff_ = std::make_unique<WindowPickerHandOff>(
        main,
        [backend, &main](const WindowPickerHandOff::Target& target) -> std::shared_ptr<CaptureSlideSource> {
          return std::make_shared<WindowCaptureSlideSource>(target, backend, main);
        },
        [onDeck](std::shared_ptr<CaptureSlideSource> capture) {
          onDeck->loadWindowCapture(std::move(capture));
        });
    pickerPresenter_ =
        std::make_unique<WindowPickerPresenter>(this, *pickerHandOff_, *flipOverrides_, [backend, &main] {
          return std::make_unique<CaptureWindowPickerProvider>(backend, main);
        });
    // The main view says when the presenter wants the picker; the picker says
    // when it is gone (a pick or a cancel).
    pickingSubscription_ = controller_->isPickingWindow.observe([this](bool picking) {
      if (picking) {
        pickerHandOff_->pickWindow();
      }
    });
    pickerClosedSubscription_ = pickerHandOff_->isPickingWindow.observe([this](bool picking) {
      if (!picking) {
        controller_->isPickingWindow.set(false);
      }
    });
  }

  OnDeckSource* onDeckForDrops = content.onDeckSource ? content.onDeckSource->realOnDeck() : nullptr;
  SlideDeck* deckForDrops = content.slideDeck ? content.slideDeck->realDeck() : nullptr;
  // Drops need all three: the flow for models, and the on-deck source and the deck for the other
  // routes. If one is missing, dropHandler_ and dropRoutes_ stay null, which the destructor relies
  // on.
  if (modelFlow_ && onDeckForDrops && deckForDrops) {
    dropImport_ = std::make_unique<DroppedImageImport>(DroppedImageImport::defaultDirectory(), main);
    dropRoutes_ = std::make_unique<ContentDropRoutes>(
        *onDeckForDrops, *deckForDrops, *modelFlow_,
        [this](const std::string& message, const std::string& details) {
          QMessageBox box(QMessageBox::Information, QStringLiteral("Lanternfly"),
                          QString::fromStdString(message), QMessageBox::Ok, this);
          box.setTextFormat(Qt::PlainText);
          // QMessageBox makes the label for this text only when the text is set, so the loop that
          // turns the labels to plain text has to come after it.
          box.setInformativeText(QString::fromStdString(details));
          // File names and errors: never read as markup.
          for (QLabel* label : box.findChildren<QLabel*>()) {
            label->setTextFormat(Qt::PlainText);
          }
          // This runs a nested event loop and returns once the box is closed, so other events are
          // handled in the meantime.
          box.exec();
        },
        [this](const std::filesystem::path& file, const std::string& reason) {
          // The panels row may not be there, in which case the refusal is not shown in it.
          if (mainwindow::PanelsRowWidget* panels = views_ ? views_->panels() : nullptr) {
            panels->loadFailures().refuse(file, reason);
          }
        });
    dropRouter_ = std::make_unique<DropRouter>(*dropRoutes_);
    dropHandler_ = new ContentDropHandler(view_, *dropRouter_, *dropImport_);
    view_->setOverlay(mainwindow::PreviewOverlay::model3DLoadCard, new Model3DLoadCard(modelFlow_));
  }

  dimming_ = new DimmingOverlay(this);
  dimmingFade_ = new QVariantAnimation(this);
  // The overlay is the connection's context object, so Qt drops the connection when the overlay is
  // destroyed.
  connect(dimmingFade_, &QVariantAnimation::valueChanged, dimming_,
          [this](const QVariant& level) { dimming_->setLevel(level.toReal()); });
  dimmingFade_->setDuration(250);
  dimmingFade_->setEasingCurve(QEasingCurve::InOutQuad);
  // A fade to 0 ends by hiding the overlay, so it stops covering the window; a fade to 1 leaves it
  // visible.
  connect(dimmingFade_, &QVariantAnimation::finished, this,
          [this] { dimming_->setVisible(dimming_->level() > 0); });
  dimming_->hide();
  // A sheet that is already up gets its dimming here, since the observer below is there for later
  // changes.
  setDimmed(app_.isShowingSetupSheet.get());
  // Observers run on the setting thread; the model is main-thread only, so
  // the window follows directly.
  setupSheetSubscription_ = app_.isShowingSetupSheet.observe([this](bool shown) {
    setDimmed(shown);
    controller_->isSetupModeActive.set(shown);
  });

  chrome_ = new WindowChrome(this, settings);
  // Caption typing, drawing and Fingerpaint keys.
  if (content.sessions) {
    new SessionsHook(*content.sessions, this);
  }
}

// Members are destroyed after this body, and child widgets later still, in the QWidget destructor.
// Whatever could call from a surviving object into a dying one is therefore cut here by hand,
// users before the things they use.
MainWindow::~MainWindow() {
  // There is no native window if the window was never shown, and then no filter was installed
  // either.
  if (QWindow* native = windowHandle(); native && watchingExposure_) {
    native->removeEventFilter(this);
  }
  // With this null, updatePreviewExposure returns at once, so events during the rest of the
  // teardown no longer reach the pump.
  previewExposure_.reset();
  // The drop handler and the load card use the flow and its loader, which
  // are members: they go first.
  delete dropHandler_;
  // The routes are made in the same branch as the card, so they tell whether there is a card to
  // take out.
  if (dropRoutes_) {
    view_->setOverlay(mainwindow::PreviewOverlay::model3DLoadCard, nullptr);
  }
  // Both picking subscriptions go before the presenter, so a flag that changes while it is torn
  // down reaches neither the hand-off nor the controller.
  pickingSubscription_.cancel();
  pickerClosedSubscription_.cancel();
  pickerPresenter_.reset();
  // The view (a child) outlives the controller (a member) by a moment.
  view_->setKeyHandler(nullptr);
  // The link was given the controller, the deck adapter, the preview's controller and the flow,
  // all of which still exist at this point.
  previewLink_.reset();
  // Deleted by hand while the controller, the view and the hints it was given are still alive.
  delete binding_;
  reactor_.reset();
  // The pump outlives the window, so a gesture callback left on it could run into objects that are
  // gone.
  pumpForView_->setOnHandGesture(nullptr);
  prewarmingSubscription_.cancel();
  telemetryPoll_.reset();
  // The flag and the notifications belong to the application, which outlives the window, and their
  // callbacks use the controller. They must be cancelled before it is destroyed.
  setupSheetSubscription_.cancel();
  for (auto& subscription : notificationSubscriptions_) {
    subscription.cancel();
  }
}

// Each call makes another banner as a child of the preview, which then deletes it.
void MainWindow::showNotices(WindowNotices& notices) { new NoticeBanner(notices, preview_); }

// The fade starts from the level now on screen, so a reversal does not jump: if the sheet closes
// while the level is 0.4, it runs from 0.4 down to 0. Stopping midway does not emit finished, so
// the overlay is not hidden between the two fades.
void MainWindow::setDimmed(bool dimmed) {
  dimmingFade_->stop();
  dimmingFade_->setStartValue(dimming_->level());
  dimmingFade_->setEndValue(dimmed ? 1.0 : 0.0);
  // Only the way in shows the overlay, since it is hidden at rest. On the way out it has to stay
  // visible until the fade has finished.
  if (dimmed) {
    dimming_->show();
    dimming_->raise();
  }
  dimmingFade_->start();
}

// The native window exists by the time a show event arrives, so the filter goes on here and not in
// the constructor. The flag keeps later shows from installing it again.
void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  telemetryPoll_->start();
  // A fully covered or unmapped window is told by expose events of its
  // native window, which the widget itself never sees.
  if (QWindow* native = windowHandle(); native && !watchingExposure_) {
    native->installEventFilter(this);
    watchingExposure_ = true;
  }
  updatePreviewExposure();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  telemetryPoll_->stop();
  updatePreviewExposure();
}

// Minimising and restoring arrive as window state changes, so exposure is worked out again here
// too.
void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    updatePreviewExposure();
  }
}

// Only looks at the expose event and passes it on, so the native window still handles it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose) {
    updatePreviewExposure();
  }
  return QWidget::eventFilter(watched, event);
}

// Reads the whole state afresh each time, so its callers need not say what changed. Visibility
// alone is not enough: Qt calls a minimised or covered window visible, which is why the minimised
// and exposed states go along. No native window counts as not exposed.
void MainWindow::updatePreviewExposure() {
  if (!previewExposure_) {
    return;
  }
  const QWindow* native = windowHandle();
  previewExposure_->update({isVisible(), isMinimized(), native != nullptr && native->isExposed()});
}

// The children are placed by hand. In a window of 1280 by 800 with a menu bar 24 high, the view
// gets 1280 by 776 starting at y 24, while the dimming gets the full 1280 by 800. Without a bar,
// top stays 0 and the view fills the window.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int width = this->width();
  // The shell's menu bar, when it has given the window one, sits on top.
  int top = 0;
  // Only direct children are searched, so a menu bar deeper inside another widget is not taken for
  // the window's own.
  if (auto* bar = findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    top = bar->sizeHint().height();
    bar->setGeometry(0, 0, width, top);
    // The whole bar is painted, so nothing of the preview drawn there before
    // the view moved below it stays beside the menus.
    bar->setAutoFillBackground(true);
    bar->raise();
  }
  view_->setGeometry(0, top, width, height() - top);
  dimming_->setGeometry(rect());
}

// The frame is saved before the close goes on, while the window is still up with its geometry.
void MainWindow::closeEvent(QCloseEvent* event) {
  chrome_->saveFrame();
  QWidget::closeEvent(event);
}

} // namespace lanternfly::app
