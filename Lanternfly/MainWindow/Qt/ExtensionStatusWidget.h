#pragma once
// The camera-extension status pill of the top bar: a coloured dot and a
// short label, with the camera's routes in its tooltip. Only while the
// activation has failed is it a button; it then opens a popover with the
// message (selectable), the remedy when one is known, and "Try Again", which
// closes the popover before it activates.
//
// GUI thread only.

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>

#include "Lanternfly/MainWindow/Model/ExtensionStatusModel.h"
#include "platform/observation/Subscription.h"

class QLabel;
class QPushButton;

namespace lanternfly {
class CameraRouteMonitor;
class ExtensionInstaller;
} // namespace lanternfly

namespace lanternfly::mainwindow {

class ExtensionStatusPill final : public QAbstractButton {
  Q_OBJECT

public:
  explicit ExtensionStatusPill(QWidget* parent = nullptr);
  void setState(const ExtensionStatusState& state);
  QString label() const { return label_; }
  QColor dotColor() const { return dot_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString label_;
  QColor dot_;
  bool failed_ = false;
};

class ExtensionFailureDetail final : public QFrame {
  Q_OBJECT

public:
  explicit ExtensionFailureDetail(std::function<void()> tryAgain, QWidget* parent = nullptr);
  void setState(const ExtensionStatusState& state);
  QLabel* message() const { return message_; }
  QLabel* remedy() const { return remedy_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void runTryAgain();

  const std::function<void()> onTryAgain_;
  QLabel* message_ = nullptr;
  QLabel* remedy_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
};

class ExtensionStatusWidget final : public QWidget {
  Q_OBJECT

public:
  // `activate` submits a fresh activation ("Try Again").
  explicit ExtensionStatusWidget(std::function<void()> activate, QWidget* parent = nullptr);
  ~ExtensionStatusWidget() override;

  void setState(const ExtensionStatusState& state);
  // Follows the installer's status and upgrade flags, and the camera's
  // routes when a monitor is given, from now on; both must outlive the widget.
  void follow(ExtensionInstaller& installer, CameraRouteMonitor* routes = nullptr);

  ExtensionStatusPill* pill() const { return pill_; }
  ExtensionFailureDetail* detail() const { return detail_; }
  bool isShowingFailureDetail() const;

private:
  void showFailureDetail();

  const std::function<void()> activate_;
  ExtensionStatusPill* pill_ = nullptr;
  ExtensionFailureDetail* detail_ = nullptr;
  ExtensionStatusState state_;
  platform::Subscription installerSubscription_;
  platform::Subscription routesSubscription_;
};

} // namespace lanternfly::mainwindow
