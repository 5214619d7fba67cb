/*
 * Connects the controller's observables to the main view and presents the guide confirmation as a
 * message box. Each overlay is created here, handed to the widget, and then shown or hidden by an
 * observer. The confirmation goes round in a circle: the controller's flag opens the box, and the
 * end of the box clears the flag and, if accepted, loads the guide.
 */
#include "Lanternfly/MainWindow/Qt/MainViewBinding.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Lanternfly/MainWindow/Qt/PreviewHintWidgets.h"

namespace lanternfly::mainwindow {

MainViewBinding::MainViewBinding(MainViewController& controller, MainViewWidget& widget, PreviewHints* hints)
    : QObject(&widget), controller_(controller), widget_(widget) {
  if (hints) {
    auto* badge = new TrackingBadge;
    // The widget takes ownership, while the observer below keeps a bare pointer; the badge must
    // stay in its slot as long as that subscription runs.
    widget_.setOverlay(PreviewOverlay::trackingBadge, badge);
    badge->setShown(controller_.isTrackingPrewarming.get());
    subscriptions_.push_back(controller_.isTrackingPrewarming.observe([badge](bool on) { badge->setShown(on); }));
    auto* noCamera = new PreviewNote(PreviewNote::Kind::noCamera);
    widget_.setOverlay(PreviewOverlay::noCameraNote, noCamera);
    noCamera->setShown(controller_.isWithoutCamera.get());
    subscriptions_.push_back(controller_.isWithoutCamera.observe([noCamera](bool on) { noCamera->setShown(on); }));
    auto* note = new PreviewNote(PreviewNote::Kind::selfView);
    note->onDismiss = [hints] { hints->dismissSelfViewNotice(); };
    note->onLearnMore = [hints] { hints->openCompatibilityPage(); };
    widget_.setOverlay(PreviewOverlay::selfViewNote, note);
    subscriptions_.push_back(hints->isSelfViewNoticeVisible.observe([note](bool on) { note->setShown(on); }));
    auto* hint = new PreviewNote(PreviewNote::Kind::fingerpaint);
    hint->onDismiss = [hints] { hints->dismissFingerpaintHint(); };
    widget_.setOverlay(PreviewOverlay::fingerpaintHint, hint);
    subscriptions_.push_back(hints->isFingerpaintHintVisible.observe([hint](bool on) { hint->setShown(on); }));
  }
  widget_.setInkRowVisible(controller_.isInkRowShown.get());
  // The controller's observables change on the GUI thread.
  subscriptions_.push_back(controller_.isInkRowShown.observe([this](bool shown) { widget_.setInkRowVisible(shown); }));
  subscriptions_.push_back(controller_.isConfirmingLoadGuide.observe([this](bool confirming) {
    if (confirming) {
      presentGuideConfirmation();
    } else if (confirmation_) {
      // The request was withdrawn while the box was open; closing it runs the finished handler
      // below.
      confirmation_->close();
    }
  }));
}

// The observers capture this, the overlays and hints, so none may run after the binding is gone.
MainViewBinding::~MainViewBinding() {
  for (auto& subscription : subscriptions_) {
    subscription.cancel();
  }
}

void MainViewBinding::presentGuideConfirmation() {
  if (confirmation_) {
    return;
  }
  auto* box = new QMessageBox(&widget_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(QStringLiteral("Load Lanternfly Guide?"));
  box->setText(QStringLiteral("Load Lanternfly Guide?"));
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QString::fromStdString(controller_.loadGuideMessage()));
  // Runs after setInformativeText, because only labels that already exist are found.
  for (QLabel* label : box->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
  }
  QPushButton* load = box->addButton(QStringLiteral("Load Guide"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(load);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, load] {
    // Closing by Escape or the window frame leaves another button or none, so it counts as Cancel.
    const bool chosen = box->clickedButton() == load;
    // Cleared before the flag, because the flag's observer would otherwise find the box and close
    // it again from inside its own finish.
    confirmation_ = nullptr;
    controller_.isConfirmingLoadGuide.set(false);
    if (chosen) {
      controller_.loadGuide();
    }
  });
  // open() returns at once; the answer arrives in the finished handler.
  box->open();
}

} // namespace lanternfly::mainwindow
