#pragma once
// Connects the main view's controller to its widget: the ink row follows
// drawing or typing, and the guide confirmation is presented while the
// controller asks for it ("Load Lanternfly Guide?" with "Load Guide" and
// "Cancel"; closing it any way clears the request).
//
// GUI thread only; the controller and the widget must outlive the binding.

#include <QObject>
#include <QPointer>

#include <vector>

#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/PreviewHints.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"

#include <QMessageBox>

namespace lanternfly::mainwindow {

class MainViewBinding final : public QObject {
public:
  // With `hints`, also lays the tracking badge, the self-view note and the
  // Fingerpaint hint over the preview and shows each while its model says so.
  MainViewBinding(MainViewController& controller, MainViewWidget& widget, PreviewHints* hints = nullptr);
  ~MainViewBinding() override;

  // The open guide confirmation, if any (for tests).
  QMessageBox* guideConfirmation() const { return confirmation_; }

private:
  void presentGuideConfirmation();

  MainViewController& controller_;
  MainViewWidget& widget_;
  QPointer<QMessageBox> confirmation_;
  std::vector<platform::Subscription> subscriptions_;
};

} // namespace lanternfly::mainwindow
