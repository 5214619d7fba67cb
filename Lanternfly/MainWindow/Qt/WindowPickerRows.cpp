/*
 * Paints the picker's rows and passes their mouse events to the model. The base row draws the
 * common layout and asks its subclass for the texts, the icons and whether the thumbnail is upside
 * down. Selection, hover and thumbnails are read from the model at each paint or refresh, so a
 * click or pointer move changes the model first and the row's look follows through refresh(). The
 * window row adds a real button over the thumbnail and fades it by animating an opacity effect.
 */
#include "Lanternfly/MainWindow/Qt/WindowPickerRows.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>

#include <algorithm>

namespace lanternfly {

namespace {

QColor translucent(QColor c, qreal alpha) {
  c.setAlphaF(alpha);
  return c;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Outside text as a tooltip: always rich text with the text escaped, so
// neither tags nor entities in a window's title are interpreted.
QString plainTooltip(const std::string& text) { return "<qt>" + qs(text).toHtmlEscaped() + "</qt>"; }

QFont rowFont(const QWidget& w, qreal points, QFont::Weight weight = QFont::Normal, bool mono = false) {
  QFont f = mono ? QFont(QStringLiteral("monospace")) : w.font();
  if (mono) {
    // The hint makes Qt fall back to another fixed-pitch font where no family of this name is
    // installed.
    f.setStyleHint(QFont::Monospace);
  }
  f.setPointSizeF(points);
  f.setWeight(weight);
  return f;
}

QImage imageOf(const platform::ImageRef& ref) {
  if (!ref) {
    return {};
  }
  // QImage wraps the pixels without copying them, so the result is valid only while the platform
  // image lives. On a little-endian machine ARGB32 is stored as blue, green, red, alpha, which
  // matches the buffer.
  return QImage(ref->bgra.data(), ref->width, ref->height, static_cast<qsizetype>(ref->stride),
                ref->premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
}

} // namespace

namespace PickerSymbols {

// Vertical insets are taken from the width too, so the box should be about square. For a 16-pixel
// box the frame is 13.44 x 10.88, with the title-bar line about 3 pixels below its top. The pen
// follows the size but does not go below 1 pixel, the limit for boxes narrower than 14.
void drawWindow(QPainter& p, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = box.width();
  QRectF frame = box.adjusted(w * 0.08, w * 0.16, -w * 0.08, -w * 0.16);
  p.setPen(QPen(colour, std::max<qreal>(1.0, w / 14)));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, w * 0.12, w * 0.12);
  p.drawLine(QPointF(frame.left(), frame.top() + frame.height() * 0.28),
             QPointF(frame.right(), frame.top() + frame.height() * 0.28));
  p.restore();
}

// Sizes and heights here derive from the box's width. At 18 pixels the screen is 15.84 x 10.08,
// the stand runs down from 12.6 to 15.48, and the foot is 7.2 wide.
void drawDisplay(QPainter& p, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = box.width();
  QRectF screen(box.left() + w * 0.06, box.top() + w * 0.14, w * 0.88, w * 0.56);
  p.setPen(QPen(colour, std::max<qreal>(1.0, w / 14)));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(screen, w * 0.08, w * 0.08);
  const qreal baseY = box.top() + w * 0.86;
  p.drawLine(QPointF(box.center().x(), screen.bottom()), QPointF(box.center().x(), baseY));
  p.drawLine(QPointF(box.center().x() - w * 0.2, baseY), QPointF(box.center().x() + w * 0.2, baseY));
  p.restore();
}

} // namespace PickerSymbols

// --- Both rows -------------------------------------------------------------------------

PickerRow::PickerRow(WindowPickerModel& model, WindowPickerView::RowID row, QWidget* parent)
    : QWidget(parent), model_(model), row_(row) {
  // The height is 72: the 60-pixel thumbnail with 6 pixels above and below it, which
  // thumbnailBox() relies on.
  setFixedHeight(kHeight);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

bool PickerRow::isSelected() const { return model_.selectedRowID() == row_; }

void PickerRow::refresh() { update(); }

// Draws from back to front: selection, thumbnail or placeholder, the box's outline, then the three
// text lines. Everything is read afresh, so update() is enough to show a change in the model.
void PickerRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const QColor accent = pal.color(QPalette::Highlight);
  const QColor primary = pal.color(QPalette::WindowText);
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (isSelected()) {
    p.setPen(QPen(translucent(accent, 0.55), 1));
    p.setBrush(translucent(accent, 0.18));
    p.drawRoundedRect(bounds, 8, 8);
  }

  // Thumbnail box.
  const QRectF box = thumbnailBox();
  QPainterPath clip;
  clip.addRoundedRect(box, 6, 6);
  const QImage image = imageOf(model_.thumbnail(row_));
  if (!image.isNull()) {
    p.save();
    p.setClipPath(clip);
    // Aspect fill: the overflow is clipped.
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                  drawn.height());
    if (flipsThumbnail()) {
      // Mirrors about the box's middle line, so y becomes 72 - y: the box's top at 6 lands on its
      // bottom at 66. The restore below undoes this and the clip before the outline and text are
      // drawn.
      p.translate(0, box.center().y() * 2);
      p.scale(1, -1);
    }
    p.drawImage(target, image);
    p.restore();
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(translucent(pal.color(QPalette::PlaceholderText), 0.1));
    p.drawPath(clip);
    drawPlaceholderSymbol(p, box);
  }
  p.setPen(QPen(translucent(primary, 0.08), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(clip);

  // Text column: header, title and size line, 3 apart, centred on the row.
  const Texts t = texts();
  const QFont headerFont = rowFont(*this, 12 * 0.75, QFont::Medium);
  const QFont titleFont = rowFont(*this, 13 * 0.75);
  const QFont sizeFont = rowFont(*this, 11 * 0.75, QFont::Normal, true);
  const QFontMetricsF hm(headerFont), tm(titleFont), sm(sizeFont);
  // At least 16, so the header icon fits even with a small font.
  const qreal headerHeight = std::max<qreal>(16, hm.height());
  const qreal total = headerHeight + 3 + tm.height() + 3 + sm.height();
  const qreal x = box.right() + 12;
  // Text starts at x = 116. A 440-pixel row leaves 440 - 116 - 16 = 308 for the title and 22 less,
  // 286, for the header after its icon and gap. The lower bound of 0 covers rows too narrow for
  // text.
  const qreal width = std::max<qreal>(0, this->width() - x - 8 - 8);
  qreal y = (height() - total) / 2;
  const QColor secondary = translucent(primary, 0.6);
  const QColor tertiary = translucent(primary, 0.4);

  drawHeaderIcon(p, QRectF(x, y + (headerHeight - 16) / 2, 16, 16));
  p.setFont(headerFont);
  p.setPen(secondary);
  const qreal headerX = x + 16 + 6;
  p.drawText(QRectF(headerX, y, std::max<qreal>(0, width - 22), headerHeight), Qt::AlignVCenter | Qt::TextSingleLine,
             hm.elidedText(t.header, Qt::ElideRight, std::max<qreal>(0, width - 22)));
  y += headerHeight + 3;
  p.setFont(titleFont);
  p.setPen(primary);
  p.drawText(QRectF(x, y, width, tm.height()), Qt::AlignVCenter | Qt::TextSingleLine,
             tm.elidedText(t.title, Qt::ElideRight, width));
  y += tm.height() + 3;
  p.setFont(sizeFont);
  p.setPen(tertiary);
  p.drawText(QRectF(x, y, width, sm.height()), Qt::AlignVCenter | Qt::TextSingleLine,
             sm.elidedText(t.size, Qt::ElideRight, width));
}

// Acts on the press, not the release. Qt sends a press before a double click, so the model gets
// clickRow() and then doubleClickRow() for the same row.
void PickerRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    model_.clickRow(row_);
  }
}

void PickerRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    model_.doubleClickRow(row_);
  }
}

