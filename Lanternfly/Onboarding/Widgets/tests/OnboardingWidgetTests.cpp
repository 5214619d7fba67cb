// Widget tests run offscreen. With LF_SCREENSHOT_DIR set they also save what
// they drew there as PNG files, for a person to look at.

#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "Lanternfly/Onboarding/Widgets/DesktopInstallHandoff.h"
#include "Lanternfly/Onboarding/Widgets/DesktopOpener.h"
#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"
#include "Lanternfly/Onboarding/Widgets/RelocationView.h"
#include "Lanternfly/Onboarding/Widgets/SetupSheet.h"
#include "Lanternfly/Onboarding/tests/SetupFakes.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using platform::CameraAuthorization;
using Kind = ExtensionStatus::Kind;

namespace {

// One QApplication for the whole process, made on first use and never deleted. argc and argv are
// static because QApplication keeps referring to them for as long as it lives. The platform
// variable is set before construction, since that is when Qt picks its platform plugin.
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

// Handling one event can queue the next: a model change queues refresh(), which queues a second
// fitHeight(). Several passes let such chains run out before a test looks at the result.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void screenshot(QWidget& widget, const char* name) {
  QByteArray dir = qgetenv("LF_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

// Compares the raw button text, in which a shown "&" is written "&&". Tests also use the null
// result to prove that a button is gone.
QPushButton* buttonLabelled(QWidget& root, const QString& text) {
  for (QPushButton* b : root.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// A widget that does not exist counts as not shown, so this covers both hidden parts and parts
// left out of a rebuild. Visibility is judged relative to root, whether or not root itself is on
// screen.
bool shows(QWidget& root, const char* objectName) {
  QWidget* w = root.findChild<QWidget*>(objectName);
  return w != nullptr && w->isVisibleTo(&root);
}

// Holds a sheet and the fake model behind it. The sheet keeps a reference to the model, so it is
// destroyed first. Construction and show() are separate steps so that a test can arrange the fakes
// in between.
struct Sheet {
  SheetFixture f;
  std::unique_ptr<SetupSheet> sheet;
  explicit Sheet(CameraAuthorization access) : f(access) {
    // Qt needs the application object before the first widget is made.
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

  // These labels have fewer than kShortLabelLength (11) characters, "Install" having 7, so they
  // get the fixed 110. "Allow Camera Access" below has 19 and keeps its natural width.
  for (const char* shortLabel : {"Allow", "Skip", "Install"}) {
    QPushButton* b = buttonLabelled(*s.sheet, shortLabel);
    ASSERT_NE(b, nullptr) << shortLabel;
    EXPECT_EQ(b->width(), kShortButtonWidth) << shortLabel;
  }
  QPushButton* allow = buttonLabelled(*s.sheet, "Allow");
  QPushButton* skip = buttonLabelled(*s.sheet, "Skip");
  // Both positions are mapped into the sheet's coordinates, so the comparison does not depend on
  // which widgets hold the buttons.
  EXPECT_LT(allow->mapTo(s.sheet.get(), QPoint()).y(), skip->mapTo(s.sheet.get(), QPoint()).y()) << "stacked";
  EXPECT_TRUE(allow->property("prominent").toBool());
  EXPECT_FALSE(skip->property("prominent").toBool());
  QPushButton* camera = buttonLabelled(*s.sheet, "Allow Camera Access");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->width(), camera->sizeHint().width()) << "a long label takes its natural width";

  EXPECT_FALSE(s.sheet->takeMeThereButton()->isEnabled());
  // Return goes to the default button, which is disabled here, so nothing may be dismissed.
  QTest::keyClick(s.sheet.get(), Qt::Key_Return);
  EXPECT_EQ(s.f.dismissed, 0);
}

// Escape and the close button ask the shell (which closes the sheet); the
// sheet itself stays until the application's flag puts it away. It is not
// modal, so the application's menus and shortcuts stay reachable.
TEST(SetupSheetWidget, EscapeAndCloseAskTheShellAndTheSheetWaitsForItsFlag) {
  Sheet s(CameraAuthorization::notDetermined);
  int closeRequests = 0;
  s.sheet->onCloseRequested = [&] { ++closeRequests; };
  s.show();
  // Escape arrives through reject(), close() below through closeEvent(). The counts of 1 and then
  // 2 show that each route asks exactly once.
  QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(s.sheet->isVisible());
  EXPECT_EQ(closeRequests, 1);
  s.sheet->close();
  settle();
  EXPECT_TRUE(s.sheet->isVisible());
  EXPECT_EQ(closeRequests, 2);
  EXPECT_EQ(s.sheet->windowModality(), Qt::NonModal);
}

// Starts with the camera already authorized, so step 1 is done from the outset, and then follows
// step 2 from its button to the working state.
TEST(SetupSheetWidget, RebuildsAfterAButtonChangesTheStateAndStrikesDoneSteps) {
  Sheet s(CameraAuthorization::authorized);
  s.show();
  QLabel* title = s.sheet->findChild<QLabel*>("stepTitle1");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->font().strikeOut());
  EXPECT_EQ(s.sheet->findChild<StepBadge*>("stepBadge1")->state(), SetupStepState::done);

  QPushButton* install = buttonLabelled(*s.sheet, "Install");
  ASSERT_NE(install, nullptr);
  // The state changes inside the button's own click. Rebuilding at once would delete the button
  // while it is still emitting, so this exercises the deferral in scheduleRebuild().
  s.f.installer.onActivate = [&] { s.f.installer.set(ExtensionStatus::of(Kind::requesting)); };
  QTest::mouseClick(install, Qt::LeftButton);
  settle();
  EXPECT_EQ(s.f.installer.activations, 1);
  // The badge is looked up afresh, since the rebuild deleted every widget of the old content.
  EXPECT_EQ(s.sheet->findChild<StepBadge*>("stepBadge2")->state(), SetupStepState::working);
  EXPECT_EQ(buttonLabelled(*s.sheet, "Install"), nullptr);
  EXPECT_FALSE(s.sheet->findChild<QLabel*>("stepTitle2")->font().strikeOut());
}

TEST(SetupSheetWidget, CompletionReplacesTheStepsAndReturnPressesTakeMeThere) {
  Sheet s(CameraAuthorization::authorized);
  // With the camera authorized and this step deferred, the extension is the one thing left to
  // finish, as the disabled button below and the enabled one after the install show.
  s.f.screen.deferred = true;
  s.show();
  EXPECT_FALSE(s.sheet->takeMeThereButton()->isEnabled());
  // Changed directly on the fake, with no click: the sheet has to learn of it from the model's
  // notification.
  s.f.installer.set(ExtensionStatus::of(Kind::installed));
  settle();
  screenshot(*s.sheet, "setup-complete");
  EXPECT_TRUE(shows(*s.sheet, "completionMessage"));
  for (const char* gone : {"welcomeHeader", "stepRow1", "screenRecordingCard", "nextStepHint"}) {
    EXPECT_FALSE(shows(*s.sheet, gone)) << gone;
  }
  EXPECT_TRUE(s.sheet->takeMeThereButton()->isEnabled());
  // The same key that did nothing on the unfinished sheet now presses the enabled default button,
  // once.
  QTest::keyClick(s.sheet.get(), Qt::Key_Return);
  EXPECT_EQ(s.f.dismissed, 1);
}

// Uses names and an error text full of markup characters to check that they reach the screen
// literally, and that each button ejects its own copy.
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
  // "Archive" was added second but comes first, so the buttons do not follow the order in which
  // the copies were added.
  EXPECT_EQ(ejects[0]->text(), "Eject Archive");
  // The doubled "&" is the raw text of a button that shows a single one.
  EXPECT_EQ(ejects[1]->text(), "Eject Tom && Jerry");
  QLabel* detail = s.sheet->findChild<QLabel*>("stepDetail2");
  ASSERT_NE(detail, nullptr);
  // The failure has no bold run, so styledLabel() leaves the label in plain text and the tags
  // remain visible characters.
  EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  EXPECT_EQ(detail->text(), "<b>bold</b> & broken");

  QTest::mouseClick(ejects[1], Qt::LeftButton);
  // The eject runs on the probe's worker, so the fake's record is complete only after this wait.
  s.f.probe->waitForWorker();
  // The device path has the single "&" of the real name: the doubling belongs to the button's text
  // alone. The other copy is untouched.
  EXPECT_EQ(s.f.ejector.ejected(), std::vector<std::string>{"/dev/Tom & Jerry"});
}

TEST(SetupSheetWidget, ShowingTheSheetRescansForCopies) {
  Sheet s(CameraAuthorization::authorized);
  s.f.addSibling("Stick");
  // The copy is taken away after addSibling() and before show(). The sheet has to reflect what is
  // mounted when it appears, here nothing, and not what was there earlier.
  s.f.mountTable.clear();
  writeFile(s.f.dir.path / "mountinfo", "");
  s.show();
  settle();
  EXPECT_FALSE(shows(*s.sheet, "mountedCopiesWarning"));
}

namespace {

// Returning no error from launch() stands for a relaunch that worked, and terminate() does
// nothing, so the test process lives on in the state that follows a successful move. Only reveals
// are counted.
struct FakeHandoff final : InstallHandoff {
  std::optional<std::string> launch(const fs::path&) override { return std::nullopt; }
  void terminate() override {}
  void revealItem(const fs::path&) override { ++reveals; }
  void openFolder(const fs::path&) override {}
  int reveals = 0;
};

// Lays out a small tree in a temporary directory: the running copy in
// media/u/<volumeName>/Lanternfly/bin and the destination prefix in home/u/.local. As media/u is
// the volume root, the copy appears to run from a volume of the given name. The executor is
// manual, so work posted to it waits until a test calls runAll().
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
    // The view's own minimum size, so any extra height seen later comes from fitHeight().
    view->resize(520, 460);
    view->show();
    settle();
  }
  ~Relocation() {
    // The view goes first because its destructor cancels a subscription to the probe's observable.
    view.reset();
    probe.reset();
  }
  QString moveText() { return view->findChild<QLabel*>("moveLabel")->text(); }
};

} // namespace

