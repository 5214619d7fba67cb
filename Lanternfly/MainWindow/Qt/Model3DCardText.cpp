/*
 * Fits text into limited room, either wrapped to a number of lines or elided in the middle of a
 * label. The label keeps the full text apart from the shown one, so each resize elides from the
 * original.
 */
#include "Lanternfly/MainWindow/Qt/Model3DCardText.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace lanternfly {

QString cutToLines(const QString& text, const QFont& font, int width, int maxLines) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList lines;
  int lastStart = 0;
  bool cut = false;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Reached only when text remains after the last allowed line: with maxLines 2, a third valid
    // line marks the cut, while text filling exactly two stays whole.
    if (lines.size() == maxLines) {
      cut = true;
      break;
    }
    lastStart = line.textStart();
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (cut) {
    // The last kept line runs on into the cut text and ends in an ellipsis.
    const QString rest = text.mid(lastStart).simplified();
    lines.last() = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
  }
  return lines.join(QLatin1Char('\n'));
}

void MiddleElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  refit();
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void MiddleElidedLabel::refit() {
  setText(QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, std::max(1, width())));
}

} // namespace lanternfly
