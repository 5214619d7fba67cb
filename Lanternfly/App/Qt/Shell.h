#pragma once
// The shell around the window: launch (analytics, first-launch report,
// resign-active flushes), quit (dialogs dismissed, the analytics flush given
// at most 3 s without blocking the loop, then analytics stopped for good),
// relaunch, the menus and their commands, the update sheet, the setup sheet
// (presented over the window while the application's rule wants it) and the
// diagnostics report. Everything it drives lives in Qt-free models; this
// class only connects them to Qt.
//
// GUI thread only. Create it after the application object, before the
// window is shown; finish() after the event loop has ended.

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>

#include "Lanternfly/App/Model/AppDelegate.h"
#include "Lanternfly/App/Model/AppServices.h"
#include "Lanternfly/App/Model/HelpMenuModel.h"
#include "Lanternfly/App/Model/LanternflyApp.h"
#include "Lanternfly/App/Model/QuitDeadline.h"
#include "Lanternfly/App/Model/Relauncher.h"
#include "Lanternfly/App/Model/SetupSheetPresenter.h"
#include "Lanternfly/App/Model/ShellCommands.h"
#include "Lanternfly/App/Model/WindowNotices.h"
#include "Lanternfly/App/Qt/ShellAlertBox.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Subscription.h"

class QWidget;

namespace lanternfly {
class SetupSheet;
}

namespace lanternfly::app {

class AppMenus;
class UpdateSheet;
class UpdateCheckerAdapter;

class Shell final : public QObject {
public:
  struct Parts {
    LanternflyApp& app;
    AppServices& services;
    platform::Settings& settings;
    platform::MainExecutor& main;
    AppNotifications& notifications;
    // Shows a file selected in the file manager; the callback runs, later,
    // with why nothing showed it.
    std::function<void(const std::filesystem::path&, std::function<void(const std::string&)>)> reveal;
    // The executable this process started from (read at launch).
    std::filesystem::path executable;
    // Bounds the whole quit from its request on; none: unbounded (tests).
    QuitDeadline* quitDeadline = nullptr;
    // Runs once when the quit begins (a later launch then waits for this
    // process to end instead of asking it to raise its window).
    std::function<void()> leaving;
  };

  explicit Shell(Parts parts);
  ~Shell() override;

  // The launch steps; call once, before the event loop runs.
  void launch();
  // Gives `window` the menu bar and presents the update sheet and the setup
  // sheet over it.
  void attach(QWidget* window);
  // The normal quit: the pending session save and the settings written
  // first, the quit deadline armed, dialogs dismissed, analytics given at
  // most 3 s; then the event loop ends, whatever window declines to close.
  void requestQuit();
  // The saves and the deadline of a quit, for an event loop that ended by
  // another way; idempotent.
  void beginLeaving();
  // Ends every event loop now. Unlike QCoreApplication::quit(), no window
  // is asked to close first, so none can refuse (a message box without a
  // Cancel button, a sheet that ignores close requests).
  static void leaveEventLoop();
  // After the event loop: analytics stops and joins its threads.
  void finish();

  ShellCommands& commands() { return *commands_; }
  // What the window's banner says (save problems, the camera removed or
  // added back).
  WindowNotices& notices() { return notices_; }
  AppMenus* menus() const { return menus_; }
  // The setup sheet on screen, if any.
  SetupSheet* setupSheet() const;

protected:
  // Watches the attached window's close (closing it quits).
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void run(MenuCommand command);
  void saveDiagnostics();
  void showUpdateOffer();
  // Made on the first run of the rule (the onboarding objects exist by
  // then); null where one of them is a stand-in.
  SetupSheetPresenter* setupPresenter();
  void followSetupSheet();
  // Keeps the window's content (all but the menu bar) from input while a
  // sheet is up; the sheets are not modal, so the menus and their shortcuts
  // stay live.
  void blockContentWhileSheetsShow();
  UpdateCheckerAdapter* updateChecker();
  void openURL(const std::string& url);
  // Once a launch after a removal has the camera installed again, says so.
  void watchForTheCameraComingBack();

  Parts parts_;
  ShellAlertBox alerts_;
  std::unique_ptr<LaunchAnalyticsPort> analytics_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<Relauncher> relauncher_;
  std::unique_ptr<ShellCommands> commands_;
  QPointer<QWidget> window_;
  AppMenus* menus_ = nullptr;
  QPointer<UpdateSheet> sheet_;
  platform::Subscription updateSubscription_;
  std::unique_ptr<SetupSheetPresenter> setupPresenter_;
  bool setupPresenterMissing_ = false;
  QPointer<SetupSheet> setupSheet_;
  platform::Subscription setupSheetSubscription_;
  WindowNotices notices_;
  platform::Subscription writeProblemSubscription_;
  platform::Subscription installerSubscription_;
  // Work posted to the main executor from the bridge queue holds this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::SerialQueue bridgeQueue_{"studio.quillmere.Lanternfly.BridgeStart"};
  bool wasActive_ = false;
  bool leaving_ = false;
};

} // namespace lanternfly::app
