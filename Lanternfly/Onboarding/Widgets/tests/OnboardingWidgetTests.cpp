// Widget tests run offscreen. With LF_SCREENSHOT_DIR set they also save what
// they drew there as PNG files, for a person to look at.

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Lanternfly/Onboarding/Widgets/DesktopInstallHandoff.h"
#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"
#include "Lanternfly/Onboarding/Widgets/RelocationView.h"
#include "Lanternfly/Onboarding/Widgets/SetupSheet.h"
#include "Lanternfly/Onboarding/tests/SetupFakes.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using platform::CameraAuthorization;
using Kind = ExtensionStatus::Kind;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "onboarding_widgets_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void screenshot(QWidget& widget, const char* name) {
  QByteArray dir = qgetenv("LF_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

QPushButton* buttonLabelled(QWidget& root, const QString& text) {
  for (QPushButton* b : root.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

bool shows(QWidget& root, const char* objectName) {
  QWidget* w = root.findChild<QWidget*>(objectName);
  return w != nullptr && w->isVisibleTo(&root);
}

struct Sheet {
  SheetFixture f;
  std::unique_ptr<SetupSheet> sheet;
  explicit Sheet(CameraAuthorization access) : f(access) {
    app();
    sheet = std::make_unique<SetupSheet>(*f.model);
  }
  ~Sheet() { sheet.reset(); }
  void show() {
    sheet->show();
    settle();
  }
};

} // namespace

TEST(SetupSheetWidget, FirstRunShowsTheStepsWithFixedWidthShortButtons) {
  Sheet s(CameraAuthorization::notDetermined);
  s.show();
  screenshot(*s.sheet, "setup-first-run");
  EXPECT_EQ(s.sheet->width(), SetupSheet::kWidth);
  EXPECT_GE(s.sheet->height(), 480);
  for (const char* part : {"welcomeHeader", "stepRow1", "stepRow2", "stepRow3", "screenRecordingCard", "nextStepHint"}) {
    EXPECT_TRUE(shows(*s.sheet, part)) << part;
  }
  EXPECT_FALSE(shows(*s.sheet, "completionMessage"));
  EXPECT_FALSE(shows(*s.sheet, "mountedCopiesWarning"));

  for (const char* shortLabel : {"Allow", "Skip", "Install"}) {
    QPushButton* b = buttonLabelled(*s.sheet, shortLabel);
    ASSERT_NE(b, nullptr) << shortLabel;
    EXPECT_EQ(b->width(), kShortButtonWidth) << shortLabel;
  }
  QPushButton* allow = buttonLabelled(*s.sheet, "Allow");
  QPushButton* skip = buttonLabelled(*s.sheet, "Skip");
  EXPECT_LT(allow->mapTo(s.sheet.get(), QPoint()).y(), skip->mapTo(s.sheet.get(), QPoint()).y()) << "stacked";
  EXPECT_TRUE(allow->property("prominent").toBool());
  EXPECT_FALSE(skip->property("prominent").toBool());
  QPushButton* camera = buttonLabelled(*s.sheet, "Allow Camera Access");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->width(), camera->sizeHint().width()) << "a long label takes its natural width";

  EXPECT_FALSE(s.sheet->takeMeThereButton()->isEnabled());
  QTest::keyClick(s.sheet.get(), Qt::Key_Return);
  EXPECT_EQ(s.f.dismissed, 0);
}

// Escape leaves the sheet up; its close button asks to close what it stands
// over (the shell closes the window, which quits). It is not modal, so the
// application's menus and shortcuts stay reachable.
TEST(SetupSheetWidget, EscapeLeavesTheSheetOpenAndCloseAsksToCloseTheWindow) {
  Sheet s(CameraAuthorization::notDetermined);
  int closeRequests = 0;
  s.sheet->onCloseRequested = [&] { ++closeRequests; };
  s.show();
  QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(s.sheet->isVisible());
  EXPECT_EQ(closeRequests, 0);
  s.sheet->close();
  settle();
  EXPECT_TRUE(s.sheet->isVisible());
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(s.sheet->windowModality(), Qt::NonModal);
}

TEST(SetupSheetWidget, RebuildsAfterAButtonChangesTheStateAndStrikesDoneSteps) {
  Sheet s(CameraAuthorization::authorized);
  s.show();
  QLabel* title = s.sheet->findChild<QLabel*>("stepTitle1");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->font().strikeOut());
  EXPECT_EQ(s.sheet->findChild<StepBadge*>("stepBadge1")->state(), SetupStepState::done);

  QPushButton* install = buttonLabelled(*s.sheet, "Install");
  ASSERT_NE(install, nullptr);
  s.f.installer.onActivate = [&] { s.f.installer.set(ExtensionStatus::of(Kind::requesting)); };
  QTest::mouseClick(install, Qt::LeftButton);
  settle();
  EXPECT_EQ(s.f.installer.activations, 1);
  EXPECT_EQ(s.sheet->findChild<StepBadge*>("stepBadge2")->state(), SetupStepState::working);
  EXPECT_EQ(buttonLabelled(*s.sheet, "Install"), nullptr);
  EXPECT_FALSE(s.sheet->findChild<QLabel*>("stepTitle2")->font().strikeOut());
}

