// The main window on the offscreen platform: its size rule and remembered
// frame, the preview painting the mailbox's newest frame, the status pill
// and the dimming while the setup sheet is up.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QImage>
#include <QKeyEvent>
#include <QWindow>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>

#include "Lanternfly/App/Model/LanternflyApp.h"
#include "Lanternfly/App/Model/PresenterSessions.h"
#include "Lanternfly/App/Model/WindowSizeRule.h"
#include "Lanternfly/App/Model/tests/AppFakes.h"
#include "Lanternfly/App/Qt/DimmingOverlay.h"
#include "Lanternfly/App/Qt/MainWindow.h"
#include "Lanternfly/MainWindow/Qt/PreviewHintWidgets.h"
#include "Lanternfly/MainWindow/Qt/ExtensionStatusWidget.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/App/Qt/QtMainExecutor.h"
#include "Lanternfly/App/Qt/WindowChrome.h"
#include "Lanternfly/Preview/Qt/LivePreviewWidget.h"
#include "Lanternfly/App/Qt/tests/OffscreenApp.h"
#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/Sessions/DrawSession.h"
#include "shared/Ink/DrawController.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {
namespace {

using namespace testing;
using std::chrono::milliseconds;

platform::SettingsValue::Dictionary frame(int x, int y, int width, int height) {
  return {{"x", platform::SettingsValue(x)},
          {"y", platform::SettingsValue(y)},
          {"width", platform::SettingsValue(width)},
          {"height", platform::SettingsValue(height)}};
}

// The screens' free areas the chrome is given in these tests.
WindowChrome::ScreenAreas screens(std::vector<QRect> areas) {
  return [areas] { return areas; };
}

// The saved frame comes back under the size rule where it was; with none,
// the window takes its size from the screen (within it, centred).
TEST(WindowChromeTest, RestoresTheSavedFrameUnderTheSizeRuleAndSavesItBack) {
  offscreenApp();
  const QRect screen(0, 0, 1920, 1200);
  struct Case {
    std::optional<platform::SettingsValue::Dictionary> saved;
    QSize expected;
  } cases[] = {
      {std::nullopt, QSize()}, // checked by its properties below
      {frame(10, 20, 1000, 700), QSize(1000, 929)},
      {frame(10, 20, 720, 771), QSize(720, 771)},
      {frame(10, 20, 300, 300), QSize(480, 636)},
      {frame(10, 20, 2000, 900), QSize(1280, 1086)},
  };
  for (const auto& c : cases) {
    platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
    if (c.saved) {
      settings.set(WindowSizeRule::frameSettingsKey, *c.saved);
    }
    QWidget window;
    auto* chrome = new WindowChrome(&window, settings, screens({screen}));
    window.show();
    const QRect framed = window.frameGeometry();
    if (c.saved) {
      EXPECT_EQ(window.size(), c.expected);
      EXPECT_EQ(window.pos(), QPoint(10, 20)) << "a saved place that fits is kept";
    } else {
      // As large as the rule allows in 3/4 of the width and 9/10 of the
      // height, centred, frame and all.
      EXPECT_EQ(window.height(), WindowSizeRule::heightFor(window.width()));
      EXPECT_LE(framed.width(), 1920 * 3 / 4);
      EXPECT_LE(framed.height(), 1200 * 9 / 10);
      EXPECT_GT(framed.height() + 2, 1200 * 9 / 10) << "the height is what limits it here";
      EXPECT_LE(std::abs(framed.left() - (1920 - framed.right() - 1)), 1);
      EXPECT_LE(std::abs(framed.top() - (1200 - framed.bottom() - 1)), 1);
    }
    chrome->saveFrame();
    const auto saved = settings.dictionary(WindowSizeRule::frameSettingsKey);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at("width"), platform::SettingsValue(window.width()));
    EXPECT_EQ(saved->at("height"), platform::SettingsValue(window.height()));
  }
}

// On a 1280x720 screen: a first window and one saved on a larger screen
// above the top both come up whole on it, title bar, menu bar and all, with
// the folded column and a preview at least 640 wide; the rule's content is
// what lies below the menu bar.
TEST(WindowChromeTest, OnASmallScreenTheWindowFitsWithItsMenuBar) {
  offscreenApp();
  const QRect screen(0, 0, 1280, 720);
  for (const auto& saved : {std::optional(frame(160, -93, 960, 906)), std::optional<platform::SettingsValue::Dictionary>()}) {
    platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
    if (saved) {
      settings.set(WindowSizeRule::frameSettingsKey, *saved);
    }
    QWidget window;
    auto* bar = new QMenuBar(&window);
    bar->addMenu(QStringLiteral("Help"));
    const int barHeight = bar->sizeHint().height();
    auto* chrome = new WindowChrome(&window, settings, screens({screen}));
    window.show();
    const QSize content = window.size() - QSize(0, barHeight);
    EXPECT_EQ(chrome->column(), WindowSizeRule::Column::folded);
    EXPECT_EQ(content.height(), WindowSizeRule::heightFor(content.width(), chrome->column())) << content.width();
    EXPECT_GE(content.width(), 640) << "the preview is as wide as the content";
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << window.frameGeometry().y() << " "
                                                         << window.frameGeometry().height();
    chrome->saveFrame();
    EXPECT_EQ(settings.dictionary(WindowSizeRule::frameSettingsKey)->at("height"),
              platform::SettingsValue(content.height()));
  }
}

