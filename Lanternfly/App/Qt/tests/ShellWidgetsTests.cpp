// The update sheet and the menu bar on the offscreen platform: the sheet's
// texts and keys, and the Help menu's items and shortcuts.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <QKeyEvent>
#include <QCloseEvent>
#include <QDialog>

#include <csignal>

#include "Lanternfly/App/Qt/AppMenus.h"
#include "Lanternfly/App/Qt/NoticeBanner.h"
#include "Lanternfly/App/Qt/Shell.h"
#include "Lanternfly/App/Qt/ShellAlertBox.h"
#include "Lanternfly/App/Qt/SignalQuit.h"
#include "Lanternfly/App/Qt/UpdateSheet.h"
#include "Lanternfly/App/Qt/tests/OffscreenApp.h"
#include "Lanternfly/tests/OffscreenQt.h"

namespace lanternfly::app {
namespace {

using namespace testing;

// With LF_SCREENSHOT_DIR set, keeps what a widget drew as a PNG to look at.
void keepScreenshot(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("LF_SCREENSHOT_DIR")) {
    widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

QStringList labels(const QWidget& widget) {
  QStringList out;
  for (auto* label : widget.findChildren<QLabel*>()) {
    out << label->text();
  }
  for (auto* button : widget.findChildren<QPushButton*>()) {
    out << button->text();
  }
  return out;
}

// The banner over the preview shows the current notice whole (its detail
// wrapped beside the dismiss button), follows the notices and dismisses.
TEST(NoticeBanner, ShowsTheNoticeWholeAndDismisses) {
  offscreenApp();
  QWidget preview;
  preview.resize(1176, 662);
  WindowNotices notices("/home/ada");
  auto* banner = new NoticeBanner(notices, &preview);
  preview.show();
  EXPECT_FALSE(banner->isVisible());
  notices.cameraRemoved();
  QCoreApplication::processEvents();
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->title()->text(), "Lanternfly's camera is off");
  EXPECT_LE(banner->width(), NoticeBanner::maximumWidth);
  EXPECT_EQ(banner->x(), (preview.width() - banner->width()) / 2);
  const QLabel* detail = banner->detail();
  EXPECT_LE(detail->geometry().right(), banner->dismissButton()->geometry().left()) << "the text runs under the button";
  EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "the detail is cut";
  banner->dismissButton()->click();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_FALSE(notices.shown.get());
}

TEST(UpdateSheet, ShowsTheOfferAndAnswersReturnAndEscape) {
  offscreenApp();
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    int downloads = 0;
    int laters = 0;
    UpdateSheet sheet(AvailableUpdate{"1.5.0", "https://quillmere.studio/dl", "1.4.2", "https://quillmere.studio/notes"},
                      [&] { ++downloads; }, [&] { ++laters; });
    sheet.show();
    ASSERT_TRUE(processEventsUntil([&] { return sheet.isVisible(); }));
    EXPECT_EQ(labels(sheet), (QStringList{"Lanternfly 1.5.0 is available", "You're running 1.4.2.",
                                          "Read the release notes", "Later", "Download"}));
    EXPECT_EQ(sheet.width(), 380);
    keepScreenshot(sheet, "update-sheet");
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &press);
    EXPECT_EQ(downloads, key == Qt::Key_Return ? 1 : 0);
    EXPECT_EQ(laters, key == Qt::Key_Escape ? 1 : 0);
    EXPECT_FALSE(sheet.isVisible());
  }
}

// Only an answer puts the version off: the window's close button and a
// quit's dismissal leave it on offer.
TEST(UpdateSheet, ClosingWithoutAnAnswerPutsNothingOff) {
  offscreenApp();
  for (bool viaReject : {false, true}) {
    int laters = 0;
    int downloads = 0;
    UpdateSheet sheet(AvailableUpdate{"1.5.0", "https://quillmere.studio/dl", "1.4.2", std::nullopt},
                      [&] { ++downloads; }, [&] { ++laters; });
    sheet.show();
    ASSERT_TRUE(processEventsUntil([&] { return sheet.isVisible(); }));
    viaReject ? sheet.reject() : (void)sheet.close();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(laters, 0);
    EXPECT_EQ(downloads, 0);
  }
}

