/*
 * Wires the main window's widgets to the state and sessions behind them. The constructor builds
 * each widget, hands it to a slot of the view and registers the observers that keep it current;
 * the destructor undoes the registrations. A user action travels from a widget through a closure
 * to the controller or a session, and the change comes back through a subscription or a session
 * callback that makes the strip read its state again. Optional inputs are tested for null before
 * use. Observers are registered only once their widget exists, because they use strip_ and panels_
 * without a null check.
 */
#include "Lanternfly/MainWindow/Qt/MainWindowViews.h"

#include <QPalette>
#include <QToolTip>

#include "Lanternfly/FramePump/SwapSession.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "Lanternfly/MainWindow/Model/InkPaletteModel.h"
#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/MainWindow/Qt/CameraMenuButton.h"
#include "Lanternfly/MainWindow/Qt/ControlStripWidget.h"
#include "Lanternfly/MainWindow/Qt/ExtensionStatusWidget.h"
#include "Lanternfly/MainWindow/Qt/InkPaletteWidget.h"
#include "Lanternfly/MainWindow/Qt/DarkPalette.h"
#include "Lanternfly/MainWindow/Qt/KeyboardLegendWidget.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/MainWindow/Qt/Model3DCard.h"
#include "Lanternfly/MainWindow/Qt/PanelsRowWidget.h"
#include "Lanternfly/MainWindow/Qt/SlideFilmstripWidget.h"
#include "Lanternfly/MainWindow/Qt/TopBarWidget.h"
#include "Lanternfly/Sessions/DrawSession.h"
#include "Lanternfly/Sessions/FingerpaintSession.h"
#include "Lanternfly/Sessions/TypeSession.h"
#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"
#include "shared/Camera/CameraSelectionStore.h"