// Where the compositor places windows and tells nobody where (Wayland): the
// size comes back and is saved, and the place saved before stays as it was.
TEST(WindowChromeTest, WithoutKnownPositionsOnlyTheSizeIsRestoredAndSaved) {
  offscreenApp();
  for (const auto& saved : {std::optional(frame(10, 20, 1000, 929)), std::optional<platform::SettingsValue::Dictionary>()}) {
    platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
    if (saved) {
      settings.set(WindowSizeRule::frameSettingsKey, *saved);
    }
    QWidget window;
    auto* chrome = new WindowChrome(&window, settings, screens({QRect(0, 0, 1920, 1200)}), false);
    window.show();
    EXPECT_EQ(window.size(), saved ? QSize(1000, 929) : QSize(1269, 1080));
    window.move(300, 200); // wherever the compositor put it
    window.resize(720, 771);
    chrome->saveFrame();
    EXPECT_EQ(settings.dictionary(WindowSizeRule::frameSettingsKey),
              saved ? frame(10, 20, 720, 771) : frame(0, 0, 720, 771));
  }
}

TEST(WindowChromeTest, AResizeOffTheRuleIsCorrected) {
  offscreenApp();
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  QWidget window;
  new WindowChrome(&window, settings, screens({QRect(0, 0, 1920, 1200)}));
  window.show();
  window.resize(1000, 700);
  ASSERT_TRUE(processEventsUntil([&] { return window.size() == QSize(1000, 929); })) << window.size().height();
}

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override { offscreenApp(); }

  QtMainExecutor main;
  platform::FakeClock clock;
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  AppNotifications notifications;
  FakeAnalytics analytics;
  FakeWorld world;
  AppServices services{world.factories(), settings, clock};
  LanternflyApp app{services, AppEnvironment{settings, main, clock, analytics, notifications}};
};

TEST_F(MainWindowTest, PreviewPaintsTheNewestFrameAndTheTopBarHasTheExtensionStatus) {
  const auto content = app.mainWindowContent();
  MainWindow window(app, content, settings, main);
  window.show();

  // A stand-in installer has no status of its own to follow: the pill reads as not installed.
  auto* pill = window.findChild<mainwindow::ExtensionStatusPill*>();
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->label(), "Not installed");

  auto* view = window.findChild<mainwindow::MainViewWidget*>();
  ASSERT_NE(view, nullptr);
  auto* preview = dynamic_cast<preview::LivePreviewWidget*>(view->preview());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->height(), static_cast<int>(std::lround(window.width() * 9.0 / 16.0)));
  auto buffer = std::make_shared<platform::PixelBuffer>(64, 36);
  buffer->fill(/*b*/ 200, /*g*/ 40, /*r*/ 10, 255);
  content.compositePreview->publish(buffer);
  QImage shot;
  ASSERT_TRUE(processEventsUntil([&] {
    shot = preview->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2) == QColor(10, 40, 200);
  })) << shot.pixelColor(shot.width() / 2, shot.height() / 2).name().toStdString();
}

TEST_F(MainWindowTest, DraggingOnThePreviewMovesTheSlide) {
  const auto content = app.mainWindowContent();
  MainWindow window(app, content, settings, main);
  window.show();
  auto* preview = dynamic_cast<preview::LivePreviewWidget*>(window.findChild<mainwindow::MainViewWidget*>()->preview());
  ASSERT_NE(preview, nullptr);
  const OverlayTransform before = content.appearanceDriver->currentTarget();
  const QPointF from(preview->width() / 2.0, preview->height() / 2.0);
  const QPointF to = from + QPointF(preview->width() / 10.0, 0);
  QMouseEvent press(QEvent::MouseButtonPress, from, preview->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(preview, &press);
  QMouseEvent move(QEvent::MouseMove, to, preview->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(preview, &move);
  // The pump's preview is mirrored by default: the pane's x runs against the view's.
  EXPECT_NEAR(content.appearanceDriver->currentTarget().position.x, before.position.x - 0.1f, 1e-4);
}

TEST_F(MainWindowTest, DimmingFollowsTheSetupSheetAndTakesNoInput) {
  const auto content = app.mainWindowContent();
  MainWindow window(app, content, settings, main);
  window.show();
  QWidget* dimming = nullptr;
  for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->testAttribute(Qt::WA_TransparentForMouseEvents)) {
      dimming = child;
    }
  }
  ASSERT_NE(dimming, nullptr);
  EXPECT_FALSE(dimming->isVisible());
  auto opacity = [&] { return static_cast<DimmingOverlay*>(dimming)->level(); };

  app.isShowingSetupSheet.set(true);
  EXPECT_TRUE(dimming->isVisible());
  EXPECT_EQ(dimming->geometry(), window.rect());
  ASSERT_TRUE(processEventsUntil([&] { return opacity() == 1.0; }));
  app.isShowingSetupSheet.set(false);
  ASSERT_TRUE(processEventsUntil([&] { return !dimming->isVisible(); }));
}