// Texts from the manifest are shown as written: no markup is read, so no
// image is loaded and no heading drawn.
TEST(UpdateSheet, ManifestTextsAreNeverMarkup) {
  offscreenApp();
  UpdateSheet sheet(AvailableUpdate{"9.0<img src=\"/dev/zero\">", "https://q/dl", "<h1>1.0</h1>", std::nullopt}, {},
                    {});
  sheet.show();
  EXPECT_TRUE(labels(sheet).contains(QStringLiteral("Lanternfly 9.0<img src=\"/dev/zero\"> is available")));
  for (auto* label : sheet.findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
}

TEST(UpdateSheet, WithoutUsableNotesThereIsNoLink) {
  offscreenApp();
  for (std::optional<std::string> notes : {std::optional<std::string>(), std::optional<std::string>("http://x/notes")}) {
    UpdateSheet sheet(AvailableUpdate{"2.0.0-a-very-long-version-text-that-must-wrap-inside-the-sheet", "https://q/dl",
                                      "1.0", notes},
                      {}, {});
    sheet.show();
    EXPECT_FALSE(labels(sheet).contains("Read the release notes"));
    EXPECT_EQ(sheet.width(), 380);
  }
}

TEST(AppMenus, HelpMenuFollowsTheBridgeAndDispatchesCommands) {
  offscreenApp();
  std::optional<uint16_t> port;
  std::vector<MenuCommand> ran;
  QWidget window;
  AppMenus menus([&](MenuCommand c) { ran.push_back(c); }, [&] { return std::pair{port, false}; }, &window);
  // What the menu shows (an action's icon text is its text as drawn, with
  // mnemonic markers resolved).
  auto visibleTitles = [&] {
    QStringList titles;
    for (QAction* action : menus.helpMenu()->actions()) {
      if (action->isVisible()) {
        titles << (action->isSeparator() ? QStringLiteral("---") : action->iconText());
      }
    }
    return titles;
  };
  // The maintenance items show and take their shortcut from launch, with no
  // modifier held; "&" is shown as itself, not taken as a mnemonic.
  EXPECT_EQ(visibleTitles(),
            (QStringList{"Load Lanternfly Guide", "Compatibility & FAQ\u2026", "Check for Updates\u2026", "---",
                         "Remove Lanternfly Camera\u2026", "---", "Save Diagnostics\u2026",
                         "Reset First-Run Walkthrough\u2026", "Skip Setup (Override)\u2026", "---",
                         "Start ZEPH Bridge (Zoom) :8787", "Stop ZEPH Bridge"}));
  for (QAction* action : menus.helpMenu()->actions()) {
    if (action->iconText() == QStringLiteral("Skip Setup (Override)\u2026")) {
      EXPECT_TRUE(action->isEnabled());
      EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+S")));
      EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut);
    }
  }
  port = 8787;
  menus.refresh();
  EXPECT_TRUE(visibleTitles().contains(QStringLiteral("ZEPH Bridge Running \u00B7 ws://127.0.0.1:8787")));

  for (QAction* action : menus.helpMenu()->actions()) {
    if (action->iconText() == QStringLiteral("Check for Updates\u2026")) {
      EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+U")));
      action->trigger();
    }
    if (action->iconText() == QStringLiteral("Stop ZEPH Bridge")) {
      EXPECT_TRUE(action->isEnabled());
    }
  }
  EXPECT_EQ(ran, std::vector<MenuCommand>{MenuCommand::checkForUpdates});
}

// The quit's answer ends the event loop even while a window declines to
// close: an alert without a Cancel button (its own nested loop running) and
// a parentless dialog that ignores close requests. A plain
// QCoreApplication::quit() is refused by either and the quit is lost.
TEST(ShellQuit, TheAnswerEndsTheLoopWhateverWindowDeclinesToClose) {
  offscreenApp();
  struct Stubborn final : QDialog {
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
  };
  Stubborn stubborn;
  stubborn.show();
  ShellAlertBox alerts;
  bool alertReturned = false;
  QTimer::singleShot(0, [&] {
    alerts.runModal({"Lanternfly", "An alert that only OK ends.", ShellAlert::Style::informational, {"OK"}});
    alertReturned = true;
  });
  // Runs inside the alert's own loop.
  QTimer::singleShot(50, [] { Shell::leaveEventLoop(); });
  // Only when the answer failed: ends the test's loop with another code.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->hide();
    }
    QCoreApplication::exit(7);
  });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(alertReturned);
  stubborn.hide();
}

// SIGTERM and SIGINT take the application's own quit path (which gives
// analytics its time), not a bare stop of the event loop.
TEST(SignalQuit, ASignalRunsTheQuitAction) {
  offscreenApp();
  SignalQuit signalQuit;
  int quits = 0;
  signalQuit.setAction([&] { ++quits; });
  for (int signal : {SIGTERM, SIGINT}) {
    const int before = quits;
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(processEventsUntil([&] { return quits == before + 1; })) << "signal " << signal;
  }
}

TEST(AppMenus, EscapeFromAMenuHandsTheKeysBackToTheWindow) {
  offscreenApp();
  QWidget window;
  window.resize(400, 300);
  auto* view = new QWidget(&window); // the main view, which pages on the arrows
  view->setFocusPolicy(Qt::StrongFocus);
  view->setGeometry(0, 40, 400, 260);
  AppMenus menus({}, {}, &window);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(processEventsUntil([&] { return window.isActiveWindow(); }));
  view->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), view);

  QMenu* menu = menus.actions().front()->menu();
  menus.setActiveAction(menus.actions().front()); // opened as a click on its title opens it
  ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(menu, &escape);
  ASSERT_FALSE(menu->isVisible());
  // The window's focus widget is where its keys go (whether or not this
  // platform hands the activation back to the window at once).
  EXPECT_EQ(window.focusWidget(), &menus) << "the toolkit leaves the bar holding the keys";
  EXPECT_TRUE(processEventsUntil([&] { return window.focusWidget() == view; }))
      << "the next arrow goes to the window, not to the bar's titles";
}

} // namespace
} // namespace lanternfly::app
