// The main view's arrangement of its slots and its keyboard focus, offscreen.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <vector>

#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"

namespace lanternfly::mainwindow {
namespace {

QWidget* sized(int w, int h) {
  auto* widget = new QLabel;
  widget->setFixedSize(w, h);
  return widget;
}

class MainViewWidgetTest : public ::testing::Test {
protected:
  void SetUp() override { testing::viewsApp(); }
};

TEST_F(MainViewWidgetTest, PreviewBandIsNineSixteenthsOfTheClampedWidth) {
  MainViewWidget view;
  view.setPreview(new QWidget);
  view.show();
  struct Case {
    int viewWidth;
    QRect band;
  };
  for (const Case& c : {Case{720, {0, 0, 720, 405}}, Case{300, {0, 0, 480, 270}}, Case{1400, {60, 0, 1280, 720}}}) {
    view.resize(c.viewWidth, 900);
    EXPECT_EQ(view.previewArea()->geometry(), c.band) << c.viewWidth;
    EXPECT_EQ(view.preview()->geometry(), QRect(QPoint(), c.band.size())) << c.viewWidth;
  }
}

TEST_F(MainViewWidgetTest, InkRowTakesNoSpaceUntilShownAndSlotsReplaceTheirWidget) {
  MainViewWidget view;
  view.resize(720, 900);
  auto* strip = sized(200, 30);
  view.setControlStrip(strip);
  auto* ink = sized(200, 20);
  view.setInkRow(ink);
  auto* bar = sized(300, 40);
  view.setTopBar(bar);
  view.show();
  QApplication::processEvents();

  const int stripBottom = strip->mapTo(&view, QPoint(0, strip->height())).y();
  // Strip row: 6 above and below; then the main column's 22 margin.
  EXPECT_EQ(strip->mapTo(&view, QPoint()).y(), 405 + 6);
  EXPECT_EQ(bar->mapTo(&view, QPoint()).y(), stripBottom + 6 + 22);
  EXPECT_FALSE(view.isInkRowShown());

  view.setInkRowVisible(true);
  QApplication::processEvents();
  EXPECT_TRUE(view.isInkRowShown());
  EXPECT_EQ(ink->mapTo(&view, QPoint()).y(), stripBottom + 6 + 4);
  EXPECT_EQ(bar->mapTo(&view, QPoint()).y(), stripBottom + 6 + 4 + 20 + 4 + 22);

  QPointer<QWidget> old = bar;
  view.setTopBar(sized(100, 10));
  EXPECT_TRUE(old.isNull());
}

// Given less than the whole column's height (a short screen's window), the
// column folds: the legend hides and reads in the guide button's tooltip, the
// rows close up, and everything else still lies inside the window; given the
// whole height again, it unfolds.
TEST_F(MainViewWidgetTest, AShortColumnFoldsTheLegendIntoTheGuideButton) {
  MainViewWidget view;
  auto* strip = sized(400, 32);
  auto* bar = sized(600, 28);
  auto* panels = sized(800, 110);
  auto* legend = sized(700, 38);
  auto* guide = sized(22, 22);
  view.setControlStrip(strip);
  view.setTopBar(bar);
  view.setPanels(panels);
  view.setKeyLegend(legend);
  view.setGuideButton(guide);
  view.show();
  struct Case {
    int height;
    bool folded;
  };
  for (const Case& c : {Case{506 + 366, false}, Case{506 + 220, true}, Case{506 + 366, false}}) {
    view.resize(900, c.height);
    QApplication::processEvents();
    SCOPED_TRACE(c.height);
    EXPECT_EQ(view.isLegendFolded(), c.folded);
    EXPECT_EQ(legend->isVisibleTo(&view), !c.folded);
    EXPECT_EQ(guide->toolTip().contains(QStringLiteral("F  fill / restore")), c.folded);
    const int stripBottom = strip->mapTo(&view, QPoint(0, strip->height())).y();
    EXPECT_EQ(bar->mapTo(&view, QPoint()).y(), stripBottom + 6 + (c.folded ? 12 : 22));
    const QRect panelsRect(panels->mapTo(&view, QPoint()), panels->size());
    const QRect guideRect(guide->mapTo(&view, QPoint()), guide->size());
    for (const QRect& r : {panelsRect, guideRect}) {
      EXPECT_TRUE(view.rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
    EXPECT_FALSE(panelsRect.intersects(guideRect)) << "the guide button covers the panels";
  }

  // Folded, the ink row takes the top bar's place while it shows.
  view.setInkRow(sized(400, 30));
  view.resize(900, 506 + 220);
  for (const bool inking : {true, false}) {
    view.setInkRowVisible(inking);
    QApplication::processEvents();
    SCOPED_TRACE(inking);
    EXPECT_EQ(bar->isVisibleTo(&view), !inking);
    EXPECT_TRUE(view.rect().contains(QRect(panels->mapTo(&view, QPoint()), panels->size())));
  }
}

TEST_F(MainViewWidgetTest, OverlaysStackInOrderAndSitByTheirAlignment) {
  MainViewWidget view;
  view.resize(720, 900);
  view.setPreview(new QWidget);
  auto* filmstrip = sized(300, 60);
  auto* handles = new QWidget;
  auto* badge = sized(120, 30);
  auto* note = sized(200, 50);
  view.setOverlay(PreviewOverlay::filmstrip, filmstrip);
  view.setOverlay(PreviewOverlay::cornerHandles, handles);
  view.setOverlay(PreviewOverlay::trackingBadge, badge);
  view.setOverlay(PreviewOverlay::selfViewNote, note);
  view.show();

  EXPECT_EQ(handles->geometry(), QRect(0, 0, 720, 405));
  EXPECT_TRUE(handles->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(badge->geometry(), QRect(6, 6, 120, 30));
  EXPECT_EQ(note->geometry(), QRect(260, 6, 200, 50));
  EXPECT_EQ(filmstrip->geometry(), QRect(210, 405 - 12 - 60, 300, 60));
  // Children stack in slot order, whatever order they were set in.
  const auto children = view.previewArea()->children();
  std::vector<QObject*> order;
  for (QObject* child : children) {
    if (child == handles || child == badge || child == note || child == filmstrip) {
      order.push_back(child);
    }
  }
  EXPECT_EQ(order, (std::vector<QObject*>{handles, badge, note, filmstrip}));
}

// An overlay that hid itself (a card with nothing to show yet, whose empty
// shadow would draw a dark blob) stays hidden when it is placed.
TEST_F(MainViewWidgetTest, AnOverlayThatHidItselfStaysHidden) {
  MainViewWidget view;
  view.resize(720, 900);
  view.setPreview(new QWidget);
  auto* card = sized(22, 22);
  card->hide();
  auto* badge = sized(120, 30);
  view.setOverlay(PreviewOverlay::model3DLoadCard, card);
  view.setOverlay(PreviewOverlay::trackingBadge, badge);
  view.show();
  EXPECT_FALSE(card->isVisible());
  EXPECT_TRUE(badge->isVisible());
  card->show();
  EXPECT_TRUE(card->isVisible()) << "it shows itself when it has something to say";
}

TEST_F(MainViewWidgetTest, KeysReachTheHandlerRightAfterShowAndIgnoredOnesPassOn) {
  QWidget window;
  struct Parent : QWidget {
    using QWidget::QWidget;
    int passed = 0;
    void keyPressEvent(QKeyEvent*) override { ++passed; }
  };
  auto* parent = new Parent(&window);
  auto* view = new MainViewWidget(parent);
  view->resize(720, 800);
  std::vector<ShortcutAction> taken;
  view->setKeyHandler([&](const ShortcutKeyPress& press) {
    if (auto action = shortcutFor(press)) {
      taken.push_back(*action);
      return true;
    }
    return false;
  });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_TRUE(view->hasFocus());

  // Through the window, as the window system delivers them: no click first.
  QTest::keyClick(window.windowHandle(), Qt::Key_V);
  QTest::keyClick(window.windowHandle(), Qt::Key_Right);
  QTest::keyClick(window.windowHandle(), Qt::Key_Q);
  EXPECT_EQ(taken, (std::vector<ShortcutAction>{ShortcutAction::toggleSlideVisibility, ShortcutAction::nextSlide}));
  EXPECT_EQ(parent->passed, 1);
}

} // namespace
} // namespace lanternfly::mainwindow
