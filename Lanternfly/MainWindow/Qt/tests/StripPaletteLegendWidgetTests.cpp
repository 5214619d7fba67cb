// The control strip, the ink palette, the legend and the slide view on the
// offscreen platform: what a click does, what is reachable, what is drawn.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <memory>

#include "Lanternfly/MainWindow/Qt/ControlStripWidget.h"
#include "Lanternfly/MainWindow/Qt/DarkPalette.h"
#include "Lanternfly/MainWindow/Qt/InkPaletteWidget.h"
#include "Lanternfly/MainWindow/Qt/KeyboardLegendWidget.h"
#include "Lanternfly/MainWindow/Qt/SlideView.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly::mainwindow {
namespace {

using namespace testing;

platform::ImageRef solidImage(int width, int height, QRgb colour) {
  auto image = platform::makeImage(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* px = image->bgra.data() + image->stride * y + 4 * x;
      px[0] = qBlue(colour);
      px[1] = qGreen(colour);
      px[2] = qRed(colour);
      px[3] = qAlpha(colour);
    }
  }
  return image;
}

TEST(ControlStripWidget, ClicksRunTheOperationAndRefreshFollowsTheState) {
  viewsApp();
  ControlStripState state;
  state.inputLocked = true;
  int slideToggles = 0;
  int drawClicks = 0;
  ControlStripActions actions;
  actions.toggleSlideVisibility = [&] {
    ++slideToggles;
    state.isSlideVisible = !state.isSlideVisible;
  };
  actions.toggleAutoUnwrite = [&](bool) { ++drawClicks; };
  ControlStripWidget strip([&] { return state; }, actions);
  strip.show();
  ASSERT_NE(strip.button(6), nullptr);
  EXPECT_EQ(strip.button(6)->alertBlend(), 1.0) << "the state the strip opens with shows at once";

  ASSERT_NE(strip.button(1), nullptr);
  EXPECT_EQ(strip.button(1)->alertBlend(), 0.0);
  QTest::mouseClick(strip.button(1), Qt::LeftButton);
  strip.refresh();
  EXPECT_EQ(slideToggles, 1);
  // Hiding the slide cross-fades the button to its alert look.
  EXPECT_TRUE(strip.button(1)->isAlert());
  EXPECT_LT(strip.button(1)->alertBlend(), 0.5);
  EXPECT_TRUE(processEventsUntil([&] { return strip.button(1)->alertBlend() == 1.0; }));
  EXPECT_EQ(strip.button(1)->toolTip(), "Show slide in camera (V)");
  EXPECT_EQ(strip.button(1)->accessibleName(), "Show slide in camera");
  EXPECT_EQ(strip.button(2), nullptr) << "no model installed";

  // Swap without a live source: disabled, a click does nothing.
  ASSERT_NE(strip.button(10), nullptr);
  EXPECT_FALSE(strip.button(10)->isEnabled());
  EXPECT_EQ(strip.button(10)->toolTip(), "Load a slide to enable swap");
  keepScreenshot(strip, "control-strip");

  // Auto-undraw on with no mode: out of reach, its place kept.
  state.draw = ControlStripState::Draw{false, false, true};
  strip.refresh();
  auto* autoUndraw = strip.findChild<StripIconButton*>(QStringLiteral("stripButton8"));
  ASSERT_NE(autoUndraw, nullptr);
  EXPECT_FALSE(autoUndraw->isEnabled());
  EXPECT_EQ(autoUndraw->focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(autoUndraw, Qt::LeftButton);
  EXPECT_EQ(drawClicks, 0);
  EXPECT_TRUE(processEventsUntil([&] { return autoUndraw->isHidden(); }));
  EXPECT_TRUE(autoUndraw->sizePolicy().retainSizeWhenHidden());

  state.draw->isDrawModeActive = true; // draw mode brings it back
  strip.refresh();
  EXPECT_TRUE(autoUndraw->isVisible());
  EXPECT_TRUE(autoUndraw->isEnabled());
  QTest::mouseClick(autoUndraw, Qt::LeftButton);
  EXPECT_EQ(drawClicks, 1);
}

TEST(InkPaletteWidget, PickingASwatchStoresItAndMovesTheRing) {
  viewsApp();
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  settings.set(InkPaletteModel::inkColorHexKey, "#e3b948e6"); // yellow, lower case
  InkPaletteModel model(settings);
  std::vector<std::string> strokes;
  InkPaletteWidget palette(model, [&] {
    return InkTargets{[&](const std::string& hex) { strokes.push_back(hex); }, {}};
  });
  palette.show();
  ASSERT_EQ(palette.swatches().size(), 9u);
  EXPECT_TRUE(palette.swatches()[2]->isSelected());
  EXPECT_EQ(palette.swatches()[0]->toolTip(), "Ink color: Red");
  EXPECT_EQ(palette.swatches()[0]->accessibleName(), "Ink color red");

  QTest::mouseClick(palette.swatches()[4], Qt::LeftButton); // blue
  EXPECT_EQ(settings.string(InkPaletteModel::inkColorHexKey), "#5C8FCCE6");
  EXPECT_EQ(strokes, std::vector<std::string>{"#5C8FCCE6"});
  EXPECT_FALSE(palette.swatches()[2]->isSelected());
  EXPECT_TRUE(palette.swatches()[4]->isSelected());
  // The ring eases over rather than jumping.
  EXPECT_GT(palette.swatches()[2]->selectionBlend(), 0.5);
  EXPECT_LT(palette.swatches()[4]->selectionBlend(), 0.5);
  EXPECT_TRUE(processEventsUntil([&] {
    return palette.swatches()[4]->selectionBlend() == 1.0 && palette.swatches()[2]->selectionBlend() == 0.0;
  }));
  keepScreenshot(palette, "ink-palette");
}

TEST(KeyboardLegendWidget, NineteenOneLineEntriesNamedForAssistiveTechnology) {
  viewsApp();
  KeyboardLegendWidget legend;
  legend.resize(900, 60);
  legend.show();
  QStringList names;
  for (QWidget* entry : legend.findChildren<QWidget*>(QStringLiteral("legendEntry"))) {
    names << entry->accessibleName();
  }
  ASSERT_EQ(names.size(), 19);
  EXPECT_EQ(names.front(), QString::fromUtf8("\u2190 \u2192 key: prev / next"));
  EXPECT_EQ(names.back(), "M key: mirror preview");
  for (QLabel* label : legend.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->wordWrap()) << label->text().toStdString();
  }
  keepScreenshot(legend, "keyboard-legend");
}

