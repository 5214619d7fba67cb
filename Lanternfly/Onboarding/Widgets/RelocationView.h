#pragma once
// The whole window while the application runs from a removable volume or
// from any folder outside the installed prefixes: why it has to move, where
// it runs from and where it will go, the automatic move with a relaunch, the
// manual way through the file manager, and the reason when the move failed.
// The window has no title bar or window buttons and moves by its background;
// its own close control, Escape and Ctrl+Q close it (closing the only window
// quits).
//
// GUI thread only.

#include <QPointer>
#include <QWidget>

#include "Lanternfly/Onboarding/RelocationViewModel.h"
#include "platform/observation/Subscription.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lanternfly {

class Spinner;

class RelocationView final : public QWidget {
public:
  static constexpr int kMinimumWidth = 520;
  static constexpr int kMinimumHeight = 460;

  explicit RelocationView(RelocationViewModel& model, QWidget* parent = nullptr);
  ~RelocationView() override;

  // Title hidden, no window buttons, moved by dragging the background.
  static void applyChromelessStyle(QWidget* window);

  // Reads the model and updates what is shown.
  void refresh();

  QPushButton* moveButton() const { return moveButton_; }
  QPushButton* revealButton() const { return revealButton_; }
  QWidget* failureBox() const { return failureBox_; }
  QPushButton* closeButton() const { return closeButton_; }
  // Says under the buttons that nothing showed the folders, and what to do
  // (selectable, so the paths can be copied).
  void showRevealFailure(const std::string& text);
  QLabel* revealFailure() const { return revealFailure_; }

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QWidget* buildTile(const RelocationTile& tile, const char* name);
  void fitHeight();

  RelocationViewModel& model_;
  platform::Subscription subscription_;
  QPushButton* moveButton_ = nullptr;
  QPushButton* revealButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* revealFailure_ = nullptr;
  QLabel* moveLabel_ = nullptr;
  Spinner* spinner_ = nullptr;
  QWidget* failureBox_ = nullptr;
  QLabel* failureText_ = nullptr;
  bool refreshPending_ = false;
};

} // namespace lanternfly
