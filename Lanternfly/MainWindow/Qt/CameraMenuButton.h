#pragma once
// The camera picker: a small capsule (camera symbol and a chevron, no text)
// whose menu offers "Automatic" and every connected camera, checks the
// chosen one, marks the camera in use, and lists a chosen camera that is
// gone as offline. Names are shown as written (no markup, no mnemonics).
//
// GUI thread only.

#include <QIcon>
#include <QToolButton>

#include <functional>
#include <optional>
#include <string>

#include "Lanternfly/MainWindow/Model/CameraMenuModel.h"
#include "platform/observation/Subscription.h"

class QActionGroup;
class QMenu;

namespace lanternfly {
class CameraSelectionStore;
}

namespace lanternfly::mainwindow {

class CameraMenuButton final : public QToolButton {
  Q_OBJECT

public:
  using Choose = std::function<void(std::optional<std::string> uniqueID)>;

  explicit CameraMenuButton(Choose choose, QWidget* parent = nullptr);
  ~CameraMenuButton() override;

  void setState(const CameraMenuState& state);
  // Follows the store's cameras and choice and chooses through it; the store
  // must outlive the button.
  void follow(CameraSelectionStore& store);

  QMenu* cameraMenu() const { return menu_; }
  QSize sizeHint() const override { return {42, 26}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void rebuild();

  Choose choose_;
  QMenu* menu_ = nullptr;
  CameraMenuState state_;
  platform::Subscription storeSubscription_;
};

// Menu text as written: "&" is not a mnemonic.
QString literalMenuText(const std::string& text);
// The green dot that marks the camera in use.
QIcon inUseMarkerIcon();

} // namespace lanternfly::mainwindow
