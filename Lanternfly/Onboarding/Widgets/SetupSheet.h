#pragma once
// The setup sheet: a dialog over the main window that draws the setup sheet
// model (steps, mounted-copies warning, screen-recording card, completion
// message) and rebuilds itself whenever the model reports a change. It is
// not modal, so that the application's menus and shortcuts (Quit, Help and
// the setup override) stay reachable while it is up; whoever shows it keeps
// the window's content from input meanwhile. Its close button and Escape
// ask `onCloseRequested`: the sheet itself stays until the application's
// flag puts it away.
//
// GUI thread only.

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

#include "Lanternfly/Onboarding/SetupSheetModel.h"

class QPushButton;
class QVBoxLayout;

namespace lanternfly {

class SetupSheet final : public QDialog {
public:
  static constexpr int kWidth = 480;
  static constexpr int kMinimumHeight = 480;

  SetupSheet(SetupSheetModel& model, QWidget* parent = nullptr);
  ~SetupSheet() override;

  // Reads the model and lays the sheet out again now.
  void rebuild();
  QPushButton* takeMeThereButton() const { return footerButton_; }
  // Runs when the user closes the sheet's window or presses Escape.
  std::function<void()> onCloseRequested;

protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void scheduleRebuild();
  void fitHeight();
  QWidget* buildSteps();
  QWidget* buildStepRow(int number, const SetupStep& step);
  QWidget* buildMountedCopiesWarning();
  QWidget* buildScreenRecordingCard();
  QWidget* buildNextStepHint();
  QWidget* buildCompletionMessage();

  SetupSheetModel& model_;
  std::vector<platform::Subscription> subscriptions_;
  QVBoxLayout* body_ = nullptr;     // rebuilt part
  QPushButton* footerButton_ = nullptr;
  QPointer<QWidget> content_;
  bool rebuildPending_ = false;
};

} // namespace lanternfly
