// The views in the main view's slots, over the main view's controller (its
// engines faked): they follow its state and run its operations.
#include <gtest/gtest.h>

#include <QTest>

#include "Lanternfly/MainWindow/Model/InkPaletteModel.h"
#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"
#include "Lanternfly/MainWindow/Qt/ControlStripWidget.h"
#include "Lanternfly/MainWindow/Qt/InkPaletteWidget.h"
#include "Lanternfly/MainWindow/Qt/KeyboardLegendWidget.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/MainWindow/Qt/MainWindowViews.h"
#include "Lanternfly/MainWindow/Qt/TopBarWidget.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"
#include "Lanternfly/Sessions/DrawSession.h"
#include "Lanternfly/Sessions/FingerpaintSession.h"
#include "Lanternfly/Sessions/TypeSession.h"

namespace lanternfly::mainwindow {
namespace {

class MainWindowViewsTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  MainWindowViewsTest() {
    testing::viewsApp();
    makeView();
    widget = std::make_unique<MainViewWidget>();
    views = std::make_unique<MainWindowViews>(MainWindowViews::Inputs{*view, *driver, settings, main, nullptr,
                                                                      nullptr, nullptr, nullptr, swap.get()},
                                              *widget);
    widget->resize(900, 800);
    widget->show();
    strip = widget->findChild<ControlStripWidget*>();
  }

  ~MainWindowViewsTest() override {
    views.reset(); // before the view and the controller
    widget.reset();
  }

  std::unique_ptr<MainViewWidget> widget;
  std::unique_ptr<MainWindowViews> views;
  ControlStripWidget* strip = nullptr;
};

TEST_F(MainWindowViewsTest, StripFollowsAndDrivesTheController) {
  ASSERT_NE(strip, nullptr);
  QTest::mouseClick(strip->button(6), Qt::LeftButton);
  EXPECT_TRUE(view->inputLocked.get());
  EXPECT_EQ(strip->button(6)->toolTip(), "Unlock input (L)");

  view->toggleSlideVisibility(); // by key: the strip follows
  EXPECT_EQ(strip->button(1)->toolTip(), "Show slide in camera (V)");
  view->toggleGestures();
  EXPECT_EQ(strip->button(5)->toolTip(), "Enable hand gestures (H)");
  QTest::mouseClick(strip->button(11), Qt::LeftButton);
  EXPECT_FALSE(view->mirrorPreview());
  EXPECT_TRUE(strip->button(11)->spec().indicatorStyle);

  EXPECT_FALSE(strip->button(10)->isEnabled()) << "no live deck";
  swap->setSwapped(true);
  EXPECT_EQ(strip->button(10)->accessibleName(), "Swapped: content to call, camera to preview");
}

TEST_F(MainWindowViewsTest, SlotsAreFilledAndTheGuideAndInkReachTheirState) {
  EXPECT_NE(widget->findChild<TopBarWidget*>(), nullptr);
  EXPECT_NE(widget->findChild<KeyboardLegendWidget*>(), nullptr);
  auto* guide = widget->findChild<GuideButton*>();
  ASSERT_NE(guide, nullptr);
  QTest::mouseClick(guide, Qt::LeftButton);
  EXPECT_TRUE(view->isConfirmingLoadGuide.get());

  auto* ink = widget->findChild<InkPaletteWidget*>();
  ASSERT_NE(ink, nullptr);
  settings.set(InkPaletteModel::inkColorHexKey, "#a874c6e6"); // set elsewhere: the ring follows
  EXPECT_TRUE(ink->swatches()[6]->isSelected());
  testing::keepScreenshot(*widget, "main-window-views");
}

// The ink row is there only while a session lays ink: typing shows it,
// leaving type mode hides it again.
class MainWindowViewsInkRow : public ::testing::Test, protected testing::MainViewFixture {
protected:
  MainWindowViewsInkRow() {
    testing::viewsApp();
    makeView();
  }
};

TEST_F(MainWindowViewsInkRow, ShowsWhileTypingOnly) {
  auto type = sessions::TypeSession::create(
      main, {[](platform::ImageRef) {},
             [](float) {},
             [](const std::string&, int, int, SrgbColor) { return platform::ImageRef(); },
             {}});
  MainViewWidget widget;
  MainWindowViews views(MainWindowViews::Inputs{*view, *driver, settings, main, nullptr, nullptr, nullptr,
                                                nullptr, swap.get(), nullptr, type.get()},
                        widget);
  EXPECT_FALSE(view->isInkRowShown.get());
  type->setModeActive(true);
  main.runAll();
  EXPECT_TRUE(view->isInkRowShown.get());
  type->setModeActive(false);
  main.runAll();
  EXPECT_FALSE(view->isInkRowShown.get());
}

// Auto-undraw (button 8) switches the session that governed it when the
// strip was drawn: Fingerpaint while it is armed, else the draw session;
// each switch reaches the shared ink model and the strip follows it.
TEST_F(MainWindowViewsInkRow, AutoUndrawFollowsAndSwitchesTheGoverningSession) {
  auto draw = sessions::DrawSession::create(main, clock, {});
  auto fingerpaint = sessions::FingerpaintSession::create(main, clock, draw->controller(), [] { return false; });
  MainViewWidget widget;
  MainWindowViews views(MainWindowViews::Inputs{*view, *driver, settings, main, nullptr, nullptr, nullptr, nullptr,
                                                swap.get(), draw.get(), nullptr, fingerpaint.get()},
                        widget);
  widget.resize(900, 800);
  widget.show();
  auto* strip = widget.findChild<ControlStripWidget*>();
  ASSERT_NE(strip, nullptr);
  auto ctrl = [&](bool pressed) {
    sessions::SessionKey key{sessions::SessionKeyCode::control, {false, pressed, false, false}, "", false};
    fingerpaint->handleKey(key, pressed);
  };
  auto pin = [&] { return strip->button(8); };

  // Fingerpaint armed: the button reads and flips Fingerpaint's switch.
  ctrl(true);
  main.advance(sessions::FingerpaintSession::armDelay);
  ASSERT_TRUE(fingerpaint->isModeActive());
  EXPECT_TRUE(strip->button(7)->spec().isAlert) << "the draw state shows Fingerpaint";
  ASSERT_NE(pin(), nullptr);
  EXPECT_TRUE(pin()->spec().fingerpaintActive);
  EXPECT_EQ(pin()->spec().icon, "pin.fill");
  QTest::mouseClick(pin(), Qt::LeftButton);
  EXPECT_TRUE(fingerpaint->isAutoUnwriteEnabled());
  EXPECT_FALSE(draw->isAutoUnwriteEnabled());
  EXPECT_TRUE(draw->controller().autoUnwriteEnabled());
  EXPECT_EQ(pin()->spec().icon, "pin.slash") << "the strip follows the switch";

  // Disarmed: the draw session governs again, its strokes still pinned.
  ctrl(false);
  ASSERT_FALSE(fingerpaint->isModeActive());
  EXPECT_FALSE(pin()->spec().fingerpaintActive);
  EXPECT_EQ(pin()->spec().icon, "pin.fill");
  QTest::mouseClick(pin(), Qt::LeftButton);
  EXPECT_TRUE(draw->isAutoUnwriteEnabled());
  EXPECT_TRUE(fingerpaint->isAutoUnwriteEnabled());
  EXPECT_EQ(pin()->spec().icon, "pin.slash");
}

} // namespace
} // namespace lanternfly::mainwindow