// Walks one view through idle, moving, failed, moving again and reopening, checking at each stop
// which controls can be used.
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
  // The outcome is still held by the manual executor, so the view stays in its moving state for as
  // long as the test needs it.
  EXPECT_EQ(r.moveText(), "Moving\u2026");
  EXPECT_FALSE(r.view->moveButton()->isEnabled());
  EXPECT_FALSE(r.view->revealButton()->isEnabled());
  screenshot(*r.view, "relocation-moving");

  // The order matters: the worker finishes and posts its outcome, runAll() delivers it, and
  // settle() then runs the refresh it queued.
  r.probe->waitForWorker();
  r.main.runAll();
  settle();
  screenshot(*r.view, "relocation-failed");
  EXPECT_TRUE(r.view->failureBox()->isVisible());
  // The message has to name the file that could not be put in place, not just say that the move
  // failed.
  EXPECT_NE(r.view->findChild<QLabel*>("failureText")->text().indexOf("bin/lanternfly"), -1);
  EXPECT_TRUE(r.view->moveButton()->isEnabled());
  EXPECT_EQ(r.moveText(), "Move to ~/.local and Relaunch");

  // With the obstacle gone the second attempt can succeed, and the old failure must disappear as
  // soon as that attempt starts.
  fs::remove(r.dir.path / "home/u/.local/bin");
  QTest::mouseClick(r.view->moveButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(r.view->failureBox()->isVisible());
  r.probe->waitForWorker();
  r.main.runAll();
  settle();
  // Success does not return the view to idle. It stays busy while it waits for a relaunch, which
  // the fake handoff never carries out.
  EXPECT_EQ(r.moveText(), "Reopening\u2026");
  EXPECT_FALSE(r.view->moveButton()->isEnabled());

  QTest::mouseClick(r.view->revealButton(), Qt::LeftButton);
  EXPECT_EQ(r.handoff.reveals, 0) << "disabled while busy";
}

