// The preview's pills: hidden ones let clicks through, the badge always does;
// the note's dismiss and "Learn more" areas call their actions.

#include <gtest/gtest.h>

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

} // namespace
} // namespace lanternfly::mainwindow
