#include "Lanternfly/MainWindow/Qt/SlideFilmstripWidget.h"

#include <QGraphicsEffect>
#include <QPixmap>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Lanternfly/MainWindow/Model/FilmstripModel.h"
#include "Lanternfly/MainWindow/Qt/AnimatedValue.h"
#include "Lanternfly/Slides/SlideDeck.h"

namespace lanternfly::mainwindow {

namespace {

constexpr double hoverScale = 1.015;
constexpr double restingOpacity = 0.55;
constexpr double currentScale = 1.05;
constexpr double cornerRadius = 5;
// The highlight's spring: response 0.35 s, damping fraction 0.78.
const ViewMotion highlightMotion = ViewMotion::spring(0.35, 0.78);

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(std::clamp(alpha, 0.0, 1.0))); }

double mixed(double from, double to, double t) { return from + (to - from) * t; }

// A glass sheen: white at `topAlpha` along the top edge fading out at
// `endFraction` of the height, added onto what lies below it (brightening,
// never greying).
void gloss(QPainter& p, const QPainterPath& shape, const QRectF& box, double topAlpha, double endFraction) {
  QLinearGradient sheen(box.topLeft(), QPointF(box.left(), box.top() + box.height() * endFraction));
  sheen.setColorAt(0, white(topAlpha));
  sheen.setColorAt(1, white(0));
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.fillPath(shape, sheen);
  p.restore();
}

// A stroke inside the shape's edge, `top` alpha at the top fading to
// `bottom` at the bottom.
void edge(QPainter& p, const QRectF& box, double radius, double top, double bottom) {
  const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient border(inner.topLeft(), inner.bottomLeft());
  border.setColorAt(0, white(top));
  border.setColorAt(1, white(bottom));
  p.setPen(QPen(QBrush(border), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(inner, std::max(radius - 0.5, 0.0), std::max(radius - 0.5, 0.0));
}

// A soft white glow around a rounded rectangle, like a shadow of `radius`
// without offset, `alpha` at the edge falling off as a blurred edge's does;
// `inner` a second, tighter one laid over it. Made pixel by pixel from each
// pixel's distance to the rectangle (its offsets are rounded rectangles
// too) into one picture drawn at once: as rings of antialiased strokes it
// took dozens of path fills a cell, at every step of the highlight's spring.
struct Glow {
  double radius = 0;
  double alpha = 0;
  bool shows() const { return radius > 0.05 && alpha > 0.001; }
  double reach() const { return std::ceil(2 * radius); }
  double at(double distance) const {
    if (!shows() || distance >= reach()) {
      return 0;
    }
    const double sigma = radius / 2;
    return alpha * 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0)));
  }
};

void glow(QPainter& p, const QRectF& box, Glow outer, Glow inner, qreal ratio) {
  const double margin = std::max(outer.shows() ? outer.reach() : 0.0, inner.shows() ? inner.reach() : 0.0);
  if (margin <= 0) {
    return;
  }
  const QRectF area = box.adjusted(-margin, -margin, margin, margin);
  QImage picture((area.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull()) {
    return;
  }
  picture.setDevicePixelRatio(ratio);
  // The glows' alpha over distance, a sixteenth of a pixel a step (a
  // picture's pixels take it by their distance, the nearest step).
  constexpr double steps = 16;
  std::vector<uint8_t> levels(static_cast<size_t>(margin * steps) + 1);
  for (size_t i = 0; i < levels.size(); ++i) {
    const double distance = static_cast<double>(i) / steps;
    const double under = outer.at(distance), over = inner.at(distance);
    levels[i] = static_cast<uint8_t>(std::lround(std::clamp(over + under * (1 - over), 0.0, 1.0) * 255));
  }
  // Distance outside the rectangle (corners of cornerRadius), in the
  // picture's logical pixels from its centre.
  const double halfWidth = box.width() / 2 - cornerRadius, halfHeight = box.height() / 2 - cornerRadius;
  const double centreX = area.width() / 2, centreY = area.height() / 2;
  for (int y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    const double qy = std::abs((y + 0.5) / ratio - centreY) - halfHeight;
    for (int x = 0; x < picture.width(); ++x) {
      const double qx = std::abs((x + 0.5) / ratio - centreX) - halfWidth;
      const double outX = std::max(qx, 0.0), outY = std::max(qy, 0.0);
      const double distance = std::sqrt(outX * outX + outY * outY) + std::min(std::max(qx, qy), 0.0) - cornerRadius;
      const int level = distance > 0 ? levels[std::min(static_cast<size_t>(std::lround(distance * steps)),
                                                       levels.size() - 1)]
                                     : 0;
      row[x] = qRgba(level, level, level, level); // premultiplied white
    }
  }
  p.drawImage(area, picture);
}

} // namespace

