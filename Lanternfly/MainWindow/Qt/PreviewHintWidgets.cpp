/*
 * Paints small translucent pills as custom-drawn widgets that fade through a single opacity value.
 * setShown starts an animation whose steps store the opacity and ask for a repaint; paintEvent
 * then draws the shadow, background and outline and hands over to the subclass's paintContent. The
 * badge adds a timer-driven spinner, the note adds hit areas for a dismiss button and a link. Text
 * and buttons are not child widgets, so the size hints, the hit rectangles and paintContent work
 * out positions separately from the same fonts and spacings, and a spacing changed in one has to
 * change in the others.
 */
#include "Lanternfly/MainWindow/Qt/PreviewHintWidgets.h"

#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace lanternfly::mainwindow {

namespace {

const QColor primary(255, 255, 255);
const QColor secondary(255, 255, 255, 160);

// Builds on the application's default font. Measuring and painting code both call this with the
// same size and weight for the same text; if they differ, the text no longer fits the space
// reserved for it.
QFont hintFont(qreal points, QFont::Weight weight) {
  QFont f;
  f.setPointSizeF(points);
  f.setWeight(weight);
  return f;
}

// The texts are shared constants because they are measured for the size hints and hit areas as
// well as drawn.
const QString selfViewTitle = QStringLiteral("Your slide looks correct to your audience.");
const QString selfViewDetail =
    QStringLiteral("Call apps mirror your own view\u2014that's a call app thing, not Lanternfly.");
const QString learnMore = QStringLiteral("Learn more \u2192");
const QString fingerpaintText = QStringLiteral("Try holding D to paint");
const QString noCameraTitle = QStringLiteral("No camera found");
const QString noCameraDetail = QStringLiteral(
    "Connect a camera, or quit the app that is using it. Your slides still go out on the Lanternfly camera.");
const QString badgeText = QStringLiteral("Tracking warming up\u2026");

constexpr int spinnerSize = 12;
constexpr int dismissSide = 10 + 2 * 6; // the 10 pt glyph with 6 pt inset

} // namespace

// A pill starts hidden, with opacity 0 and transparent to the mouse, so it needs a setShown(true)
// before it appears or takes a click.
HintPill::HintPill(QWidget* parent, int fadeMilliseconds, bool capsule, bool takesClicks)
    : QWidget(parent), capsule_(capsule), takesClicks_(takesClicks) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  fade_.setDuration(fadeMilliseconds);
  fade_.setEasingCurve(QEasingCurve::InOutQuad);
  // The animation is the only writer of opacity_; each step stores the value and schedules a
  // repaint.
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toReal();
    update();
  });
}

// Repeating the current state returns early, so callers may call this on every update without
// restarting a running fade. Mouse handling switches at once, not at the end of the fade: a pill
// that is fading out is still visible but already lets clicks through.
void HintPill::setShown(bool shown) {
  if (shown == shown_) {
    return;
  }
  shown_ = shown;
  // Hidden pills never block the preview below them.
  setAttribute(Qt::WA_TransparentForMouseEvents, !(shown && takesClicks_));
  fade_.stop();
  // Starting from the opacity reached so far avoids a jump when the direction changes midway: a
  // pill hidden at 0.4 fades from 0.4 to 0, still over the full duration.
  fade_.setStartValue(opacity_);
  fade_.setEndValue(shown ? 1.0 : 0.0);
  fade_.start();
}

void HintPill::paintPill(QPainter& painter, const QRectF& r) const {
  const qreal radius = capsule_ ? r.height() / 2 : 12;
  // Drop shadow: black at 0.25, about 6 of blur, 2 down.
  for (int i = 6; i > 0; --i) {
    QPainterPath shadow;
    // The largest layer, i = 6, grows 3 on each side and moves 2 down, so it ends 5 below the
    // pill. That fits the 6 of shadowMargin; a wider spread or offset would be cut off at the
    // widget's edge.
    shadow.addRoundedRect(r.adjusted(-i / 2.0, -i / 2.0 + 2, i / 2.0, i / 2.0 + 2), radius + i / 2.0, radius + i / 2.0);
    // 64.0 / 6 truncates to an alpha of 10 for each layer. The layers overlap most near the pill
    // and least at the outside, which gives the soft falloff.
    painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(64.0 / 6)));
  }
  QPainterPath pill;
  pill.addRoundedRect(r, radius, radius);
  painter.fillPath(pill, QColor(28, 28, 32, 200));
  painter.setPen(QPen(QColor(255, 255, 255, 31), 1));
  painter.drawPath(pill);
}