TEST(SetupSheetWidget, CompletionReplacesTheStepsAndReturnPressesTakeMeThere) {
  Sheet s(CameraAuthorization::authorized);
  s.f.screen.deferred = true;
  s.show();
  EXPECT_FALSE(s.sheet->takeMeThereButton()->isEnabled());
  s.f.installer.set(ExtensionStatus::of(Kind::installed));
  settle();
  screenshot(*s.sheet, "setup-complete");
  EXPECT_TRUE(shows(*s.sheet, "completionMessage"));
  for (const char* gone : {"welcomeHeader", "stepRow1", "screenRecordingCard", "nextStepHint"}) {
    EXPECT_FALSE(shows(*s.sheet, gone)) << gone;
  }
  EXPECT_TRUE(s.sheet->takeMeThereButton()->isEnabled());
  QTest::keyClick(s.sheet.get(), Qt::Key_Return);
  EXPECT_EQ(s.f.dismissed, 1);
}

TEST(SetupSheetWidget, MountedCopiesShowAsPlainTextWithOneEjectButtonEach) {
  Sheet s(CameraAuthorization::denied);
  s.f.installer.state = ExtensionStatus::failed("<b>bold</b> & broken");
  s.f.addSibling("Tom & Jerry");
  s.f.addSibling("Archive");
  s.show();
  screenshot(*s.sheet, "setup-mounted-copies");
  ASSERT_TRUE(shows(*s.sheet, "mountedCopiesWarning"));
  QWidget* warning = s.sheet->findChild<QWidget*>("mountedCopiesWarning");
  QList<QPushButton*> ejects = warning->findChildren<QPushButton*>();
  ASSERT_EQ(ejects.size(), 2);
  EXPECT_EQ(ejects[0]->text(), "Eject Archive");
  EXPECT_EQ(ejects[1]->text(), "Eject Tom && Jerry");
  QLabel* detail = s.sheet->findChild<QLabel*>("stepDetail2");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  EXPECT_EQ(detail->text(), "<b>bold</b> & broken");

  QTest::mouseClick(ejects[1], Qt::LeftButton);
  s.f.probe->waitForWorker();
  EXPECT_EQ(s.f.ejector.ejected(), std::vector<std::string>{"/dev/Tom & Jerry"});
}

TEST(SetupSheetWidget, ShowingTheSheetRescansForCopies) {
  Sheet s(CameraAuthorization::authorized);
  s.f.addSibling("Stick");
  s.f.mountTable.clear();
  writeFile(s.f.dir.path / "mountinfo", "");
  s.show();
  settle();
  EXPECT_FALSE(shows(*s.sheet, "mountedCopiesWarning"));
}

namespace {

struct FakeHandoff final : InstallHandoff {
  std::optional<std::string> launch(const fs::path&) override { return std::nullopt; }
  void terminate() override {}
  void revealItem(const fs::path&) override { ++reveals; }
  void openFolder(const fs::path&) override {}
  int reveals = 0;
};

struct Relocation {
  TempDir dir;
  platform::ManualExecutor main;
  FakeHandoff handoff;
  std::unique_ptr<InstallLocationProbe> probe;
  std::unique_ptr<RelocationViewModel> model;
  std::unique_ptr<RelocationView> view;

  explicit Relocation(const std::string& volumeName) {
    app();
    fs::path tree = dir.path / "media/u" / volumeName / "Lanternfly";
    writeFile(tree / "bin/lanternfly", "app");
    InstallRoots roots;
    roots.executable = tree / "bin/lanternfly";
    roots.userPrefix = dir.path / "home/u/.local";
    roots.volumeRoots = {dir.path / "media/u"};
    probe = std::make_unique<InstallLocationProbe>(roots, main, handoff);
    model = std::make_unique<RelocationViewModel>(*probe);
    view = std::make_unique<RelocationView>(*model);
    view->resize(520, 460);
    view->show();
    settle();
  }
  ~Relocation() {
    view.reset();
    probe.reset();
  }
  QString moveText() { return view->findChild<QLabel*>("moveLabel")->text(); }
};

} // namespace

