/*
 * Shows keyboard hints as small boxes that flow onto as many lines as the width needs. The
 * constructor builds a box for each model entry and keeps its row number at the same index in a
 * second list. place does the geometry for both uses: the size queries call it for the height
 * alone, and resizeEvent calls it to move the boxes as well.
 */
#include "Lanternfly/MainWindow/Qt/KeyboardLegendWidget.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <map>

#include "Lanternfly/MainWindow/Model/KeyboardLegendModel.h"

namespace lanternfly::mainwindow {

namespace {

QWidget* legendEntry(const LegendEntry& entry, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("legendEntry"));
  box->setAccessibleName(QString::fromStdString(legendAccessibleName(entry)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  auto* key = new QLabel(QString::fromStdString(entry.key), box);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  mono.setWeight(QFont::DemiBold);
  key->setFont(mono);
  // The label's own style sheet wins over the dimmer QLabel rule set on the whole legend, so the
  // key stands out from its description.
  key->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.92);"));
  auto* label = new QLabel(QString::fromStdString(entry.label), box);
  for (QLabel* l : {key, label}) {
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(false);
    // The entry is one element to assistive technology; its parts are not.
    l->setAccessibleName(QString());
    l->setAccessibleDescription(QString());
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  row->addWidget(key);
  row->addWidget(label);
  return box;
}

} // namespace

namespace {
constexpr int kEntrySpacing = 18;
constexpr int kLineSpacing = 4;
constexpr int kBottomMargin = 8;
} // namespace

KeyboardLegendWidget::KeyboardLegendWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("keyboardLegend"));
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);
  setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 0.55); }"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a parent layout would not ask heightForWidth, and wrapped lines would get no
  // extra height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  for (const LegendEntry& entry : keyboardLegendEntries()) {
    QWidget* box = legendEntry(entry, this);
    box->adjustSize();
    entries_.push_back(box);
    rows_.push_back(entry.row);
  }
}

// With move false no widget is touched, so the size queries can use it without causing a new
// layout.
int KeyboardLegendWidget::place(int width, bool move) const {
  std::vector<int> widths;
  int lineHeight = 0;
  for (QWidget* entry : entries_) {
    const QSize size = entry->sizeHint();
    widths.push_back(size.width());
    lineHeight = std::max(lineHeight, size.height());
  }
  const auto placements = flowLegend(widths, rows_, width, kEntrySpacing);
  int lines = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int y = placements[i].line * (lineHeight + kLineSpacing);
    if (move) {
      entries_[i]->setGeometry(placements[i].x, y, widths[i], lineHeight);
    }
    lines = std::max(lines, placements[i].line + 1);
  }
  // Two lines of 14 px give 2 * 14 + 4 + 8 = 40. With no entries the height is 0, without the
  // bottom margin.
  return lines == 0 ? 0 : lines * lineHeight + (lines - 1) * kLineSpacing + kBottomMargin;
}

int KeyboardLegendWidget::heightForWidth(int width) const { return place(width, false); }

QSize KeyboardLegendWidget::sizeHint() const {
  // Wide enough for the longer row on one line.
  std::map<int, int> rowWidths;
  for (size_t i = 0; i < entries_.size(); ++i) {
    int& width = rowWidths[rows_[i]];
    // A new map entry starts at 0, so the first box of a row adds no spacing: boxes of 40 and 60
    // make 118.
    width += (width > 0 ? kEntrySpacing : 0) + entries_[i]->sizeHint().width();
  }
  int natural = 0;
  for (const auto& [row, width] : rowWidths) {
    natural = std::max(natural, width);
  }
  return {natural, place(natural, false)};
}

// A minimum width of 0 lets the view get narrower than a row; the height is the one needed at the
// present width.
QSize KeyboardLegendWidget::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 1))}; }

void KeyboardLegendWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(width(), true);
  // The lines a new width needs change the height the layout must give.
  if (heightForWidth(width()) != height()) {
    updateGeometry();
  }
}

} // namespace lanternfly::mainwindow