void HintPill::paintEvent(QPaintEvent*) {
  if (opacity_ <= 0) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The opacity set here also applies to what paintContent draws, so subclasses need no fading of
  // their own.
  painter.setOpacity(opacity_);
  const QRectF r = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
  paintPill(painter, r);
  paintContent(painter, r);
}

// --- Tracking badge -------------------------------------------------------------

TrackingBadge::TrackingBadge(QWidget* parent) : HintPill(parent, 250, /*capsule*/ true, /*takesClicks*/ false) {
  setAccessibleName(QStringLiteral("Hand tracking is warming up. Pinch will work in a moment."));
  // The timer runs for the badge's whole life, shown or not; timerEvent discards the ticks that
  // would paint nothing. Eight steps of 80 ms make one turn in 0.64 s.
  spinnerTimer_ = startTimer(80);
}

// Adds up the same row paintContent draws: 10 of padding, the spinner, a gap of 7, the text and 10
// of padding.
QSize TrackingBadge::sizeHint() const {
  const QFontMetrics metrics(hintFont(11, QFont::Medium));
  const int width = 10 + spinnerSize + 7 + metrics.horizontalAdvance(badgeText) + 10;
  const int height = 6 + std::max(spinnerSize, metrics.height()) + 6;
  return {width + 2 * shadowMargin, height + 2 * shadowMargin};
}

