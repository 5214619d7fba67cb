// The filmstrip on the offscreen platform: cells, counter, clicks, centring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QScrollArea>
#include <QTest>

#include "Lanternfly/MainWindow/Model/FilmstripModel.h"
#include "Lanternfly/MainWindow/Qt/SlideFilmstripWidget.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"

namespace lanternfly::mainwindow {
namespace {

using namespace testing;

TEST(SlideFilmstripWidget, CellsCounterAndClicks) {
  viewsApp();
  std::vector<int> selected;
  SlideFilmstripWidget strip([&](int index) { selected.push_back(index); });
  auto thumb = platform::makeImage(64, 36);
  strip.setDeckState(20, 0, {{0, thumb}});
  strip.show();
  ASSERT_EQ(strip.cells().size(), 20u);
  EXPECT_EQ(strip.counterText(), "1 / 20");
  EXPECT_EQ(strip.cells()[3]->toolTip(), "Slide 4");
  EXPECT_TRUE(strip.cells()[0]->isCurrent());
  // The scroller overhangs the strip's insets; the row it shows stays within 520.
  EXPECT_LE(strip.findChild<QScrollArea*>()->width() - 2 * FilmstripLayout::insetX, 520);

  QTest::mouseClick(strip.cells()[0], Qt::LeftButton); // the current slide: nothing
  EXPECT_TRUE(selected.empty());
  strip.findChild<QScrollArea*>()->ensureWidgetVisible(strip.cells()[5]);
  QTest::mouseClick(strip.cells()[5], Qt::LeftButton);
  EXPECT_EQ(selected, std::vector<int>{5});

  strip.setDeckState(20, 12, {});
  EXPECT_EQ(strip.counterText(), "13 / 20");
  EXPECT_TRUE(strip.cells()[12]->isCurrent());
  EXPECT_FALSE(strip.cells()[0]->isCurrent());
  // The highlight springs over from the old cell to the new one.
  EXPECT_LT(strip.cells()[12]->currentBlend(), 0.5);
  EXPECT_GT(strip.cells()[0]->currentBlend(), 0.5);
  EXPECT_TRUE(processEventsUntil(
      [&] { return strip.cells()[12]->currentBlend() == 1.0 && strip.cells()[0]->currentBlend() == 0.0; }));
  EXPECT_TRUE(processEventsUntil([&] { return strip.scrollOffset() == 2 + 12 * 58 + 26 - 260; }))
      << "scrolls the new current cell to the centre; at " << strip.scrollOffset();
  keepScreenshot(strip, "filmstrip");

  strip.setDeckState(3, 1, {}); // fewer slides: cells dropped
  EXPECT_EQ(strip.cells().size(), 3u);
  EXPECT_EQ(strip.counterText(), "2 / 3");
}

// The cells' picture is kept between paints (the strip is painted again
// under every preview frame); a new thumbnail or a new current cell shows.
TEST(SlideFilmstripWidget, ThePictureFollowsThumbnailsAndTheCurrentCell) {
  viewsApp();
  SlideFilmstripWidget strip([](int) {});
  auto thumb = [](uint8_t b, uint8_t r) {
    auto image = platform::makeImage(64, 36);
    for (size_t i = 0; i + 3 < image->bgra.size(); i += 4) {
      image->bgra[i] = b;
      image->bgra[i + 1] = 0;
      image->bgra[i + 2] = r;
      image->bgra[i + 3] = 255;
    }
    return image;
  };
  strip.setDeckState(4, 0, {{0, thumb(0, 255)}, {1, thumb(0, 255)}});
  strip.show();
  ASSERT_TRUE(processEventsUntil([&] { return strip.cells()[0]->currentBlend() == 1.0; }));
  auto at = [&](int cell) {
    return strip.grab().toImage().pixelColor(strip.cells()[cell]->mapTo(&strip, strip.cells()[cell]->rect().center()));
  };
  const QColor red = at(0);
  EXPECT_GT(red.red(), red.blue());

  strip.setDeckState(4, 0, {{0, thumb(255, 0)}});
  const QColor blue = at(0);
  EXPECT_GT(blue.blue(), blue.red()) << "the new thumbnail shows";

  // Just above a cell's top edge, where the current cell's glow lies.
  auto above = [&](int cell) {
    const FilmstripCell* c = strip.cells()[cell];
    return strip.grab().toImage().pixelColor(c->mapTo(&strip, QPoint(c->width() / 2, -3)));
  };
  const QColor resting = at(1);
  const QColor unlit = above(1), lit = above(0);
  strip.setDeckState(4, 1, {});
  ASSERT_TRUE(processEventsUntil(
      [&] { return strip.cells()[1]->currentBlend() == 1.0 && strip.cells()[0]->currentBlend() == 0.0; }));
  EXPECT_GT(at(1).alpha(), resting.alpha()) << "the new current cell is drawn opaque";
  EXPECT_GT(above(1).lightness(), unlit.lightness() + 10) << "the new current cell glows";
  EXPECT_LT(above(0).lightness(), lit.lightness() - 10) << "the cell no longer current glows no more";
}

// The strip is drawn again under every preview frame. Its picture is kept
// between those draws: a repaint of the widget below, or a hover step,
// renders none of the strip's widgets again, while a change inside the
// strip (the counter's text) shows at the next paint.
TEST(SlideFilmstripWidget, KeepsItsPictureWhileOnlyTheWidgetBelowRepaints) {
  viewsApp();
  QWidget window;
  window.resize(600, 120);
  QWidget below(&window);
  below.setGeometry(window.rect());
  below.setAutoFillBackground(true);
  SlideFilmstripWidget strip([](int) {}, &window);
  strip.setDeckState(4, 0, {});
  strip.adjustSize();
  strip.move(20, 30);
  window.show();

  struct PaintCounter final : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } counter;
  auto* badge = strip.findChild<QWidget*>(QStringLiteral("filmstripCounter"));
  ASSERT_NE(badge, nullptr);
  badge->installEventFilter(&counter);
  strip.update();
  ASSERT_TRUE(processEventsUntil([&] { return counter.paints > 0; }));
  const QRect stripArea = strip.geometry().adjusted(-10, -10, 10, 10);
  const QImage shown = window.grab(stripArea).toImage();

  const int rendered = counter.paints;
  for (int frame = 0; frame < 5; ++frame) {
    below.repaint();
  }
  EXPECT_EQ(counter.paints, rendered) << "a repaint below drew the strip's widgets again";
  EXPECT_EQ(window.grab(stripArea).toImage(), shown);

  QEnterEvent enter(QPointF(5, 5), QPointF(25, 35), QPointF(25, 35));
  QApplication::sendEvent(&strip, &enter);
  ASSERT_TRUE(processEventsUntil([&] { return strip.hoverBlend() == 1.0; }));
  below.repaint();
  EXPECT_EQ(counter.paints, rendered) << "a hover step drew the strip's widgets again";
  const QImage hovered = window.grab(stripArea).toImage();
  EXPECT_NE(hovered, shown) << "the hover shows";

  strip.setDeckState(4, 2, {});
  ASSERT_TRUE(processEventsUntil([&] { return counter.paints > rendered; })) << "the new counter is never drawn";
  below.repaint();
  EXPECT_NE(window.grab(stripArea).toImage(), hovered) << "the new counter shows";
}

} // namespace
} // namespace lanternfly::mainwindow