TEST_F(MainWindowTest, ShortcutsWorkRightAfterShowAndTheNotificationsReachTheView) {
  const auto content = app.mainWindowContent();
  MainWindow window(app, content, settings, main);
  window.show();
  window.activateWindow();
  auto* view = window.findChild<mainwindow::MainViewWidget*>();
  ASSERT_TRUE(processEventsUntil([&] { return view->hasFocus(); }));
  // Through the window, as the window system delivers keys: no click first.
  auto press = [&](Qt::Key key, const char* text) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(window.windowHandle(), &event);
  };
  press(Qt::Key_V, "v");
  EXPECT_FALSE(window.controller().isSlideVisible.get());
  press(Qt::Key_M, "m");
  EXPECT_EQ(settings.boolValue("studio.quillmere.Lanternfly.mirrorPreview"), false);

  notifications.post(Notifications::restoredVisibility,
                     platform::SettingsValue::Dictionary{{"isVisible", platform::SettingsValue(true)}});
  EXPECT_TRUE(window.controller().isSlideVisible.get());
  app.isShowingSetupSheet.set(true);
  EXPECT_TRUE(window.controller().isSetupModeActive.get());
}

TEST_F(MainWindowTest, TheWarmUpBadgeFollowsTheTrackingFeedWhileShown) {
  world.pump->prewarming = true;
  const auto content = app.mainWindowContent();
  MainWindow window(app, content, settings, main);
  window.show();
  EXPECT_TRUE(window.controller().isTrackingPrewarming.get());
  world.pump->prewarming = false;
  EXPECT_TRUE(processEventsUntil([&] { return !window.controller().isTrackingPrewarming.get(); }))
      << "the poll reads the feed four times a second";
  window.hide();
  world.pump->prewarming = true;
  processEventsUntil([] { return false; }, std::chrono::milliseconds(600)); // over two poll intervals
  EXPECT_FALSE(window.controller().isTrackingPrewarming.get()) << "no reads while hidden";
  window.show();
  EXPECT_TRUE(processEventsUntil([&] { return window.controller().isTrackingPrewarming.get(); }));
}

// While the pump sends frames without a camera picture, the preview says so
// and what to do; the note goes when a picture comes.
TEST_F(MainWindowTest, TheNoCameraNoteFollowsThePump) {
  const auto content = app.mainWindowContent();
  MainWindow window(app, content, settings, main);
  window.show();
  auto shownNote = [&]() -> QWidget* {
    for (auto* note : window.findChildren<mainwindow::PreviewNote*>()) {
      if (note->accessibleName().startsWith(QStringLiteral("No camera found")) && note->isShown()) {
        return note;
      }
    }
    return nullptr;
  };
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(shownNote(), nullptr);
  world.pump->withoutCamera = true;
  ASSERT_TRUE(processEventsUntil([&] { return shownNote() != nullptr; }));
  EXPECT_TRUE(shownNote()->accessibleName().contains(QStringLiteral("Connect a camera")));
  if (const char* dir = std::getenv("LF_SCREENSHOT_DIR")) {
    window.grab().save(QString::fromUtf8(dir) + "/no-camera-note.png");
  }
  world.pump->withoutCamera = false;
  EXPECT_TRUE(processEventsUntil([&] { return shownNote() == nullptr; }));
}

// The window with the presenter's real sessions over the fake pump: keys
// reach them through the window, mouse ink through the live preview.
class MainWindowInkTest : public ::testing::Test {
protected:
  void SetUp() override { offscreenApp(); }
  AppFactories factories() {
    AppFactories f = world.factories();
    f.sessions = [this](FramePumpPort& pump) {
      sessions = std::make_shared<PresenterSessions>(PresenterSessions::Environment{main, clock, pump, {}, {}});
      return sessions;
    };
    return f;
  }

