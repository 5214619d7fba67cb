#pragma once
// The one main window: the live preview above, the status row and the lower
// section below, and the dimming laid over everything while the setup sheet
// is up. The widgets only draw what the application model and its objects
// hold.
//
// GUI thread only.

#include <QWidget>

#include <memory>

#include "Lanternfly/App/Model/LanternflyApp.h"
#include "platform/observation/Subscription.h"

class QLabel;
class QPropertyAnimation;

namespace lanternfly::preview {
class LivePreviewWidget;
}

namespace lanternfly::app {

class WindowChrome;

class MainWindow final : public QWidget {
public:
  // Everything handed in must outlive the window.
  MainWindow(LanternflyApp& app, const MainWindowContent& content, platform::Settings& settings,
             platform::MainExecutor& main);
  ~MainWindow() override;

  WindowChrome& chrome() { return *chrome_; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void refreshStatus();
  void setDimmed(bool dimmed);
  void refreshPreviewInputs();

  LanternflyApp& app_;
  const MainWindowContent content_;
  preview::LivePreviewWidget* preview_ = nullptr;
  QWidget* lower_ = nullptr;
  QLabel* statusPill_ = nullptr;
  QWidget* dimming_ = nullptr;
  QPropertyAnimation* dimmingFade_ = nullptr;
  WindowChrome* chrome_ = nullptr;
  platform::Subscription setupSheetSubscription_;
};

} // namespace lanternfly::app
