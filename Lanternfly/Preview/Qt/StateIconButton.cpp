/*
 * Paints an icon button as a blend of two looks, resting and alert, weighted by blend_. setAlert()
 * either sets blend_ at once or lets fade_ drive it, and each animated value requests a repaint.
 * The other setters store a changed value and do the same. paintEvent() then layers shadow,
 * background, outlines, veil, focus ring and symbol, in that order.
 */
#include "Lanternfly/Preview/Qt/StateIconButton.h"

#include <QIcon>

#include <algorithm>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lanternfly::preview {

namespace {

Rgba toRgba(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }
QColor toColor(const Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

QColor mix(const Rgba& a, const Rgba& b, double t) {
  // Premultiplied interpolation, so a fade from clear keeps its hue.
  const double alpha = a.a + (b.a - a.a) * t;
  // A wholly clear result has no hue, and returning here avoids dividing by zero below. Example:
  // from clear black to opaque red at t = 0.5, alpha is 0.5 and the red channel 0.5 / 0.5 = 1, so
  // the colour is half-transparent pure red and not a darker one.
  if (alpha <= 0) {
    return QColor::fromRgbF(0, 0, 0, 0);
  }
  const auto channel = [&](double ca, double cb) {
    return std::clamp((ca * a.a + (cb * b.a - ca * a.a) * t) / alpha, 0.0, 1.0);
  };
  return QColor::fromRgbF(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), alpha);
}

QPainterPath roundedSquare(const QRectF& box) {
  QPainterPath path;
  path.addRoundedRect(box, StateIconButtonLook::cornerRadius, StateIconButtonLook::cornerRadius);
  return path;
}

} // namespace

StateIconButton::StateIconButton(const QString& icon, bool isAlert, const QColor& alertColor, bool indicatorStyle,
                                 const QColor& restingTint, QWidget* parent)
    : QAbstractButton(parent),
      iconName_(icon),
      isAlert_(isAlert),
      alertColor_(alertColor),
      indicatorStyle_(indicatorStyle),
      restingTint_(restingTint),
      blend_(isAlert ? 1 : 0) {
  setFixedSize(StateIconButtonLook::side, StateIconButtonLook::side);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover); // repaint on enter and leave for the veil
  setCursor(Qt::PointingHandCursor);
  fade_.setDuration(static_cast<int>(StateIconButtonLook::alertSeconds * 1000));
  fade_.setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    blend_ = value.toDouble();
    update();
  });
}

void StateIconButton::setAlert(bool isAlert, bool animated) {
  if (isAlert == isAlert_) {
    return;
  }
  isAlert_ = isAlert;
  fade_.stop();
  if (!animated) {
    blend_ = isAlert ? 1 : 0;
    update();
    return;
  }
  // Starting from the blend drawn now keeps a reversal in mid-fade from jumping: turned off at
  // 0.4, it runs from 0.4 down to 0.
  fade_.setStartValue(blend_);
  fade_.setEndValue(isAlert ? 1.0 : 0.0);
  fade_.start();
}

void StateIconButton::setIconName(const QString& icon) {
  if (icon != iconName_) {
    iconName_ = icon;
    update();
  }
}

void StateIconButton::setAlertColor(const QColor& colour) {
  if (colour != alertColor_) {
    alertColor_ = colour;
    update();
  }
}

void StateIconButton::setIndicatorStyle(bool indicatorStyle) {
  if (indicatorStyle != indicatorStyle_) {
    indicatorStyle_ = indicatorStyle;
    update();
  }
}

void StateIconButton::setRestingTint(const QColor& colour) {
  if (colour != restingTint_) {
    restingTint_ = colour;
    update();
  }
}

void StateIconButton::setContentOpacity(double opacity) {
  // Clamped before the comparison, so 1.5 on a fully opaque button counts as no change.
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity != contentOpacity_) {
    contentOpacity_ = opacity;
    update();
  }
}