// At every width the window allows, every entry lies inside the legend: the
// rows flow onto more lines, and the legend asks for the height they need.
TEST(KeyboardLegendWidget, EveryEntryShowsAtEveryWidth) {
  viewsApp();
  for (int width : {1280, 1024, 960, 600, 456}) {
    KeyboardLegendWidget legend;
    legend.resize(width, legend.heightForWidth(width));
    legend.show();
    QCoreApplication::processEvents();
    const QRect inside = legend.rect();
    for (QWidget* entry : legend.findChildren<QWidget*>(QStringLiteral("legendEntry"))) {
      EXPECT_TRUE(inside.contains(entry->geometry())) << width << ": " << entry->accessibleName().toStdString();
    }
    EXPECT_GE(legend.heightForWidth(456), legend.heightForWidth(1280));
    keepScreenshot(legend, ("keyboard-legend-" + std::to_string(width)).c_str());
  }
}

// The application's one palette is dark, and every text role reads clearly
// on the background it is drawn over.
TEST(DarkPalette, EveryTextReadsOnItsBackground) {
  viewsApp();
  const QPalette palette = darkPalette();
  const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
      {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
      {QPalette::ButtonText, QPalette::Button}, {QPalette::HighlightedText, QPalette::Highlight},
      {QPalette::ToolTipText, QPalette::ToolTipBase}, {QPalette::PlaceholderText, QPalette::Base},
  };
  EXPECT_LT(palette.color(QPalette::Window).lightness(), 64) << "dark";
  for (const auto& [text, background] : pairs) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      const QColor t = palette.color(group, text);
      const QColor b = palette.color(group, background);
      // Lightness of the text as drawn (its alpha over the background).
      const double drawn = t.alphaF() * t.lightness() + (1 - t.alphaF()) * b.lightness();
      EXPECT_GT(drawn - b.lightness(), 60) << "role " << text << " over " << background;
    }
  }
}

TEST(SlideView, LetterboxesOnTransparentAndFlipsOnRequest) {
  viewsApp();
  SlideView view;
  view.resize(200, 200);
  // Top half red, bottom half blue, 2:1.
  auto image = platform::makeImage(100, 50);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) {
      auto* px = image->bgra.data() + image->stride * y + 4 * x;
      px[0] = y < 25 ? 0 : 255;
      px[2] = y < 25 ? 255 : 0;
      px[3] = 255;
    }
  }
  view.setImage(image);
  EXPECT_EQ(view.imageRect(), QRectF(0, 50, 200, 100));

  auto render = [&] {
    QImage shot(view.size(), QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    view.render(&shot);
    return shot;
  };
  QImage shot = render();
  EXPECT_EQ(qAlpha(shot.pixel(100, 10)), 0) << "the band above stays transparent";
  EXPECT_EQ(QColor(shot.pixel(100, 60)).red(), 255);
  EXPECT_EQ(QColor(shot.pixel(100, 140)).blue(), 255);

  view.setFlippedVertically(true);
  shot = render();
  EXPECT_EQ(QColor(shot.pixel(100, 60)).blue(), 255);
  EXPECT_EQ(QColor(shot.pixel(100, 140)).red(), 255);

  view.setImage(nullptr);
  shot = render();
  EXPECT_EQ(qAlpha(shot.pixel(100, 100)), 0) << "no image: transparent";

  view.setImage(solidImage(10, 10, qRgba(200, 40, 40, 255)));
  view.setSaturation(0); // fully desaturated: grey
  shot = render();
  const QColor grey(shot.pixel(100, 100));
  EXPECT_EQ(grey.red(), grey.green());
  EXPECT_EQ(grey.green(), grey.blue());
}

// A slide made for the 1920x1080 picture is kept at the size the view draws
// it, not whole (9 MB for a 2048x1152 page), and still looks the same; the
// copy follows the view's size.
TEST(SlideView, KeepsTheSlideAtTheSizeItIsDrawn) {
  viewsApp();
  SlideView view;
  view.resize(200, 200);
  view.setImage(solidImage(2048, 1152, qRgba(30, 160, 220, 255)));
  view.setSaturation(0.5);
  QImage shot(view.size(), QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  view.render(&shot);
  EXPECT_EQ(view.drawnPixelSize(), QSize(200, 113));
  EXPECT_EQ(qAlpha(shot.pixel(100, 20)), 0) << "the band above stays transparent";
  const QColor centre(shot.pixel(100, 100));
  EXPECT_LT(centre.red(), centre.green());
  EXPECT_LT(centre.green(), centre.blue());
  EXPECT_GT(centre.red(), 30) << "half the saturation is taken out";

  view.resize(400, 400);
  EXPECT_EQ(view.drawnPixelSize(), QSize(400, 225));
}

} // namespace
} // namespace lanternfly::mainwindow