// Moving on to the flip button does not count as leaving, since the button is a child of the row.
// Hover therefore holds while the pointer is on the button.
void PickerRow::enterEvent(QEnterEvent*) { model_.pointerEntered(row_); }

void PickerRow::leaveEvent(QEvent*) { model_.pointerLeft(row_); }

// --- Display row -------------------------------------------------------------------------

DisplayRowView::DisplayRowView(WindowPickerModel& model, const WindowPickerView::DisplayEntry& entry, QWidget* parent)
    : PickerRow(model, WindowPickerView::RowID::display(entry.id()), parent), entry_(entry) {
  // entry_ is a copy, so the row does not depend on the model's list staying unchanged. The same
  // holds for window rows.
  setObjectName(QStringLiteral("displayRow"));
  setToolTip(plainTooltip(WindowPickerModel::displayTooltip(entry_)));
  setAccessibleName(qs(WindowPickerModel::displayTitle(entry_)));
}

PickerRow::Texts DisplayRowView::texts() const {
  return {QStringLiteral("Whole screen"), qs(WindowPickerModel::displayTitle(entry_)),
          qs(displaySizeText(entry_.display))};
}

void DisplayRowView::drawHeaderIcon(QPainter& p, const QRectF& box) const {
  PickerSymbols::drawDisplay(p, box, translucent(palette().color(QPalette::WindowText), 0.6));
}

void DisplayRowView::drawPlaceholderSymbol(QPainter& p, const QRectF& box) const {
  const QRectF symbol(box.center().x() - 9, box.center().y() - 9, 18, 18);
  PickerSymbols::drawDisplay(p, symbol, translucent(palette().color(QPalette::WindowText), 0.4));
}

// --- Window row --------------------------------------------------------------------------

