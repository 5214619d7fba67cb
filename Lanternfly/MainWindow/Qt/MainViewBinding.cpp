#include "Lanternfly/MainWindow/Qt/MainViewBinding.h"

#include <QMessageBox>
#include <QPushButton>

namespace lanternfly::mainwindow {

MainViewBinding::MainViewBinding(MainViewController& controller, MainViewWidget& widget)
    : QObject(&widget), controller_(controller), widget_(widget) {
  widget_.setInkRowVisible(controller_.isInkRowShown.get());
  // The controller's observables change on the GUI thread.
  subscriptions_.push_back(controller_.isInkRowShown.observe([this](bool shown) { widget_.setInkRowVisible(shown); }));
  subscriptions_.push_back(controller_.isConfirmingLoadGuide.observe([this](bool confirming) {
    if (confirming) {
      presentGuideConfirmation();
    } else if (confirmation_) {
      confirmation_->close();
    }
  }));
}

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
  box->setInformativeText(QString::fromStdString(controller_.loadGuideMessage()));
  QPushButton* load = box->addButton(QStringLiteral("Load Guide"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(load);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, load] {
    const bool chosen = box->clickedButton() == load;
    confirmation_ = nullptr;
    controller_.isConfirmingLoadGuide.set(false);
    if (chosen) {
      controller_.loadGuide();
    }
  });
  box->open();
}

} // namespace lanternfly::mainwindow