namespace lanternfly::mainwindow {

MainWindowViews::MainWindowViews(Inputs inputs, MainViewWidget& view)
    : in_(inputs), inkModel_(std::make_unique<InkPaletteModel>(inputs.settings)),
      flipOverrides_(std::make_unique<BundleFlipOverrides>(inputs.settings)) {
  // The closures below capture this reference by reference, which binds them to the controller
  // itself and not to the local name, so they stay valid after the constructor returns.
  MainViewController& controller = in_.controller;

  // These views draw in white at partial opacities, made for a dark window:
  // give the view they sit in that backdrop.
  view.setPalette(darkPalette());
  // The palette alone only sets colours; a child widget paints its own background from it only
  // with auto-fill on.
  view.setAutoFillBackground(true);

  // The strip: the view's state, the deck's source and the swap.
  ControlStripActions actions;
  actions.toggleSlideVisibility = [&controller] { controller.toggleSlideVisibility(); };
  actions.toggleModel3DHidden = [&controller] { controller.toggleModel3DHidden(); };
  actions.toggleModel3DIdleRotation = [&controller] { controller.toggleModel3DIdleRotation(); };
  actions.resetModel3DOrientation = [&controller] { controller.resetModel3DOrientation(); };
  actions.toggleGestures = [&controller] { controller.toggleGestures(); };
  actions.toggleInputLock = [&controller] { controller.toggleInputLock(); };
  actions.toggleMirrorPreview = [&controller] { controller.toggleMirrorPreview(); };
  // Without a session the action stays an empty function, so the strip gets no callback for that
  // button.
  if (in_.swapSession != nullptr) {
    actions.toggleSwap = [swap = in_.swapSession] { swap->toggleSwap(); };
  }
  if (in_.typeSession != nullptr) {
    actions.toggleTypeMode = [type = in_.typeSession] { type->setModeActive(!type->isModeActive()); };
  }
  // Auto-undraw: the Fingerpaint session's switch while it was armed when
  // the strip was drawn, else the draw session's.
  actions.toggleAutoUnwrite = [draw = in_.drawSession, fingerpaint = in_.fingerpaintSession](bool fingerpaintActive) {
    std::optional<AutoUnwriteSession> drawing;
    if (draw != nullptr) {
      drawing = AutoUnwriteSession{[draw] { return draw->isAutoUnwriteEnabled(); },
                                   [draw](bool enabled) { draw->setAutoUnwriteEnabled(enabled); }};
    }
    std::optional<AutoUnwriteSession> painting;
    if (fingerpaint != nullptr) {
      painting = AutoUnwriteSession{[fingerpaint] { return fingerpaint->isAutoUnwriteEnabled(); },
                                    [fingerpaint](bool enabled) { fingerpaint->setAutoUnwriteEnabled(enabled); }};
    }
    toggleAutoUnwrite(fingerpaintActive, painting, drawing);
  };
  // Takes a fresh snapshot on each call and caches nothing, so a refresh is enough to bring the
  // strip up to date after any change. A null session leaves its part of the state at the default.
  auto readState = [this] {
    MainViewController& c = in_.controller;
    ControlStripState s;
    s.isSlideVisible = c.isSlideVisible.get();
    const Model3DModelState model = c.model3D();
    s.isModel3DInstalled = model.isInstalled;
    s.isModel3DHidden = model.isHidden;
    s.isModel3DIdleRotating = model.isIdleRotating;
    s.isOrbitModeActive = model.isOrbitModeActive;
    s.gesturesDisabled = c.gesturesDisabled();
    s.inputLocked = c.inputLocked.get();
    s.mirrorPreview = c.mirrorPreview();
    s.hasLiveSource = in_.deck != nullptr && in_.deck->source() != nullptr;
    if (in_.swapSession != nullptr) {
      s.isSwapped = in_.swapSession->isSwapped();
    }
    if (in_.drawSession != nullptr) {
      s.draw = ControlStripState::Draw{in_.drawSession->isDrawModeActive(), in_.drawSession->hasDrawings(),
                                       in_.drawSession->isAutoUnwriteEnabled()};
    }
    if (in_.typeSession != nullptr) {
      s.type = ControlStripState::Type{in_.typeSession->isModeActive(), in_.typeSession->hasText()};
    }
    if (in_.fingerpaintSession != nullptr) {
      s.fingerpaint = ControlStripState::Fingerpaint{in_.fingerpaintSession->isModeActive(),
                                                     in_.fingerpaintSession->isAutoUnwriteEnabled()};
    }
    return s;
  };
  strip_ = new ControlStripWidget(readState, actions);
  view.setControlStrip(strip_);
  // The generic parameter pack lets one closure serve observers that pass different arguments: a
  // bool, a model state or a settings change. The arguments are ignored because the strip reads
  // everything again.
  auto refreshStrip = [this](const auto&...) { strip_->refresh(); };
  for (platform::Observable<bool>* flag : {&controller.isSlideVisible, &controller.inputLocked}) {
    subscriptions_.push_back(flag->observe(refreshStrip));
  }
  subscriptions_.push_back(controller.observeModel3D(refreshStrip));
  // These two flags are watched through their settings keys, unlike the observables above, so a
  // change written to the settings elsewhere also reaches the strip.
  for (const std::string_view key : {MainViewKeys::gesturesDisabled, MainViewKeys::mirrorPreview}) {
    subscriptions_.push_back(in_.settings.observe(std::string(key), refreshStrip));
  }
  if (in_.swapSession != nullptr) {
    subscriptions_.push_back(in_.swapSession->registrar().observe(refreshStrip));
  }
  if (in_.deck != nullptr) {
    subscriptions_.push_back(
        in_.deck->observe([this](platform::ObservationPhase phase, std::string_view field) {
          // The deck reports several fields and phases. Only after the change does deck->source()
          // give the new value that readState tests, so other phases are passed over.
          if (phase == platform::ObservationPhase::DidChange && field == "source") {
            strip_->refresh();
          }
        }));
  }

  // The sessions tell one callback each about their changes; keep whoever
  // listened before listening.
  // The ink row shows only while drawing or typing.
  auto followInkRow = [this] {
    const bool drawing = in_.drawSession != nullptr && in_.drawSession->isDrawModeActive();
    const bool typing = in_.typeSession != nullptr && in_.typeSession->isModeActive();
    in_.controller.isInkRowShown.set(drawing || typing);
  };
  if (in_.drawSession != nullptr) {
    // Saved in a member and not in the closure, because the destructor needs it again to put it
    // back. Since that restore is unconditional, objects that chain onto the same session must be
    // destroyed in the reverse order of their construction.
    previousDrawChanged_ = in_.drawSession->onStateChanged;
    in_.drawSession->onStateChanged = [this, followInkRow] {
      if (previousDrawChanged_) {
        previousDrawChanged_();
      }
      // The strip does not depend on the ink row flag, but both must follow each session change:
      // the first shows the mode on its button, the second opens or closes the row.
      strip_->refresh();
      followInkRow();
    };
  }
  if (in_.typeSession != nullptr) {
    previousTypeChanged_ = in_.typeSession->onStateChanged;
    in_.typeSession->onStateChanged = [this, followInkRow] {
      if (previousTypeChanged_) {
        previousTypeChanged_();
      }
      strip_->refresh();
      followInkRow();
    };
    // What a key typed that the caption leaves out is said at the type
    // button, where the presenter looks for the caption's state.
    previousTypeRefused_ = in_.typeSession->onRefused;
    in_.typeSession->onRefused = [this](const std::string& refused) {
      if (previousTypeRefused_) {
        previousTypeRefused_(refused);
      }
      constexpr int typeButton = 9; // numbered as controlStripButtons numbers it
      // The lookup can yield null, in which case the strip as a whole serves as anchor.
      QWidget* anchor = strip_->button(typeButton);
      anchor = anchor != nullptr ? anchor : strip_;
      // The tooltip is placed from the middle of the anchor's top edge, in global coordinates as
      // QToolTip expects; for an anchor 40 wide that is the local point (20, 0).
      QToolTip::showText(anchor->mapToGlobal(QPoint(anchor->width() / 2, 0)),
                         QString::fromStdString(sessions::refusedCaptionText(refused)), anchor);
    };
  }

  if (in_.fingerpaintSession != nullptr) {
    previousFingerpaintChanged_ = in_.fingerpaintSession->onStateChanged;
    // Painting does not count towards the ink row, so this callback refreshes the strip alone.
    in_.fingerpaintSession->onStateChanged = [this] {
      if (previousFingerpaintChanged_) {
        previousFingerpaintChanged_();
      }
      strip_->refresh();
    };
  }

  // The ink row: a picked colour goes to the strokes drawn from now on and
  // to the caption.
  auto* ink = new InkPaletteWidget(*inkModel_, [this] {
    InkTargets targets;
    if (in_.drawSession != nullptr) {
      targets.setStrokeColor = [draw = in_.drawSession](const std::string& hex) {
        draw->controller().setStrokeColor(hex);
      };
    }
    if (in_.typeSession != nullptr) {
      targets.setForegroundColor = [type = in_.typeSession](SrgbColor colour) {
        type->setForegroundColor(colour);
      };
    }
    return targets;
  });
  view.setInkRow(ink);
  // Redraws the row when the stored colour changes, whoever wrote it. The captured pointer stays
  // good because the view owns the widget and outlives this object, and the subscription ends with
  // this object.
  subscriptions_.push_back(in_.settings.observe(std::string(InkPaletteModel::inkColorHexKey),
                                                [ink](const auto&...) { ink->refresh(); }));

  // The top bar.
  ExtensionInstaller* installer = in_.installer;
  // The closure tests the installer itself, since the widget is built and clickable even when
  // there is none.
  auto* status = new ExtensionStatusWidget([installer] {
    if (installer != nullptr) {
      installer->activate();
    }
  });
  if (installer != nullptr) {
    status->follow(*installer, in_.routes);
  }
  auto* cameraMenu = new CameraMenuButton({});
  if (in_.cameraSelection != nullptr) {
    cameraMenu->follow(*in_.cameraSelection);
  }
  view.setTopBar(new TopBarWidget(status, cameraMenu));

  // The panels row and the filmstrip over the preview.
  if (in_.deck != nullptr && in_.onDeck != nullptr) {
    PanelsEnvironment env;
    env.deck = in_.deck;
    env.onDeck = in_.onDeck;
    env.appearanceDriver = &in_.appearanceDriver;
    env.flipOverrides = flipOverrides_.get();
    env.main = &in_.main;
    env.goLive = [&controller] { controller.goLive(); };
    // Picking a window and opening the load guide only set a flag on the controller; whoever
    // observes the flag does the rest.
    env.pickWindow = [&controller] { controller.isPickingWindow.set(true); };
    env.setSlideVisible = [&controller](bool visible) { controller.isSlideVisible.set(visible); };
    panels_ = new PanelsRowWidget(env);
    view.setPanels(panels_);
    subscriptions_.push_back(
        controller.isDropTargeted.observe([this](bool targeted) { panels_->setDropTargeted(targeted); }));
    // The 3D-model card sits at the row's end while the flow has a model
    // installed.
    if (in_.model3DFlow) {
      panels_->setModel3DCard(new Model3DCard(in_.model3DFlow));
      // Applies the present state directly, so the row is right before the first change is
      // reported.
      panels_->setModel3DInstalled(in_.model3DFlow->modelState().get().isInstalled);
      subscriptions_.push_back(in_.model3DFlow->observeModelState(
          [this](const Model3DModelState& state) { panels_->setModel3DInstalled(state.isInstalled); }));
      subscriptions_.push_back(
          in_.model3DFlow->observeInstalls([this] { panels_->loadFailures().modelInstalled(); }));
    }

    auto* filmstrip = new SlideFilmstripWidget({});
    view.setOverlay(PreviewOverlay::filmstrip, filmstrip);
    filmstrip->follow(*in_.deck); // after the slot shows it: it hides itself below two slides
  }

  view.setKeyLegend(new KeyboardLegendWidget);
  view.setGuideButton(new GuideButton([&controller] { controller.isConfirmingLoadGuide.set(true); }));
}

// The closures registered above capture this, while the sessions, the settings and the controller
// live on. Subscriptions are cancelled first, then each session gets back the callback it had,
// which may be empty. The widgets are not deleted here, as the view owns them.
MainWindowViews::~MainWindowViews() {
  for (auto& subscription : subscriptions_) {
    subscription.cancel();
  }
  if (in_.drawSession != nullptr) {
    in_.drawSession->onStateChanged = previousDrawChanged_;
  }
  if (in_.typeSession != nullptr) {
    in_.typeSession->onStateChanged = previousTypeChanged_;
    in_.typeSession->onRefused = previousTypeRefused_;
  }
  if (in_.fingerpaintSession != nullptr) {
    in_.fingerpaintSession->onStateChanged = previousFingerpaintChanged_;
  }
}

} // namespace lanternfly::mainwindow