WindowRowView::WindowRowView(WindowPickerModel& model, const WindowPickerView::WindowEntry& entry, QWidget* parent)
    : PickerRow(model, WindowPickerView::RowID::window(entry.id()), parent), entry_(entry) {
  setObjectName(QStringLiteral("windowRow"));
  setToolTip(plainTooltip(WindowPickerModel::windowTooltip(entry_)));
  setAccessibleName(qs(entry_.displayLabel));

  flip_ = new QToolButton(this);
  flip_->setObjectName(QStringLiteral("flipButton"));
  flip_->setAutoRaise(true);
  flip_->setText(QStringLiteral("\u2195"));
  flip_->setToolTip(plainTooltip(WindowPickerModel::flipTooltip(entry_.window)));
  flip_->setAccessibleName(qs(WindowPickerModel::flipAccessibilityLabel(entry_.window)));
  // Decided once here; refresh() does not look at it again.
  flip_->setEnabled(WindowPickerModel::canFlip(entry_.window));
  flip_->setStyleSheet(QStringLiteral(
      "QToolButton { font-size: 9pt; font-weight: 600; padding: 1px 5px; border-radius: 8px;"
      " background: rgba(255, 255, 255, 0.55); border: 1px solid rgba(255, 255, 255, 0.18); }"));
  // The button is in no layout, so it must be given its size by hand, after the style sheet that
  // determines it and before placeFlip(), which uses its width.
  flip_->adjustSize();
  auto* effect = new QGraphicsOpacityEffect(flip_);
  // Fully transparent to begin with, matching flipShown_ being false.
  effect->setOpacity(0);
  flip_->setGraphicsEffect(effect);
  fade_ = new QPropertyAnimation(effect, "opacity", this);
  fade_->setDuration(kFlipFadeMs);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  // An invisible button at zero opacity would still catch clicks. This lets them through to the
  // row, so pressing there selects it.
  flip_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  connect(flip_, &QToolButton::clicked, this, [this] { model_.toggleFlip(entry_); });
  placeFlip();
  // Needs the button and the animation to exist. It also starts the fade at once if the model
  // already has the pointer over this row.
  refresh();
}

bool WindowRowView::isFlipVisible() const { return flipShown_; }

void WindowRowView::refresh() {
  // Over the thumbnail only, and only while the pointer is over the row.
  const bool show = model_.hoveredRowID() == row_ && model_.thumbnail(row_) != nullptr;
  // Visibility depends on the thumbnail alone, not on hover; hiding the button when the pointer
  // leaves would cut off the fade-out.
  flip_->setVisible(model_.thumbnail(row_) != nullptr);
  // Acts on a change only, so repeated refreshes do not restart the fade.
  if (show != flipShown_) {
    flipShown_ = show;
    auto* effect = static_cast<QGraphicsOpacityEffect*>(flip_->graphicsEffect());
    fade_->stop();
    // Starting from the current opacity avoids a jump when the direction turns midway: leaving at
    // 0.4 fades from 0.4 to 0.
    fade_->setStartValue(effect->opacity());
    fade_->setEndValue(show ? 1.0 : 0.0);
    fade_->start();
    // Clicks follow the target state, not the opacity: the button takes them as soon as the
    // fade-in starts and stops as soon as the fade-out does.
    flip_->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
  }
  update();
}

PickerRow::Texts WindowRowView::texts() const {
  return {qs(WindowPickerModel::applicationName(entry_.window)), qs(entry_.displayLabel),
          qs(lanternfly::WindowRow::sizeText(entry_.window))};
}

void WindowRowView::drawHeaderIcon(QPainter& p, const QRectF& box) const {
  // The window's own icon, else the application's from the icon theme by
  // its WM_CLASS name, else a window symbol.
  if (const QImage own = imageOf(model_.icon(entry_.id())); !own.isNull()) {
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales the icon to fill the box whatever its own proportions, hence the smooth transform.
    p.drawImage(box, own);
    p.restore();
    return;
  }
  const std::string bundle = lanternfly::WindowRow::flipBundleID(entry_.window);
  if (!bundle.empty()) {
    // Looked up in lower case. A name the theme lacks gives a null icon, and the drawn symbol
    // below is used instead.
    const QIcon icon = QIcon::fromTheme(qs(bundle).toLower());
    if (!icon.isNull()) {
      icon.paint(&p, box.toRect());
      return;
    }
  }
  PickerSymbols::drawWindow(p, box, translucent(palette().color(QPalette::WindowText), 0.6));
}

void WindowRowView::drawPlaceholderSymbol(QPainter& p, const QRectF& box) const {
  const QRectF symbol(box.center().x() - 8, box.center().y() - 8, 16, 16);
  PickerSymbols::drawWindow(p, symbol, translucent(palette().color(QPalette::WindowText), 0.4));
}

// Asked at paint time, so a toggled flip needs no more than a repaint.
bool WindowRowView::flipsThumbnail() const { return model_.isFlipped(entry_); }

void WindowRowView::resizeEvent(QResizeEvent* event) {
  PickerRow::resizeEvent(event);
  placeFlip();
}

void WindowRowView::placeFlip() {
  const QRect box = thumbnailBox();
  // QRect::right() is the last pixel inside, 103 here, so 1 is added to get the edge. The button
  // ends 4 pixels inside it, at 100: one 24 wide goes to x = 76, y = 10.
  flip_->move(box.right() + 1 - 4 - flip_->width(), box.top() + 4);
}

} // namespace lanternfly
