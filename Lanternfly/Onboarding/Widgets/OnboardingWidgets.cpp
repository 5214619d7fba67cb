/*
 * Paints the small widgets and pixmaps of the onboarding views and builds buttons from
 * SetupItemAction values. The checkmark and spinner painters draw into a given box and restore the
 * painter afterwards, so StepBadge and Spinner can call them from their paint events. The
 * animation lives in the widgets: a timer advances the angle and asks for a repaint, and the
 * painter only draws the angle it is given. Icons come from the desktop's theme where it has them,
 * and are otherwise drawn as simple shapes.
 */
#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPainterPath>

namespace lanternfly {

// Qt reads a single "&" in a button's text as the mark of a shortcut key; doubled, it is shown as
// itself, so "A & B" is passed as "A && B".
QString buttonText(const std::string& label) { return QString::fromStdString(label).replace("&", "&&"); }

RoundedCard::RoundedCard(qreal radius, QColor fill, QColor stroke, qreal strokeWidth, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), stroke_(stroke), strokeWidth_(strokeWidth) {}

void RoundedCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so without this half of the stroke would fall outside the widget
  // and be clipped. A stroke of 2 moves each side in by 1.
  QRectF box = QRectF(rect()).adjusted(strokeWidth_ / 2, strokeWidth_ / 2, -strokeWidth_ / 2, -strokeWidth_ / 2);
  QPainterPath path;
  path.addRoundedRect(box, radius_, radius_);
  p.fillPath(path, fill_);
  if (strokeWidth_ > 0) {
    p.setPen(QPen(stroke_, strokeWidth_));
    p.drawPath(path);
  }
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The tooltip keeps the whole text within reach when the middle is cut out.
  setToolTip(text);
}

// Worked out from the present width on each call, so a resize needs no stored text to be updated.
QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideMiddle, width()); }

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }
// Much narrower than the size hint for a long text, so a layout may squeeze the label and leave
// the rest to the elision.
QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("W…W")), fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

namespace {
// A transparent square of `size` drawn at twice the resolution.
QPixmap canvas(int size) {
  const qreal scale = 2;
  QPixmap pixmap(QSize(size, size) * scale);
  // With the ratio set, painters keep working in logical units: a size of 16 gives 32 by 32
  // pixels, drawn on with coordinates from 0 to 16.
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  return pixmap;
}
} // namespace

QPixmap crossPixmap(int size, const QColor& colour) {
  QPixmap pixmap = canvas(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
  // At size 10 the strokes run between 2 and 8, which leaves room for the round caps.
  const qreal inset = size * 0.2;
  p.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
  p.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
  return pixmap;
}

QPixmap iconPixmap(const std::string& name, int size, const QColor& colour) {
  QIcon themed = QIcon::fromTheme(QString::fromStdString(name));
  // A themed icon is returned as the theme gives it; `colour` counts only for the shapes drawn
  // below.
  if (!themed.isNull()) {
    return themed.pixmap(size, size);
  }
  QPixmap pixmap = canvas(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // A tenth of the size but at least 1: a size of 16 gives 1.6, a size of 8 gives 1.
  QPen pen(colour, std::max(1.0, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // Coordinates are fractions of the size, so the shapes scale with it. A name without a branch
  // here leaves the pixmap transparent.
  if (name == "drive-removable-media") {
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.45), s * 0.1, s * 0.1);
    // With a round-capped pen a point comes out as a dot as wide as the pen.
    p.drawPoint(QPointF(s * 0.72, s * 0.53));
  } else if (name == "window-new") {
    p.drawRoundedRect(QRectF(s * 0.3, s * 0.1, s * 0.6, s * 0.5), s * 0.08, s * 0.08);
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.4, s * 0.6, s * 0.5), s * 0.08, s * 0.08);
  } else if (name == "folder") {
    QPainterPath folder;
    folder.moveTo(s * 0.08, s * 0.25);
    folder.lineTo(s * 0.4, s * 0.25);
    folder.lineTo(s * 0.5, s * 0.35);
    folder.lineTo(s * 0.92, s * 0.35);
    folder.lineTo(s * 0.92, s * 0.82);
    folder.lineTo(s * 0.08, s * 0.82);
    folder.closeSubpath();
    p.drawPath(folder);
  } else if (name == "go-next") {
    p.drawLine(QPointF(s * 0.15, s * 0.5), QPointF(s * 0.85, s * 0.5));
    p.drawLine(QPointF(s * 0.55, s * 0.2), QPointF(s * 0.85, s * 0.5));
    p.drawLine(QPointF(s * 0.55, s * 0.8), QPointF(s * 0.85, s * 0.5));
  } else if (name == "dialog-warning") {
    QPainterPath triangle;
    triangle.moveTo(s * 0.5, s * 0.08);
    triangle.lineTo(s * 0.95, s * 0.9);
    triangle.lineTo(s * 0.05, s * 0.9);
    triangle.closeSubpath();
    p.fillPath(triangle, colour);
    // The exclamation mark is black whatever `colour` is, as the triangle under it is already
    // filled with that colour.
    p.setPen(QPen(Qt::black, std::max(1.0, s / 9), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.62));
    p.drawPoint(QPointF(s * 0.5, s * 0.77));
  }
  return pixmap;
}

