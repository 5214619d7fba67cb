#pragma once
// The top of the main column: the product's name over its tagline on the
// left; the camera-extension status and the camera picker on the right.
// And the round guide button the window puts in its corner.
//
// GUI thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace lanternfly::mainwindow {

class CameraMenuButton;
class ExtensionStatusWidget;

class TopBarWidget final : public QWidget {
  Q_OBJECT

public:
  // The bar takes both children.
  TopBarWidget(ExtensionStatusWidget* status, CameraMenuButton* cameraMenu, QWidget* parent = nullptr);

  ExtensionStatusWidget* status() const { return status_; }
  CameraMenuButton* cameraMenu() const { return cameraMenu_; }

private:
  ExtensionStatusWidget* status_;
  CameraMenuButton* cameraMenu_;
};

// "Load Lanternfly Guide": its click asks the window to confirm loading the
// guide deck.
class GuideButton final : public QAbstractButton {
  Q_OBJECT

public:
  explicit GuideButton(std::function<void()> confirmLoadGuide, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {22, 22}; }

protected:
  void paintEvent(QPaintEvent* event) override;
};

} // namespace lanternfly::mainwindow
