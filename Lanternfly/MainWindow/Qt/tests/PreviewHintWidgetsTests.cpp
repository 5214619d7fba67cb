// The preview's pills: hidden ones let clicks through, the badge always does;
// the note's dismiss and "Learn more" areas call their actions; the
// no-camera note wraps its sentence instead of cutting it off.

#include <gtest/gtest.h>

#include <algorithm>

#include <QMouseEvent>

#include "Lanternfly/MainWindow/Qt/PreviewHintWidgets.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"

namespace lanternfly::mainwindow {
namespace {

void click(QWidget& widget, QPoint at) {
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), widget.mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &release);
}

TEST(PreviewHintWidgets, HiddenPillsLetClicksThroughAndTheNotesButtonsAct) {
  testing::viewsApp();
  TrackingBadge badge;
  EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
  badge.setShown(true);
  EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents)) << "the badge never takes clicks";

  PreviewNote note(PreviewNote::Kind::selfView);
  note.resize(note.sizeHint());
  EXPECT_LE(note.sizeHint().width(), PreviewNote::maxWidth + 2 * HintPill::shadowMargin);
  EXPECT_TRUE(note.testAttribute(Qt::WA_TransparentForMouseEvents));
  note.setShown(true);
  EXPECT_FALSE(note.testAttribute(Qt::WA_TransparentForMouseEvents));
  int dismissed = 0;
  int learned = 0;
  note.onDismiss = [&] { ++dismissed; };
  note.onLearnMore = [&] { ++learned; };
  click(note, note.learnMoreRect().center());
  click(note, note.dismissRect().center());
  EXPECT_EQ(learned, 1);
  EXPECT_EQ(dismissed, 1);
  note.setShown(false);
  EXPECT_TRUE(note.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The bands of rows holding text (bright pixels) right of the note's symbol.
int textBands(const QImage& image) {
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < image.height(); ++y) {
    bool ink = false;
    for (int x = image.width() / 5; x < image.width() - HintPill::shadowMargin && !ink; ++x) {
      const QColor c = image.pixelColor(x, y);
      ink = std::min({c.red(), c.green(), c.blue()}) > 110;
    }
    bands += ink && !inBand;
    inBand = ink;
  }
  return bands;
}

TEST(PreviewHintWidgets, TheNoCameraNoteShowsItsWholeSentenceAtEveryWidth) {
  testing::viewsApp();
  PreviewNote note(PreviewNote::Kind::noCamera);
  ASSERT_TRUE(note.hasHeightForWidth());
  note.resize(note.sizeHint());
  EXPECT_EQ(note.sizeHint().height(), note.heightForWidth(note.sizeHint().width()));
  note.setShown(true);
  ASSERT_TRUE(testing::processEventsUntil([&] { return note.paintedOpacity() == 1.0; }));
  // Widest first: the sentence is longer than the widest note, so even there
  // it takes a second line; a narrower preview gives more lines, never fewer
  // or a cut-off end.
  int previousHeight = 0;
  int previousBands = 0;
  for (const int width : {note.sizeHint().width(), 480, 320}) {
    const int height = note.heightForWidth(width);
    note.resize(width, height);
    const int bands = textBands(note.grab().toImage());
    EXPECT_GE(bands, 3) << "title and at least two lines of the sentence at width " << width;
    EXPECT_GE(height, previousHeight) << width;
    EXPECT_GE(bands, previousBands) << width;
    previousHeight = height;
    previousBands = bands;
  }
  EXPECT_GT(previousBands, 3) << "the narrowest note takes more lines than the widest";
}

} // namespace
} // namespace lanternfly::mainwindow