TEST(RelocationViewWidget, FollowsTheMoveThroughItsStates) {
  Relocation r("Stick");
  screenshot(*r.view, "relocation-idle");
  EXPECT_EQ(r.view->minimumSize(), QSize(520, 460));
  EXPECT_TRUE(r.view->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(r.moveText(), "Move to ~/.local and Relaunch");
  EXPECT_TRUE(r.view->moveButton()->isEnabled());
  EXPECT_FALSE(r.view->failureBox()->isVisible());

  // Something where a folder must go makes the copy fail.
  writeFile(r.dir.path / "home/u/.local/bin", "in the way");
  QTest::mouseClick(r.view->moveButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.moveText(), "Moving\u2026");
  EXPECT_FALSE(r.view->moveButton()->isEnabled());
  EXPECT_FALSE(r.view->revealButton()->isEnabled());
  screenshot(*r.view, "relocation-moving");

  r.probe->waitForWorker();
  r.main.runAll();
  settle();
  screenshot(*r.view, "relocation-failed");
  EXPECT_TRUE(r.view->failureBox()->isVisible());
  EXPECT_NE(r.view->findChild<QLabel*>("failureText")->text().indexOf("bin/lanternfly"), -1);
  EXPECT_TRUE(r.view->moveButton()->isEnabled());
  EXPECT_EQ(r.moveText(), "Move to ~/.local and Relaunch");

  fs::remove(r.dir.path / "home/u/.local/bin");
  QTest::mouseClick(r.view->moveButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(r.view->failureBox()->isVisible());
  r.probe->waitForWorker();
  r.main.runAll();
  settle();
  EXPECT_EQ(r.moveText(), "Reopening\u2026");
  EXPECT_FALSE(r.view->moveButton()->isEnabled());

  QTest::mouseClick(r.view->revealButton(), Qt::LeftButton);
  EXPECT_EQ(r.handoff.reveals, 0) << "disabled while busy";
}

TEST(RelocationViewWidget, ALongVolumeNameStaysOnOneLineShortenedInTheMiddle) {
  std::string name = "A Very Long Volume Name That Goes On And On Until It Cannot Fit Anywhere At All";
  Relocation r(name);
  QWidget* source = r.view->findChild<QWidget*>("sourceTile");
  ASSERT_NE(source, nullptr);
  auto* value = source->findChild<ElidedLabel*>("tileValue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text().toStdString(), name);
  QString shown = value->shownText();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("A Very")) << shown.toStdString();
  EXPECT_LE(value->fontMetrics().horizontalAdvance(shown), value->width());
  EXPECT_EQ(source->findChild<QLabel*>("tileIcon")->property("iconName").toString(), "drive-removable-media");
  screenshot(*r.view, "relocation-long-name");
}

TEST(DesktopInstallHandoff, AMissingMovedCopyIsAFailedLaunchAndLeavesNothing) {
  app();
  TempDir dir;
  int quits = 0;
  DesktopInstallHandoff handoff([&] { ++quits; });
  auto error = handoff.launch(dir.path / "bin/lanternfly");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("bin/lanternfly"), std::string::npos);
  EXPECT_EQ(quits, 0);
  handoff.terminate();
  EXPECT_EQ(quits, 1);
}

// "Move it yourself" shows the folder: through the file manager when one
// answers on the bus, else by opening the folder. A bus where no file
// manager runs (the call fails) and no bus at all both fall back.
TEST(DesktopInstallHandoff, RevealFallsBackWhenNoFileManagerAnswers) {
  app();
  if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps/camd.txt)";
  }
  TempDir dir;
  const std::filesystem::path socket = dir.path / "bus";
  const std::string command = "dbus-daemon --session --nofork --address=unix:path=" + socket.string() +
                              " >/dev/null 2>&1 & echo $!";
  FILE* started = ::popen(command.c_str(), "r");
  ASSERT_NE(started, nullptr);
  int pid = 0;
  ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
  ::pclose(started);
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
    QTest::qWait(10);
  }
  {
    QDBusConnection bus = QDBusConnection::connectToBus("unix:path=" + QString::fromStdString(socket.string()),
                                                        QStringLiteral("handoff-test"));
    ASSERT_TRUE(bus.isConnected()) << "no private bus";
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("handoff-test-none"));
    for (const QDBusConnection& each : {bus, none}) {
      std::vector<QUrl> opened;
      DesktopInstallHandoff handoff({}, each, [&](const QUrl& url) { opened.push_back(url); });
      handoff.revealItem(dir.path / "apps" / "lanternfly");
      for (int i = 0; i < 500 && opened.empty(); ++i) {
        QTest::qWait(10);
      }
      ASSERT_EQ(opened.size(), 1u) << each.name().toStdString();
      EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((dir.path / "apps").string())));
    }
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("handoff-test"));
  QDBusConnection::disconnectFromBus(QStringLiteral("handoff-test-none"));
  ::kill(pid, SIGTERM);
}
