#pragma once
// The window and display picker: a 520 x 540 dialog over the main window
// with the header, the content area (a spinner, the list of screens and
// windows in a scroll area, or the empty, error or capture-unavailable
// panel) and the footer's Refresh, Cancel and Share. It draws the picker
// model and feeds it clicks, pointer moves and keys: Escape and the window's
// close button cancel, Return shares while Share is enabled. The dialog
// never closes itself; its owner does, on the model's answers.
//
// WindowPickerPresenter shows a fresh picker while the hand-off's
// isPickingWindow holds and takes it down when it falls.
//
// GUI thread only.

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "Lanternfly/MainWindow/Model/WindowPickerHandOff.h"
#include "Lanternfly/Slides/WindowPickerModel.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lanternfly {

class PickerRow;

class WindowPickerDialog final : public QDialog {
public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 540;

  // `model` must outlive the view.
  explicit WindowPickerDialog(WindowPickerModel& model, QWidget* parent = nullptr);
  ~WindowPickerDialog() override;

  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* shareButton() const { return share_; }
  // The panel shown now ("loadingPanel", "listPanel", "emptyPanel",
  // "errorPanel", "unavailablePanel").
  QWidget* panel() const { return panel_; }
  // The rows of the list, in order.
  const std::vector<PickerRow*>& rows() const { return rows_; }

protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void sync();
  void rebuildContent();
  QWidget* buildList();
  QWidget* buildMessagePanel(const char* name, int symbol, const QString& title, const QString& detail,
                             const QString& more);

  WindowPickerModel& model_;
  platform::Subscription subscription_;
  QVBoxLayout* contentLayout_ = nullptr;
  QPointer<QWidget> panel_;
  std::vector<PickerRow*> rows_;
  QPushButton* refresh_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* share_ = nullptr;
  uint64_t shownVersion_ = ~uint64_t{0};
  bool appeared_ = false;
};

class WindowPickerPresenter final : public QObject {
public:
  using MakeProvider = std::function<std::unique_ptr<WindowPickerProvider>()>;

  // Everything must outlive the presenter; `window` is the picker's parent.
  WindowPickerPresenter(QWidget* window, WindowPickerHandOff& handOff, BundleFlipOverrides& flipOverrides,
                        MakeProvider makeProvider);
  ~WindowPickerPresenter() override;

  // The picker on screen, if any.
  WindowPickerDialog* view() const { return view_; }

private:
  void follow(bool picking);
  // Deletes the picker (unless `evenIfShown` is false and one is shown).
  void takeDown(bool evenIfShown);

  QPointer<QWidget> window_;
  WindowPickerHandOff& handOff_;
  BundleFlipOverrides& flipOverrides_;
  const MakeProvider makeProvider_;
  std::unique_ptr<WindowPickerProvider> provider_;
  std::unique_ptr<WindowPickerModel> model_;
  QPointer<WindowPickerDialog> view_;
  platform::Subscription subscription_;
};

} // namespace lanternfly
