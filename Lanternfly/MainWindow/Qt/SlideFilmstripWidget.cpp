#include "Lanternfly/MainWindow/Qt/SlideFilmstripWidget.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include "Lanternfly/MainWindow/Model/FilmstripModel.h"
#include "Lanternfly/Slides/SlideDeck.h"

namespace lanternfly::mainwindow {

FilmstripCell::FilmstripCell(int index, QWidget* parent) : QAbstractButton(parent), index_(index) {
  setFixedSize(FilmstripLayout::cellWidth, FilmstripLayout::cellHeight);
  setToolTip(QString::fromStdString(filmstripCellHelp(index)));
  setAccessibleName(toolTip());
  setCursor(Qt::PointingHandCursor);
}

QSize FilmstripCell::sizeHint() const { return {FilmstripLayout::cellWidth, FilmstripLayout::cellHeight}; }

void FilmstripCell::setCurrent(bool current) {
  if (current != current_) {
    current_ = current;
    update();
  }
}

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
  update();
}

void FilmstripCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(current_ ? 1.0 : 0.55);
  const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(tile, 5, 5);
  p.fillPath(shape, QColor(255, 255, 255, 13));
  p.save();
  p.setClipPath(shape);
  if (!image_.isNull()) {
    // Fill the tile, keeping the aspect: crop what overflows.
    const QSizeF scaled = QSizeF(image_.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(tile.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image_);
  }
  QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.top() + tile.height() * 0.4));
  gloss.setColorAt(0, QColor(255, 255, 255, current_ ? 56 : 20));
  gloss.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(tile, gloss);
  p.restore();
  QLinearGradient border(tile.topLeft(), tile.bottomLeft());
  border.setColorAt(0, QColor(255, 255, 255, current_ ? 140 : 36));
  border.setColorAt(1, QColor(255, 255, 255, current_ ? 36 : 10));
  p.setPen(QPen(QBrush(border), 1));
  p.drawPath(shape);
}

SlideFilmstripWidget::SlideFilmstripWidget(std::function<void(int)> select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
  setObjectName(QStringLiteral("slideFilmstrip"));
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(10);

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setFixedHeight(FilmstripLayout::scrollerHeight);
  scroller_->setMaximumWidth(FilmstripLayout::scrollerMaxWidth);
  scroller_->setWidgetResizable(false);
  scroller_->setStyleSheet(QStringLiteral("background: transparent;"));
  content_ = new QWidget;
  cellRow_ = new QHBoxLayout(content_);
  cellRow_->setContentsMargins(2, 4, 2, 4);
  cellRow_->setSpacing(FilmstripLayout::cellSpacing);
  scroller_->setWidget(content_);
  row->addWidget(scroller_, 0, Qt::AlignVCenter);

  counter_ = new QLabel(this);
  counter_->setObjectName(QStringLiteral("filmstripCounter"));
  counter_->setTextFormat(Qt::PlainText);
  QFont font = counter_->font();
  font.setPixelSize(11);
  font.setWeight(QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
  font.setStyleHint(QFont::Monospace); // digits of equal width
  counter_->setFont(font);
  counter_->setStyleSheet(QStringLiteral(
      "#filmstripCounter { color: rgba(255, 255, 255, 0.88); background: rgba(255, 255, 255, 0.08);"
      " border: 1px solid rgba(255, 255, 255, 0.14); border-radius: 10px; padding: 4px 9px; }"));
  row->addWidget(counter_, 0, Qt::AlignVCenter);

  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0.55);
  setGraphicsEffect(opacity_);
  hoverFade_ = new QPropertyAnimation(opacity_, "opacity", this);
  hoverFade_->setEasingCurve(QEasingCurve::OutCubic);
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
    auto* cell = new FilmstripCell(static_cast<int>(cells_.size()), content_);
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
  for (FilmstripCell* cell : cells_) {
    const auto it = thumbnails.find(cell->index());
    cell->setThumbnail(it == thumbnails.end() ? nullptr : it->second);
    cell->setCurrent(cell->index() == currentIndex);
  }
  const bool indexChanged = currentIndex != currentIndex_ && currentIndex_ >= 0;
  const bool countChanged = slideCount != slideCount_;
  slideCount_ = slideCount;
  currentIndex_ = currentIndex;
  counter_->setText(QString::fromStdString(filmstripCounterText(currentIndex, slideCount)));
  const int scrollerWidth =
      std::min(FilmstripLayout::scrollerMaxWidth, content_->sizeHint().width());
  scroller_->setFixedWidth(scrollerWidth);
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
  const int target = filmstripCentredOffset(currentIndex_, slideCount_, scroller_->viewport()->width());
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
  hoverFade_->stop();
  hoverFade_->setDuration(hovered ? 200 : 100);
  hoverFade_->setStartValue(opacity_->opacity());
  hoverFade_->setEndValue(hovered ? 1.0 : 0.55);
  hoverFade_->start();
}

void SlideFilmstripWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = r.height() / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(r, radius, radius);
  // The translucent material stands as a dark fill, then black at 22 %.
  p.fillPath(capsule, QColor(30, 30, 32, 200));
  p.fillPath(capsule, QColor(0, 0, 0, 56));
  QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
  gloss.setColorAt(0, QColor(255, 255, 255, 46));
  gloss.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillPath(capsule, gloss);
  QLinearGradient border(r.topLeft(), r.bottomLeft());
  border.setColorAt(0, QColor(255, 255, 255, 66));
  border.setColorAt(1, QColor(255, 255, 255, 10));
  p.setPen(QPen(QBrush(border), 1));
  p.drawPath(capsule);
}

} // namespace lanternfly::mainwindow