void TrackingBadge::paintContent(QPainter& painter, const QRectF& r) {
  const QRectF spinner(r.left() + 10, r.center().y() - spinnerSize / 2.0, spinnerSize, spinnerSize);
  for (int i = 0; i < 8; ++i) {
    // Spoke i sits at (i + spinnerStep_) * 45 degrees. With y pointing down, a higher step turns
    // the spokes clockwise.
    const double angle = (i * 45 + spinnerStep_ * 45) * M_PI / 180;
    const QPointF c = spinner.center();
    const QPointF a(c.x() + std::cos(angle) * 3, c.y() + std::sin(angle) * 3);
    const QPointF b(c.x() + std::cos(angle) * 6, c.y() + std::sin(angle) * 6);
    // Alpha climbs from 40 at spoke 0 to 229 at spoke 7, so the brightest spoke leads and the
    // others trail behind it.
    painter.setPen(QPen(QColor(255, 255, 255, 40 + i * 27), 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(a, b);
  }
  painter.setPen(primary);
  painter.setFont(hintFont(11, QFont::Medium));
  painter.drawText(QRectF(spinner.right() + 7, r.top(), r.right() - spinner.right() - 7, r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, badgeText);
}

// Tests the painted opacity instead of isShown(), so the spinner keeps turning while the badge
// fades out.
void TrackingBadge::timerEvent(QTimerEvent* event) {
  if (event->timerId() == spinnerTimer_ && paintedOpacity() > 0) {
    spinnerStep_ = (spinnerStep_ + 1) % 8;
    update();
  }
}

// --- Note and hint ----------------------------------------------------------------

PreviewNote::PreviewNote(Kind kind, QWidget* parent)
    : HintPill(parent, 300, /*capsule*/ false, /*takesClicks*/ true), kind_(kind) {
  // The text exists only as paint, so this name is what assistive technology has to read.
  setAccessibleName(kind == Kind::selfView
                        ? QStringLiteral("Your slide looks correct to your audience. Call apps mirror your own "
                                         "view; that's a call app thing, not Lanternfly.")
                    : kind == Kind::noCamera ? noCameraTitle + QStringLiteral(". ") + noCameraDetail
                                             : fingerpaintText);
}

QSize PreviewNote::sizeHint() const {
  const QFontMetrics title(hintFont(12, QFont::DemiBold));
  const QFontMetrics detail(hintFont(11, QFont::Normal));
  const QFontMetrics link(hintFont(11, QFont::Medium));
  const QFontMetrics symbol(hintFont(13, QFont::DemiBold));
  int textWidth = 0;
  int textHeight = 0;
  if (kind_ == Kind::selfView) {
    textWidth = std::max(title.horizontalAdvance(selfViewTitle),
                         detail.horizontalAdvance(selfViewDetail) + 6 + link.horizontalAdvance(learnMore));
    textHeight = title.height() + 2 + std::max(detail.height(), link.height());
  } else if (kind_ == Kind::noCamera) {
    textWidth = std::max(title.horizontalAdvance(noCameraTitle), detail.horizontalAdvance(noCameraDetail));
  } else {
    textWidth = title.horizontalAdvance(fingerpaintText);
    textHeight = title.height();
  }
  // The symbol is square, so its font height also serves as its width. The cap applies to the pill
  // alone; with both shadow margins the widget is at most 696 + 12 = 708 wide.
  const int width = std::min(maxWidth, 12 + symbol.height() + 10 + textWidth + 10 + dismissSide + 12);
  if (kind_ == Kind::noCamera) {
    // heightForWidth expects the whole widget's width, so the margins are added before the call.
    return {width + 2 * shadowMargin, heightForWidth(width + 2 * shadowMargin)};
  }
  // The 22 high dismiss button sets a floor: the pill is at least 8 + 22 + 8 = 38 high, the widget
  // 50.
  const int height = 8 + std::max({textHeight, dismissSide, symbol.height()}) + 8;
  return {width + 2 * shadowMargin, height + 2 * shadowMargin};
}

bool PreviewNote::hasHeightForWidth() const { return kind_ == Kind::noCamera; }

// The no-camera detail's lines at the text width a note `width` wide leaves.
static QRect noCameraDetailBounds(int width) {
  const QFontMetrics detail(hintFont(11, QFont::Normal));
  const QFontMetrics symbol(hintFont(13, QFont::DemiBold));
  // Must equal the text width paintContent uses for this kind, or the sentence wraps differently
  // from how it was measured. The lower bound of 1 keeps the width positive in a very narrow
  // widget.
  const int textWidth = std::max(1, width - 2 * HintPill::shadowMargin - 12 - symbol.height() - 10 - 12);
  // The height of 100000 only leaves room for wrapping; the returned rectangle has the height the
  // lines really take.
  return detail.boundingRect(QRect(0, 0, textWidth, 100000), Qt::AlignLeft | Qt::TextWordWrap, noCameraDetail);
}

int PreviewNote::heightForWidth(int width) const {
  if (kind_ != Kind::noCamera) {
    return QWidget::heightForWidth(width);
  }
  const QFontMetrics title(hintFont(12, QFont::DemiBold));
  const QFontMetrics symbol(hintFont(13, QFont::DemiBold));
  const int textHeight = title.height() + 2 + noCameraDetailBounds(width).height();
  // The dismiss button's height plays no part here, since this kind has none.
  return 8 + std::max(textHeight, symbol.height()) + 8 + 2 * shadowMargin;
}

// The empty rectangle for the no-camera kind contains no point, so the click and tooltip code
// needs no check of the kind.
QRect PreviewNote::dismissRect() const {
  if (kind_ == Kind::noCamera) {
    return {};
  }
  const QRect r = rect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
  // QRect::right() is the last column inside, hence the + 1. For a pill from 6 to 305 the button
  // starts at 305 - 12 - 22 + 1 = 272 and ends at 293, leaving 12 columns free.
  return {r.right() - 12 - dismissSide + 1, r.center().y() - dismissSide / 2, dismissSide, dismissSide};
}

// Locates the link on the second text line, right after the detail text. paintContent places the
// title and detail relative to this rectangle, so the drawn link and its click area stay together.
QRect PreviewNote::learnMoreRect() const {
  if (kind_ != Kind::selfView) {
    return {};
  }
  const QRect r = rect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
  const QFontMetrics title(hintFont(12, QFont::DemiBold));
  const QFontMetrics detail(hintFont(11, QFont::Normal));
  const QFontMetrics link(hintFont(11, QFont::Medium));
  const QFontMetrics symbol(hintFont(13, QFont::DemiBold));
  const int textLeft = r.left() + 12 + symbol.height() + 10;
  const int top = r.center().y() - (title.height() + 2 + std::max(detail.height(), link.height())) / 2;
  return {textLeft + detail.horizontalAdvance(selfViewDetail) + 6, top + title.height() + 2,
          link.horizontalAdvance(learnMore), link.height()};
}

void PreviewNote::paintContent(QPainter& painter, const QRectF& r) {
  const QFontMetrics symbolMetrics(hintFont(13, QFont::DemiBold));
  const QRectF symbol(r.left() + 12, r.top(), symbolMetrics.height(), r.height());
  // Symbols come from the icon theme, never from a font's coverage (a font
  // without the glyph would draw a missing-glyph box).
  const int symbolSide = symbolMetrics.height();
  const char* symbolName = kind_ == Kind::selfView   ? "info.circle"
                           : kind_ == Kind::noCamera ? "exclamationmark.triangle.fill"
                                                     : "hand.point.up";
  // The pixmap is requested for the pixel ratio of the device being painted; 2.0 applies only when
  // the painter has no device.
  const QPixmap glyph = symbolPixmap(symbolName, symbolSide, secondary,
                                     painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 2.0);
  painter.drawPixmap(QPointF(symbol.center().x() - symbolSide / 2.0, symbol.center().y() - symbolSide / 2.0), glyph);
  const qreal textLeft = symbol.right() + 10;
  const QRect dismiss = dismissRect();
  if (kind_ == Kind::selfView) {
    const QFontMetrics title(hintFont(12, QFont::DemiBold));
    const QRect more = learnMoreRect();
    painter.setPen(primary);
    painter.setFont(hintFont(12, QFont::DemiBold));
    // Drawing at a point sets the baseline, so the ascent is added to the top of the title line,
    // which lies 2 plus the title's height above the link.
    painter.drawText(QPointF(textLeft, more.top() - 2 - title.height() + title.ascent()), selfViewTitle);
    painter.setPen(secondary);
    painter.setFont(hintFont(11, QFont::Normal));
    painter.drawText(QRectF(textLeft, more.top(), more.left() - 6 - textLeft, more.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, selfViewDetail);
    painter.setPen(primary);
    painter.setFont(hintFont(11, QFont::Medium));
    painter.drawText(more, Qt::AlignLeft | Qt::AlignVCenter, learnMore);
  } else if (kind_ == Kind::noCamera) {
    const QFontMetrics title(hintFont(12, QFont::DemiBold));
    // This has to come before the local variable width below, which hides the width() method for
    // the rest of the block.
    const QRect detailBounds = noCameraDetailBounds(width());
    const qreal top = r.center().y() - (title.height() + 2 + detailBounds.height()) / 2.0;
    const qreal width = r.right() - 12 - textLeft;
    painter.setPen(primary);
    painter.setFont(hintFont(12, QFont::DemiBold));
    painter.drawText(QRectF(textLeft, top, width, title.height()), Qt::AlignLeft | Qt::AlignVCenter, noCameraTitle);
    painter.setPen(secondary);
    painter.setFont(hintFont(11, QFont::Normal));
    painter.drawText(QRectF(textLeft, top + title.height() + 2, width, detailBounds.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, noCameraDetail);
    return; // nothing to dismiss: it goes when a camera picture comes
  } else {
    painter.setPen(primary);
    painter.setFont(hintFont(12, QFont::DemiBold));
    painter.drawText(QRectF(textLeft, r.top(), dismiss.left() - 10 - textLeft, r.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, fingerpaintText);
  }
  // Two thirds of the 22 wide button, in whole numbers, gives a cross of 14; the rest is clickable
  // margin.
  const int crossSide = std::min(dismiss.width(), dismiss.height()) * 2 / 3;
  painter.drawPixmap(QPointF(dismiss.center().x() + 0.5 - crossSide / 2.0, dismiss.center().y() + 0.5 - crossSide / 2.0),
                     symbolPixmap("xmark", crossSide, secondary,
                                  painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 2.0));
}

// Only reports the click: the note stays shown until setShown(false) is called, and an unset
// callback means nothing happens. Hidden notes get no clicks here because they are transparent to
// the mouse.
void PreviewNote::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (dismissRect().contains(at)) {
    if (onDismiss) {
      onDismiss();
    }
  } else if (learnMoreRect().contains(at) && onLearnMore) {
    onLearnMore();
  }
}

// Tooltips of the two buttons.
bool PreviewNote::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (dismissRect().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), QStringLiteral("Dismiss"), this);
    } else if (learnMoreRect().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), QStringLiteral("Open the Compatibility & FAQ page"), this);
    } else {
      // Clears a tip left from a button once the pointer asks for help elsewhere on the note.
      QToolTip::hideText();
    }
    return true;
  }
  // Everything else must reach the base class, which dispatches painting and mouse events to their
  // handlers.
  return HintPill::event(event);
}

} // namespace lanternfly::mainwindow