// Worked out afresh for each paint, so a setter has no cached look to bring up to date.
StateIconButtonLook StateIconButton::look(bool alert) const {
  return StateIconButtonLook::of(alert, indicatorStyle_, toRgba(alertColor_), toRgba(restingTint_));
}

QPixmap StateIconButton::symbol(const QColor& colour) const {
  const int size = StateIconButtonLook::symbolPointSize;
  const qreal dpr = devicePixelRatioF();
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  const QIcon icon = this->icon().isNull() ? QIcon::fromTheme(iconName_) : this->icon();
  // With no icon set and none found in the theme, the symbol stays fully transparent and the rest
  // of the button still draws.
  if (icon.isNull()) {
    return pixmap;
  }
  QPainter p(&pixmap);
  icon.paint(&p, QRect(0, 0, size, size));
  // One colour: keep the symbol's coverage, replace its colours.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // The colour's own alpha counts too: a pixel covered by half, filled with a colour of alpha 0.8,
  // ends at 0.4.
  p.fillRect(QRect(0, 0, size, size), colour);
  return pixmap;
}

void StateIconButton::paintEvent(QPaintEvent*) {
  const StateIconButtonLook resting = look(false);
  const StateIconButtonLook alert = look(true);
  const double t = blend_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(contentOpacity_);
  // Inset by half a unit so that a stroke one unit wide stays within the widget: at side 28 the
  // box runs from 0.5 to 27.5.
  const QRectF box(0.5, 0.5, width() - 1.0, height() - 1.0);
  const QPainterPath square = roundedSquare(box);

  // Shadow (plain style at rest): black 0.32, offset (0, 1), soft edge.
  const double shadowWeight = (resting.shadow ? 1 - t : 0) + (alert.shadow ? t : 0);
  if (shadowWeight > 0) {
    // Three squares grown by 1.8, 1.2 and 0.6 are stacked, each with a third of the alpha. The
    // outermost rim gets one layer and the middle three, which makes the edge soft without a blur.
    for (int ring = 3; ring >= 1; --ring) {
      QColor c(0, 0, 0);
      c.setAlphaF(0.32 * shadowWeight / 3);
      p.fillPath(roundedSquare(box.translated(0, 1).adjusted(-ring * 0.6, -ring * 0.6, ring * 0.6, ring * 0.6)), c);
    }
  }
  p.fillPath(square, mix(resting.background, alert.background, t));

  // Outline: solid colours blend; the resting top highlight fades out.
  const auto strokeOf = [&](const StateIconButtonLook& l, double weight) {
    if (l.outline == StateIconButtonLook::Outline::none || weight <= 0) {
      return;
    }
    QPen pen;
    pen.setWidthF(l.outlineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    const Rgba c = l.outlineColor.withOpacity(weight);
    if (l.outline == StateIconButtonLook::Outline::topGradient) {
      // The gradient ends at the box's centre line and stays clear below it, so only the upper
      // half of the outline is visible.
      QLinearGradient gradient(box.topLeft(), QPointF(box.left(), box.center().y()));
      gradient.setColorAt(0, toColor(c));
      gradient.setColorAt(1, QColor::fromRgbF(c.r, c.g, c.b, 0));
      pen.setBrush(gradient);
    } else {
      pen.setColor(toColor(c));
    }
    p.strokePath(square, pen);
  };
  strokeOf(resting, 1 - t);
  strokeOf(alert, t);

  // A disabled button gets no veil. A press wins over hovering, with alpha 46 against 26 out of
  // 255.
  if (isEnabled() && (isDown() || underMouse())) {
    p.fillPath(square, QColor(255, 255, 255, isDown() ? 46 : 26));
  }
  if (hasFocus()) {
    p.strokePath(square, QPen(palette().color(QPalette::Highlight), 1.5));
  }

  // Rendered again on each paint, because its colour changes with the blend.
  const QPixmap glyph = symbol(mix(resting.symbol, alert.symbol, t));
  const int size = StateIconButtonLook::symbolPointSize;
  p.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0), glyph);
}

} // namespace lanternfly::preview