  QtMainExecutor main;
  platform::FakeClock clock;
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  AppNotifications notifications;
  FakeAnalytics analytics;
  FakeWorld world;
  std::shared_ptr<PresenterSessions> sessions;
  AppServices services{factories(), settings, clock};
  LanternflyApp app{services, AppEnvironment{settings, main, clock, analytics, notifications}};
};

// A stroke held with D and dragged over the preview lands under the pointer
// in the virtual camera's picture, mapped through the picture the preview
// on screen shows: ink off the slide (and camera-locked ink) flips back on a
// mirrored preview; ink on the slide is kept in the slide's own pixels.
TEST_F(MainWindowInkTest, MouseInkOnThePreviewLandsUnderThePointer) {
  const auto content = app.mainWindowContent();
  ASSERT_NE(sessions, nullptr);
  MainWindow window(app, content, settings, main);
  window.show();
  auto* preview = dynamic_cast<preview::LivePreviewWidget*>(window.findChild<mainwindow::MainViewWidget*>()->preview());
  ASSERT_NE(preview, nullptr);
  auto key = [&](QEvent::Type type) {
    QKeyEvent event(type, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
    QApplication::sendEvent(window.windowHandle(), &event);
  };
  auto mouse = [&](QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, preview->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(preview, &event);
  };
  const double w = preview->width();
  const double h = preview->height();

  // Half the frame wide at (0.125, 0.125), which a mirrored preview shows
  // at x -0.125: the stroke runs from a quarter across it and three
  // quarters down to three quarters across and past its bottom edge.
  const CompositeGeometry::InkPlacement mirroredPane{
      true, false, CompositeGeometry::SlideOnFrame{false, SwapFillMode::fit, {0.125f, 0.125f, 0.5f}, true}, 1};
  struct Case {
    const char* name;
    bool mirrored;
    bool bareCamera;
    std::optional<CompositeGeometry::InkPlacement> shown;
    std::string_view suffix; // of the layer the stroke is in
    double firstX, firstY;   // for the pointer a quarter in from the view's left, half way down
    double lastX, lastY;     // half way across, three quarters down
  } cases[] = {
      {"camera ink, mirrored preview", true, true, std::nullopt, DrawController::cameraLockedLayerIDSuffix, 1440, 540,
       960, 810},
      {"ink over the camera picture, mirrored preview", true, false, std::nullopt, "", 1440, 540, 960, 810},
      {"ink on a mirrored slide pane", true, false, mirroredPane, DrawController::slideLayerIDSuffix, 480, 810, 1440,
       1350},
      {"ink over the camera picture, unmirrored preview", false, false, std::nullopt, "", 480, 540, 960, 810},
      {"camera ink, unmirrored preview", false, true, std::nullopt, DrawController::cameraLockedLayerIDSuffix, 480, 540,
       960, 810},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.pump->mirrored = c.mirrored;
    world.pump->bareCamera = c.bareCamera;
    world.pump->shownInk = c.shown;
    clock.advanceNanoseconds(1'000'000'000); // no double tap across cases
    sessions->drawSession().controller().clearAll();
    mouse(QEvent::MouseButtonPress, {w / 4, h / 2});
    mouse(QEvent::MouseButtonRelease, {w / 4, h / 2});
    EXPECT_EQ(sessions->drawSession().controller().committedStrokeCount(), 0) << "no ink outside draw mode";

    key(QEvent::KeyPress);
    ASSERT_TRUE(sessions->drawSession().isDrawModeActive());
    mouse(QEvent::MouseButtonPress, {w / 4, h / 2});
    mouse(QEvent::MouseMove, {w / 2, h * 3 / 4});
    mouse(QEvent::MouseButtonRelease, {w / 2, h * 3 / 4});
    key(QEvent::KeyRelease);
    // The key filter hands the release on once no repeat press follows.
    ASSERT_TRUE(processEventsUntil([&] { return !sessions->drawSession().isDrawModeActive(); }));

    const auto& layers = world.pump->drawingLayers;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers.front().id, "lyr_draw_session" + std::string(c.suffix));
    const auto& strokes = std::get<zeph::DrawingContent>(layers.front().content).strokes;
    ASSERT_EQ(strokes.size(), 1u);
    const auto& points = strokes.front().points;
    ASSERT_GE(points.size(), 2u);
    // Within a thousandth of a pixel: the slide's place comes from floats.
    EXPECT_NEAR(points.front()[0], c.firstX, 1e-3);
    EXPECT_NEAR(points.front()[1], c.firstY, 1e-3);
    EXPECT_NEAR(points.back()[0], c.lastX, 1e-3);
    EXPECT_NEAR(points.back()[1], c.lastY, 1e-3);
  }
}

} // namespace
} // namespace lanternfly::app
