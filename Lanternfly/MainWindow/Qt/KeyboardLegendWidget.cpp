#include "Lanternfly/MainWindow/Qt/KeyboardLegendWidget.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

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

KeyboardLegendWidget::KeyboardLegendWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("keyboardLegend"));
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);
  setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 0.55); }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(4);
  column->setSizeConstraint(QLayout::SetNoConstraint);
  // Each row keeps its natural width: a window too narrow for it cuts the
  // row off at its edge rather than squeezing every entry.
  QWidget* rowBoxes[2] = {new QWidget(this), new QWidget(this)};
  QHBoxLayout* rows[2] = {new QHBoxLayout(rowBoxes[0]), new QHBoxLayout(rowBoxes[1])};
  for (QHBoxLayout* row : rows) {
    row->setSpacing(18);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSizeConstraint(QLayout::SetFixedSize);
  }
  for (const LegendEntry& entry : keyboardLegendEntries()) {
    const int index = entry.row == 1 ? 0 : 1;
    rows[index]->addWidget(legendEntry(entry, rowBoxes[index]), 0, Qt::AlignVCenter);
  }
  for (QWidget* box : rowBoxes) {
    column->addWidget(box, 0, Qt::AlignLeft);
  }
}

QSize KeyboardLegendWidget::minimumSizeHint() const { return {0, QWidget::minimumSizeHint().height()}; }

} // namespace lanternfly::mainwindow
