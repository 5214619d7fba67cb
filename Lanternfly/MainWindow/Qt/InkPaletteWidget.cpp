/*
 * Draws a row of ink swatches and turns clicks into choices in the model. A click passes the
 * button's colour and the targets read at that moment to the model; refresh then reads the
 * selection back and hands it to the buttons, which do not mark themselves. Each button animates
 * one number between 0 and 1, from which painting derives the size of the disc and the opacity of
 * the ring.
 */
#include "Lanternfly/MainWindow/Qt/InkPaletteWidget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Lanternfly/MainWindow/Qt/AnimatedValue.h"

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
  // A click leaves the keyboard with the main view, whose shortcuts would
  // otherwise move focus between buttons or press this one.
  setFocusPolicy(Qt::TabFocus);
  selection_ = new AnimatedValue(this, [this] { update(); }, 0);
}

// Returns early on an unchanged flag, so repeated refreshes do not restart a running animation.
void InkSwatchButton::setSelected(bool selected, bool animated) {
  if (selected == selected_) {
    return;
  }
  selected_ = selected;
  if (animated) {
    selection_->animateTo(selected ? 1 : 0, ViewMotion::easeOut(0.12));
  } else {
    selection_->jumpTo(selected ? 1 : 0);
    update();
  }
}

double InkSwatchButton::selectionBlend() const { return selection_->value(); }

void InkSwatchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // Clamped because the value feeds an alpha, which must stay within 0 and 1.
  const double selected = std::clamp(selectionBlend(), 0.0, 1.0);
  // Grows from 16 to 20 px; halfway it is 18, with the ring at an alpha of 0.425.
  const double diameter = 16 + 4 * selected;
  p.setPen(Qt::NoPen);
  p.setBrush(qColor(color_));
  p.drawEllipse(centre, diameter / 2, diameter / 2);
  const bool isWhite = color_ == InkColor(InkColor::white);
  // White gets a stronger rim than the other inks, about 30 % against 10 %.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, isWhite ? 77 : 26), 0.5));
  p.drawEllipse(centre, diameter / 2, diameter / 2);
  if (selected > 0) {
    // The outer ring fades in with the selection.
    QColor ring(255, 255, 255);
    ring.setAlphaF(0.85 * selected);
    p.setPen(QPen(ring, 1.5));
    // Radius 12 plus half the pen reaches 12.75, just inside the 13 px from the centre to the
    // widget's edge.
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
    // Kept in the model's order, since refresh pairs buttons and swatches by index.
    swatches_.push_back(b);
  }
  refresh();
}

void InkPaletteWidget::refresh() {
  const std::vector<InkSwatch> state = model_.swatches();
  for (size_t i = 0; i < swatches_.size() && i < state.size(); ++i) {
    // shown_ is false only on the constructor's call, so the first selection appears without an
    // animation.
    swatches_[i]->setSelected(state[i].isSelected, shown_);
  }
  shown_ = true;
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