// The strip's hover: the whole strip, badge included, scaled about its
// bottom centre and drawn at the hover's opacity.
//
// The strip lies over the live preview, so Qt draws it again under every
// preview frame, and for a widget Qt renders an effect's source into a new
// picture at each draw. The picture is kept here instead and rendered again
// only when the strip or a widget inside it asked for a repaint. Qt says so
// by dropping its own copy of the picture from the pixmap cache (it does
// that for a widget source too, though it never looks the copy up): the
// kept picture is then no longer shared. A hover step repaints through the
// effect, which leaves Qt's copy alone, and is drawn from the kept picture.
class FilmstripHoverEffect final : public QGraphicsEffect {
public:
  explicit FilmstripHoverEffect(QObject* parent) : QGraphicsEffect(parent) {}

  void setHover(double hover) {
    if (hover != hover_) {
      hover_ = hover;
      update();
    }
  }

  QRectF boundingRectFor(const QRectF& rect) const override {
    // Room for the largest scale, so the area never changes while it moves.
    return scaledAboutBottomCentre(rect, hoverScale);
  }

protected:
  void draw(QPainter* painter) override {
    const double opacity = mixed(restingOpacity, 1.0, std::clamp(hover_, 0.0, 1.0));
    const double scale = mixed(1.0, hoverScale, hover_);
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    if (pixmap_.isNull() || pixmap_.isDetached() || source != pixmapSource_ || ratio != pixmapRatio_) {
      pixmap_ = sourcePixmap(Qt::LogicalCoordinates, &offset_, QGraphicsEffect::PadToEffectiveBoundingRect);
      pixmapSource_ = source;
      pixmapRatio_ = ratio;
    }
    if (pixmap_.isNull()) {
      return;
    }
    const QPointF anchor(source.center().x(), source.bottom());
    painter->save();
    painter->setOpacity(painter->opacity() * opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(anchor);
    painter->scale(scale, scale);
    painter->translate(-anchor);
    painter->drawPixmap(offset_, pixmap_);
    painter->restore();
  }

  void sourceChanged(ChangeFlags) override { pixmap_ = QPixmap(); }

private:
  static QRectF scaledAboutBottomCentre(const QRectF& rect, double scale) {
    const QPointF anchor(rect.center().x(), rect.bottom());
    return QTransform().translate(anchor.x(), anchor.y()).scale(scale, scale).translate(-anchor.x(), -anchor.y())
        .mapRect(rect);
  }

  double hover_ = 0;
  // The source as last rendered, where it goes, and what it was rendered for.
  QPixmap pixmap_;
  QPoint offset_;
  QRectF pixmapSource_;
  qreal pixmapRatio_ = 0;
};

namespace {

// The row of cells inside the scroller: it draws every cell (glow, tile,
// thumbnail, border, gloss; enlarged and opaque as far as the cell is
// current), clipped to the strip's capsule.
class FilmstripRow final : public QWidget {
public:
  FilmstripRow(QWidget* strip) : strip_(strip) {}

protected:
  // The strip lies over the live preview, so it is painted again under
  // every preview frame; its cells (glows, gradients, clipped thumbnails) are
  // drawn once per look and kept as a picture, which each paint lays down.
  void paintEvent(QPaintEvent*) override {
    const QRectF stripBox(mapFrom(strip_, QPoint(0, 0)), QSizeF(strip_->size()));
    Look look{size(), devicePixelRatioF(), stripBox, {}};
    for (QObject* child : children()) {
      if (auto* cell = qobject_cast<FilmstripCell*>(child)) {
        look.cells.push_back({cell->geometry(), cell->currentBlend(), cell->image().cacheKey()});
      }
    }
    if (drawn_.isNull() || look != drawnLook_) {
      drawn_ = QImage((QSizeF(size()) * look.pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
      drawn_.setDevicePixelRatio(look.pixelRatio);
      drawn_.fill(Qt::transparent);
      QPainter p(&drawn_);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      QPainterPath capsule;
      capsule.addRoundedRect(stripBox, stripBox.height() / 2, stripBox.height() / 2);
      p.setClipPath(capsule);
      for (QObject* child : children()) {
        if (auto* cell = qobject_cast<FilmstripCell*>(child)) {
          drawCell(p, *cell);
        }
      }
      drawnLook_ = std::move(look);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), drawn_);
  }

private:
  // Everything the cells' picture depends on.
  struct CellLook {
    QRect geometry;
    double blend = 0;
    qint64 image = 0;
    bool operator==(const CellLook&) const = default;
  };
  struct Look {
    QSize size;
    qreal pixelRatio = 1;
    QRectF stripBox;
    std::vector<CellLook> cells;
    bool operator==(const Look&) const = default;
  };

  static void drawCell(QPainter& p, const FilmstripCell& cell) {
    const double current = cell.currentBlend();
    const double c = std::clamp(current, 0.0, 1.0);
    const QRectF tile(cell.geometry());
    p.save();
    p.translate(tile.center());
    const double scale = mixed(1.0, currentScale, current);
    p.scale(scale, scale);
    p.translate(-tile.center());
    p.setOpacity(mixed(restingOpacity, 1.0, c));

    glow(p, tile, {10 * c, 0.32 * c}, {3 * c, 0.18 * c}, p.device() ? p.device()->devicePixelRatio() : 1.0);

    QPainterPath shape;
    shape.addRoundedRect(tile, cornerRadius, cornerRadius);
    p.fillPath(shape, white(0.05));
    const QImage& image = cell.image();
    if (!image.isNull()) {
      // Fill the tile, keeping the aspect: crop what overflows.
      p.save();
      p.setClipPath(shape, Qt::IntersectClip);
      const QSizeF scaled = QSizeF(image.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
      p.drawImage(QRectF(tile.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
      p.restore();
    }
    edge(p, tile, cornerRadius, mixed(0.14, 0.55, c), mixed(0.04, 0.14, c));
    gloss(p, shape, tile, 0.22 * mixed(0.35, 1.0, c), 0.4);
    p.restore();
  }

  QWidget* const strip_;
  QImage drawn_;
  Look drawnLook_;
};

// The "3 / 12" badge: a faint capsule with a top-lit edge and a sheen.
class CounterBadge final : public QLabel {
public:
  explicit CounterBadge(QWidget* parent) : QLabel(parent) {}

protected:
  void paintEvent(QPaintEvent* event) override {
    const QRectF box(rect());
    const double radius = box.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    {
      // The fill goes under the label's text, the edge and sheen over it.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillPath(capsule, white(0.08));
    }
    QLabel::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    edge(p, box, radius, 0.22, 0.04);
    gloss(p, capsule, box, 0.14, 0.55);
  }
};

} // namespace

FilmstripCell::FilmstripCell(int index, std::function<void()> repaint, QWidget* parent)
    : QAbstractButton(parent), index_(index), repaint_(std::move(repaint)) {
  setFixedSize(FilmstripLayout::cellWidth, FilmstripLayout::cellHeight);
  setToolTip(QString::fromStdString(filmstripCellHelp(index)));
  setAccessibleName(toolTip());
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard with the main view, whose shortcuts would
  // otherwise move focus between buttons or press this one.
  setFocusPolicy(Qt::TabFocus);
  highlight_ = new AnimatedValue(this, [this] {
    if (repaint_) {
      repaint_();
    }
  }, 0);
}

QSize FilmstripCell::sizeHint() const { return {FilmstripLayout::cellWidth, FilmstripLayout::cellHeight}; }

void FilmstripCell::setCurrent(bool current, bool animated) {
  if (current == current_) {
    return;
  }
  current_ = current;
  if (animated) {
    highlight_->animateTo(current ? 1 : 0, highlightMotion);
  } else {
    highlight_->jumpTo(current ? 1 : 0);
    if (repaint_) {
      repaint_();
    }
  }
}

double FilmstripCell::currentBlend() const { return highlight_->value(); }

void FilmstripCell::setThumbnail(platform::ImageRef image) {
  if (image == thumbnail_) {
    return;
  }
  thumbnail_ = std::move(image);
  image_ = QImage();
  if (thumbnail_ && thumbnail_->width > 0 && thumbnail_->height > 0) {
    image_ = QImage(thumbnail_->bgra.data(), thumbnail_->width, thumbnail_->height,
                    static_cast<qsizetype>(thumbnail_->stride),
                    thumbnail_->premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32)
                 .copy();
  }
  if (repaint_) {
    repaint_();
  }
}

// The row behind draws the cell.
void FilmstripCell::paintEvent(QPaintEvent*) {}

SlideFilmstripWidget::SlideFilmstripWidget(std::function<void(int)> select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
  setObjectName(QStringLiteral("slideFilmstrip"));
  setAttribute(Qt::WA_Hover);
  // The scroller takes the strip's insets on the left, top and bottom, and
  // the row inside leaves them free again: the current cell's glow then
  // spreads into them instead of ending at the scroller's edge. The row's
  // own insets (2 across, 4 down) stay as they were.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, FilmstripLayout::insetX, 0);
  row->setSpacing(0); // the scroller's right overhang is the 10 before the badge

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  // Arrow keys page the slides; the scroller never holds the keyboard.
  scroller_->setFocusPolicy(Qt::NoFocus);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setFixedHeight(FilmstripLayout::scrollerHeight + 2 * FilmstripLayout::insetY);
  scroller_->setMaximumWidth(FilmstripLayout::scrollerMaxWidth + 2 * FilmstripLayout::insetX);
  scroller_->setWidgetResizable(false);
  scroller_->setStyleSheet(QStringLiteral("background: transparent;"));
  content_ = new FilmstripRow(this);
  cellRow_ = new QHBoxLayout(content_);
  cellRow_->setContentsMargins(2 + FilmstripLayout::insetX, 4 + FilmstripLayout::insetY, 2 + FilmstripLayout::insetX,
                               4 + FilmstripLayout::insetY);
  cellRow_->setSpacing(FilmstripLayout::cellSpacing);
  scroller_->setWidget(content_);
  row->addWidget(scroller_, 0, Qt::AlignVCenter);

  counter_ = new CounterBadge(this);
  counter_->setObjectName(QStringLiteral("filmstripCounter"));
  counter_->setTextFormat(Qt::PlainText);
  QFont font = counter_->font();
  font.setPixelSize(11);
  font.setWeight(QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
  font.setStyleHint(QFont::Monospace); // digits of equal width
  counter_->setFont(font);
  counter_->setStyleSheet(
      QStringLiteral("#filmstripCounter { color: rgba(255, 255, 255, 0.88); background: transparent;"
                     " border: none; padding: 4px 9px; }"));
  row->addWidget(counter_, 0, Qt::AlignVCenter);

  // Cells outside the viewport's old edge show while they scroll past.
  connect(scroller_->horizontalScrollBar(), &QScrollBar::valueChanged, content_, [this] { content_->update(); });

  hoverEffect_ = new FilmstripHoverEffect(this);
  setGraphicsEffect(hoverEffect_);
  hover_ = new AnimatedValue(this, [this] { hoverEffect_->setHover(hover_->value()); }, 0);
  scroll_ = new QPropertyAnimation(scroller_->horizontalScrollBar(), "value", this);
  scroll_->setDuration(250);
  scroll_->setEasingCurve(QEasingCurve::InOutQuad);
}

SlideFilmstripWidget::~SlideFilmstripWidget() { deckSubscription_.cancel(); }

void SlideFilmstripWidget::follow(SlideDeck& deck) {
  auto show = [this, &deck] {
    const int count = deck.source() ? deck.source()->slideCount() : 0;
    setDeckState(count, deck.currentIndex(), deck.thumbnails());
    setVisible(filmstripIsShown(count));
  };
  select_ = [&deck](int index) { deck.goToSlide(index, SlideAdvanceTrigger::filmstrip); };
  show();
  deckSubscription_ = deck.observe([show](platform::ObservationPhase phase, std::string_view field) {
    if (phase == platform::ObservationPhase::DidChange &&
        (field == "source" || field == "currentIndex" || field == "thumbnails")) {
      show();
    }
  });
}

void SlideFilmstripWidget::setDeckState(int slideCount, int currentIndex,
                                        const std::map<int, platform::ImageRef>& thumbnails) {
  slideCount = std::max(slideCount, 0);
  while (static_cast<int>(cells_.size()) > slideCount) {
    delete cells_.back();
    cells_.pop_back();
  }
  while (static_cast<int>(cells_.size()) < slideCount) {
    auto* cell = new FilmstripCell(static_cast<int>(cells_.size()), [this] { content_->update(); }, content_);
    connect(cell, &QAbstractButton::clicked, this, [this, cell] {
      // The current slide's cell changes nothing.
      if (cell->index() != currentIndex_ && select_) {
        select_(cell->index());
      }
    });
    cellRow_->addWidget(cell);
    cells_.push_back(cell);
  }
  content_->adjustSize();
  const bool indexChanged = currentIndex != currentIndex_ && currentIndex_ >= 0;
  const bool countChanged = slideCount != slideCount_;
  for (FilmstripCell* cell : cells_) {
    const auto it = thumbnails.find(cell->index());
    cell->setThumbnail(it == thumbnails.end() ? nullptr : it->second);
    // A slide change springs the highlight over; a new deck shows it at once.
    cell->setCurrent(cell->index() == currentIndex, indexChanged && !countChanged && isVisible());
  }
  slideCount_ = slideCount;
  currentIndex_ = currentIndex;
  counter_->setText(QString::fromStdString(filmstripCounterText(currentIndex, slideCount)));
  const int rowWidth =
      std::min(FilmstripLayout::scrollerMaxWidth, content_->sizeHint().width() - 2 * FilmstripLayout::insetX);
  scroller_->setFixedWidth(rowWidth + 2 * FilmstripLayout::insetX);
  if (indexChanged && !countChanged) {
    scrollToCurrent(true);
  } else {
    scrollToCurrent(false);
  }
}

QString SlideFilmstripWidget::counterText() const { return counter_->text(); }

int SlideFilmstripWidget::scrollOffset() const { return scroller_->horizontalScrollBar()->value(); }

void SlideFilmstripWidget::scrollToCurrent(bool animated) {
  QScrollBar* bar = scroller_->horizontalScrollBar();
  bar->setRange(0, std::max(0, content_->width() - scroller_->viewport()->width()));
  // The viewport is wider than the visible row by the insets it overhangs,
  // and so is the content: the offset is the row's.
  const int target = filmstripCentredOffset(currentIndex_, slideCount_,
                                            scroller_->viewport()->width() - 2 * FilmstripLayout::insetX);
  scroll_->stop();
  if (!animated) {
    bar->setValue(target);
    return;
  }
  scroll_->setStartValue(bar->value());
  scroll_->setEndValue(target);
  scroll_->start();
}

void SlideFilmstripWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  scrollToCurrent(false);
}

void SlideFilmstripWidget::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QWidget::enterEvent(event);
}

void SlideFilmstripWidget::leaveEvent(QEvent* event) {
  setHovered(false);
  QWidget::leaveEvent(event);
}

void SlideFilmstripWidget::setHovered(bool hovered) {
  hover_->animateTo(hovered ? 1 : 0, ViewMotion::easeOut(hovered ? 0.2 : 0.1));
}

double SlideFilmstripWidget::hoverBlend() const { return hover_->value(); }

void SlideFilmstripWidget::paintEvent(QPaintEvent*) {
  // Painted again under every preview frame, like the cells: the material
  // is drawn once per size and laid down from then on.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (capsule_.size() != pixels || capsule_.devicePixelRatio() != ratio) {
    capsule_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    capsule_.setDevicePixelRatio(ratio);
    capsule_.fill(Qt::transparent);
    QPainter p(&capsule_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = r.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(r, radius, radius);
    // The translucent material stands as a dark fill, then black at 22 %.
    p.fillPath(capsule, QColor(30, 30, 32, 200));
    p.fillPath(capsule, QColor(0, 0, 0, 56));
    edge(p, r, radius, 0.26, 0.04);
    gloss(p, capsule, r, 0.18, 0.5);
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), capsule_);
}

} // namespace lanternfly::mainwindow