// The window manager draws no close button on the view: its own, Escape and
// Ctrl+Q close it (and closing the only window quits).
TEST(RelocationViewWidget, ItsCloseButtonEscapeAndCtrlQCloseIt) {
  // Each way gets a view of its own, since the one before has been closed.
  for (int way = 0; way < 3; ++way) {
    Relocation r("Stick");
    ASSERT_TRUE(r.view->isVisible());
    // Shortcuts with a window context fire only in the active window.
    r.view->activateWindow();
    switch (way) {
    case 0: QTest::mouseClick(r.view->closeButton(), Qt::LeftButton); break;
    case 1: QTest::keyClick(r.view.get(), Qt::Key_Escape); break;
    case 2: QTest::keyClick(r.view.get(), Qt::Key_Q, Qt::ControlModifier); break;
    }
    settle();
    EXPECT_FALSE(r.view->isVisible()) << way;
  }
}

// When no file manager showed the folders, the view says where the running
// copy is and what to do, as text that can be selected.
TEST(RelocationViewWidget, ARevealNothingShowedIsExplainedUnderTheButtons) {
  Relocation r("Stick");
  EXPECT_FALSE(r.view->revealFailure()->isVisible());
  // The text is made by the model and handed straight to the view, so this checks the wording and
  // the display, not a reveal that really fails.
  r.view->showRevealFailure(r.model->revealFailureText(r.dir.path / "media/u/Stick", "no program to open it with"));
  settle();
  screenshot(*r.view, "relocation-reveal-failed");
  ASSERT_TRUE(r.view->revealFailure()->isVisible());
  const QString text = r.view->revealFailure()->text();
  EXPECT_TRUE(text.contains("no program to open it with")) << text.toStdString();
  EXPECT_TRUE(text.contains("/media/u/Stick")) << text.toStdString();
  EXPECT_TRUE(text.contains("~/.local")) << text.toStdString();
  EXPECT_TRUE(r.view->revealFailure()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  // Measured at the width the view really has, where the wrapped text needs the most care: a
  // height below this would cut something off.
  EXPECT_GE(r.view->height(), r.view->layout()->totalHeightForWidth(r.view->width())) << "the text fits";
}

// Disabled until every step is done, "Take me there" still reads: its text
// stands out from its face by at least 4.5:1.
TEST(SetupSheetWidget, TheDisabledTakeMeThereStillReads) {
  Sheet s(CameraAuthorization::notDetermined);
  s.show();
  QPushButton* button = s.sheet->takeMeThereButton();
  ASSERT_FALSE(button->isEnabled());
  const QImage face = button->grab().toImage();
  // Relative luminance as WCAG defines it: each 8-bit channel is scaled to 0..1, made linear, and
  // weighted by how bright the eye finds it.
  auto luminance = [](QRgb c) {
    auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  // The face is the colour at the middle of the left edge's inside; the text
  // is the lightest pixel.
  const double background = luminance(face.pixel(4, face.height() / 2));
  // Starting from the face's own luminance means the ratio can never drop below 1, even if no text
  // was drawn.
  double text = background;
  for (int y = 0; y < face.height(); ++y) {
    for (int x = 0; x < face.width(); ++x) {
      // Smoothed glyph edges blend into the darker face, so the lightest pixel is the closest to
      // the true text colour.
      text = std::max(text, luminance(face.pixel(x, y)));
    }
  }
  // With the sheet's disabled colours, text at alpha 153/255 = 0.6 over #3a3a3c blends to about
  // (164, 164, 171). The luminances are then about 0.375 and 0.043, and 0.425 / 0.093 gives
  // roughly 4.6, just over the limit.
  EXPECT_GE((text + 0.05) / (background + 0.05), 4.5);
}

TEST(RelocationViewWidget, ALongVolumeNameStaysOnOneLineShortenedInTheMiddle) {
  std::string name = "A Very Long Volume Name That Goes On And On Until It Cannot Fit Anywhere At All";
  Relocation r(name);
  QWidget* source = r.view->findChild<QWidget*>("sourceTile");
  ASSERT_NE(source, nullptr);
  auto* value = source->findChild<ElidedLabel*>("tileValue");
  ASSERT_NE(value, nullptr);
  // text() keeps the full name. Only shownText() is shortened, to the width the tile leaves for
  // it.
  EXPECT_EQ(value->text().toStdString(), name);
  QString shown = value->shownText();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  // Shortening in the middle keeps the beginning of the name readable.
  EXPECT_TRUE(shown.startsWith("A Very")) << shown.toStdString();
  // Measured with the label's own metrics, because buildTile() gives it a font that differs from
  // the default.
  EXPECT_LE(value->fontMetrics().horizontalAdvance(shown), value->width());
  EXPECT_EQ(source->findChild<QLabel*>("tileIcon")->property("iconName").toString(), "drive-removable-media");
  screenshot(*r.view, "relocation-long-name");
}

// The file to launch does not exist, so launch() has to return an error that names it and must not
// quit the running copy. The quit callback runs only when terminate() is called, hence 0 and then
// 1.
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

// An address is handed to xdg-open; when it ends in failure (no browser, no
// file manager), or cannot be run, the caller hears why. One that opens
// (status 0) is not reported.
TEST(DesktopOpener, SaysWhenXdgOpenFoundNothingToOpenWith) {
  app();
  struct Case {
    const char* script; // the body of a fake xdg-open
    bool failed;
  } cases[] = {
      {"exit 3", true},
      {"exit 0", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.path / "xdg-open", std::string("#!/bin/sh\n") + c.script + "\n");
    // The script needs its execute permission. Without it the "exit 0" case could not run at all
    // and would not test a success.
    std::filesystem::permissions(dir.path / "xdg-open", std::filesystem::perms::owner_all);
    std::optional<std::string> reason;
    // The last argument is the directory that holds the fake xdg-open, so the test does not depend
    // on what the machine has installed.
    DesktopOpener::open(QUrl("https://example.org/page"), [&](const std::string& why) { reason = why; },
                        dir.path.string());
    // A failure is reported as soon as the fake has ended; a success is
    // given the same moment to be (wrongly) reported.
    for (int i = 0; i < 500 && !reason; ++i) {
      QTest::qWait(10);
      // A success has no event to wait for, so its case gives up after 51 waits of 10 ms, about
      // half a second. A failing case may take up to 5 seconds but ends as soon as the reason
      // arrives.
      if (!c.failed && i == 50) {
        break;
      }
    }
    EXPECT_EQ(reason.has_value(), c.failed) << c.script;
    if (reason) {
      // The number comes from the script's "exit 3", which shows that the real exit status reaches
      // the message.
      EXPECT_NE(reason->find("status 3"), std::string::npos) << *reason;
    }
  }
}

// When nothing shows the folder, the handoff says which folder it was.
TEST(DesktopInstallHandoff, AFolderNothingShowedIsReportedWithItsPath) {
  app();
  TempDir dir;
  // No socket exists at this path, so the connection is never made and the handoff has to use the
  // opener passed to it, which here fails at once.
  const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("handoff-test-failing"));
  DesktopInstallHandoff handoff({}, none, [](const QUrl&, const DesktopOpener::Failed& failed) {
    failed("no program to open it with is installed");
  });
  std::vector<std::filesystem::path> unshown;
  handoff.onShowFailed = [&](const std::filesystem::path& folder, const std::string&) { unshown.push_back(folder); };
  handoff.revealItem(dir.path / "apps" / "lanternfly");
  handoff.openFolder(dir.path / "prefix");
  std::string own;
  // This call brings its own failure callback. The reason goes there and not to onShowFailed,
  // which is why the list below has two entries after three calls.
  handoff.revealItem(dir.path / "Desktop" / "report.txt", [&](const std::string& why) { own = why; });
  // revealItem() reports the folder that holds the item, "apps" for apps/lanternfly, while
  // openFolder() reports the folder it was given.
  EXPECT_EQ(unshown, (std::vector<std::filesystem::path>{dir.path / "apps", dir.path / "prefix"}));
  EXPECT_EQ(own, "no program to open it with is installed");
  QDBusConnection::disconnectFromBus(QStringLiteral("handoff-test-failing"));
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
  // The daemon runs in the background of the shell, which prints its process id and ends. Its
  // output is redirected, so it does not hold the pipe open and pclose() waits for the shell
  // alone.
  const std::string command = "dbus-daemon --session --nofork --address=unix:path=" + socket.string() +
                              " >/dev/null 2>&1 & echo $!";
  FILE* started = ::popen(command.c_str(), "r");
  ASSERT_NE(started, nullptr);
  int pid = 0;
  ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
  ::pclose(started);
  // The daemon creates its socket a moment after it starts, and connecting before that would fail.
  // The wait is limited to about 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
    QTest::qWait(10);
  }
  {
    QDBusConnection bus = QDBusConnection::connectToBus("unix:path=" + QString::fromStdString(socket.string()),
                                                        QStringLiteral("handoff-test"));
    ASSERT_TRUE(bus.isConnected()) << "no private bus";
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("handoff-test-none"));
    // Two different ways to have no file manager: on `bus` the call is made and fails because
    // nobody offers the service, while `none` has no connection to make it on.
    for (const QDBusConnection& each : {bus, none}) {
      std::vector<QUrl> opened;
      DesktopInstallHandoff handoff({}, each, [&](const QUrl& url, const DesktopOpener::Failed&) { opened.push_back(url); });
      handoff.revealItem(dir.path / "apps" / "lanternfly");
      // A failed call on a live bus can be answered later through the event loop, so the fallback
      // may not have run when revealItem() returns.
      for (int i = 0; i < 500 && opened.empty(); ++i) {
        QTest::qWait(10);
      }
      // Exactly one, so the fallback does not open the folder a second time.
      ASSERT_EQ(opened.size(), 1u) << each.name().toStdString();
      // The fallback opens the folder around the item, never the item itself, which would run or
      // open the file.
      EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((dir.path / "apps").string())));
    }
  }
  // Drops the named connections from Qt's registry, after the block above has let go of its own
  // copies.
  QDBusConnection::disconnectFromBus(QStringLiteral("handoff-test"));
  QDBusConnection::disconnectFromBus(QStringLiteral("handoff-test-none"));
  ::kill(pid, SIGTERM);
}