void paintCheckmark(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(52, 199, 89));
  p.drawEllipse(box);
  QPainterPath check;
  // The tick is placed by fractions of the box: in the badge's box, 22 wide from 1, it starts at x
  // 7.16 and y 12.44.
  check.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.52);
  check.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
  check.lineTo(box.left() + box.width() * 0.73, box.top() + box.height() * 0.36);
  p.setPen(QPen(Qt::white, box.width() * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(check);
  p.restore();
}

void paintSpinner(QPainter& p, const QRectF& box, int angle, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, std::max(1.5, box.width() / 8), Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  // Drawn in by a whole pen width, so the stroke stays inside the box: a box 12 wide has a pen of
  // 1.5 and an arc 9 wide.
  QRectF arc = box.adjusted(pen.widthF(), pen.widthF(), -pen.widthF(), -pen.widthF());
  // Qt counts arcs in sixteenths of a degree, anticlockwise. The negated start makes a growing
  // angle turn clockwise, and 270 degrees leave a quarter open.
  p.drawArc(arc, -angle * 16, 270 * 16);
  p.restore();
}

StepBadge::StepBadge(SetupStepState state, int number, QWidget* parent)
    : QWidget(parent), state_(state), number_(number) {
  setFixedSize(24, 24);
  // Only a working badge needs the timer; the other states do not use the angle.
  if (state_ == SetupStepState::working) {
    connect(&spin_, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees, 80 ms apart, make a full turn in about a second.
      angle_ = (angle_ + 30) % 360;
      update();
    });
    spin_.start(80);
  }
}

void StepBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor secondary = palette().color(QPalette::PlaceholderText);
  switch (state_) {
  case SetupStepState::pending: {
    QColor ring = secondary;
    ring.setAlphaF(0.4);
    p.setPen(QPen(ring, 1));
    // The stroke is centred on 2.5 and so covers 2 to 3, whole pixels at normal scale; 2.5 is also
    // left on the far side of the 24.
    p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(secondary);
    p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    break;
  }
  case SetupStepState::working:
    // The small spinner scaled to three quarters, about its centre.
    paintSpinner(p, QRectF(6, 6, 12, 12), angle_, secondary);
    break;
  case SetupStepState::done:
    paintCheckmark(p, QRectF(1, 1, 22, 22));
    break;
  }
}

Spinner::Spinner(int size, QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedSize(size, size);
  connect(&spin_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
  spin_.start(80);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintSpinner(p, QRectF(rect()), angle_, colour_);
}

QPushButton* makeActionButton(const SetupItemAction& action, QWidget* parent) {
  auto* button = new QPushButton(buttonText(action.label), parent);
  // Push buttons in a dialog are auto-default, so Enter could press one of them; both flags are
  // cleared against that.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setEnabled(!action.disabled);
  button->setProperty("prominent", action.prominent);
  if (action.prominent) {
    button->setStyleSheet(
        "QPushButton { background-color: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 6px; padding: 5px 12px; }"
        "QPushButton:disabled { background-color: palette(mid); }");
  }
  // Measured on the label itself, before buttonText() doubles an ampersand, so "&" counts once.
  if (QString::fromStdString(action.label).size() < kShortLabelLength) {
    button->setFixedWidth(kShortButtonWidth);
  } else {
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The button keeps its own copy, so it still works after the SetupItemAction it was built from
  // is gone.
  std::function<void()> run = action.action;
  QObject::connect(button, &QPushButton::clicked, button, [run] {
    if (run) {
      run();
    }
  });
  return button;
}

} // namespace lanternfly
