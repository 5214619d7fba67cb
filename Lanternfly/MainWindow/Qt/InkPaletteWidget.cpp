#include "Lanternfly/MainWindow/Qt/InkPaletteWidget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace lanternfly::mainwindow {

namespace {

QColor qColor(InkColor color) {
  const SrgbColor c = color.color();
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha));
}

} // namespace

InkSwatchButton::InkSwatchButton(InkColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
  setFixedSize(26, 26);
  setCursor(Qt::PointingHandCursor);
}

void InkSwatchButton::setSelected(bool selected) {
  if (selected != selected_) {
    selected_ = selected;
    update();
  }
}

void InkSwatchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const double diameter = selected_ ? 20 : 16;
  p.setPen(Qt::NoPen);
  p.setBrush(qColor(color_));
  p.drawEllipse(centre, diameter / 2, diameter / 2);
  const bool isWhite = color_ == InkColor(InkColor::white);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, isWhite ? 77 : 26), 0.5));
  p.drawEllipse(centre, diameter / 2, diameter / 2);
  if (selected_) {
    p.setPen(QPen(QColor(255, 255, 255, 217), 1.5));
    p.drawEllipse(centre, 12, 12);
  }
}

InkPaletteWidget::InkPaletteWidget(InkPaletteModel& model, TargetsReader targets, QWidget* parent)
    : QWidget(parent), model_(model), targets_(std::move(targets)) {
  setObjectName(QStringLiteral("inkPalette"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 5, 10, 5);
  row->setSpacing(6);
  for (const InkSwatch& swatch : model_.swatches()) {
    auto* b = new InkSwatchButton(swatch.color, this);
    b->setToolTip(QString::fromStdString(swatch.help));
    b->setAccessibleName(QString::fromStdString(swatch.accessibilityLabel));
    connect(b, &QAbstractButton::clicked, this, [this, b] {
      model_.selectInk(b->color(), targets_ ? targets_() : InkTargets{});
      refresh();
    });
    row->addWidget(b);
    swatches_.push_back(b);
  }
  refresh();
}

void InkPaletteWidget::refresh() {
  const std::vector<InkSwatch> state = model_.swatches();
  for (size_t i = 0; i < swatches_.size() && i < state.size(); ++i) {
    swatches_[i]->setSelected(state[i].isSelected);
  }
}

void InkPaletteWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = r.height() / 2;
  p.setPen(QPen(QColor(255, 255, 255, 15), 1)); // white at 6 %
  p.setBrush(QColor(255, 255, 255, 10));        // white at 4 %
  p.drawRoundedRect(r, radius, radius);
}

} // namespace lanternfly::mainwindow
