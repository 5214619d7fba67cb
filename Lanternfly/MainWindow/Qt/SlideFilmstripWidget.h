#pragma once
// The slide filmstrip: a floating capsule with one thumbnail cell per slide
// of the live deck and a "3 / 12" counter. The current cell is highlighted
// and kept centred (without animation when the strip comes on screen,
// with a 0.25 s ease-in-out scroll after each slide change); clicking
// another cell asks the deck for that slide. It fades to full opacity while
// the pointer is over it.
//
// GUI thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/observation/Subscription.h"

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QScrollArea;

namespace lanternfly {
class SlideDeck;
}

namespace lanternfly::mainwindow {

class FilmstripCell final : public QAbstractButton {
  Q_OBJECT

public:
  FilmstripCell(int index, QWidget* parent = nullptr);
  int index() const { return index_; }
  void setCurrent(bool current);
  bool isCurrent() const { return current_; }
  void setThumbnail(platform::ImageRef image);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const int index_;
  bool current_ = false;
  platform::ImageRef thumbnail_;
  QImage image_;
};

class SlideFilmstripWidget final : public QWidget {
  Q_OBJECT

public:
  // `select` receives the index of a clicked cell other than the current one.
  explicit SlideFilmstripWidget(std::function<void(int index)> select, QWidget* parent = nullptr);
  ~SlideFilmstripWidget() override;

  // Shows `deck`'s slides from now on, only while it holds two or more, and
  // asks it for a clicked slide; the deck must outlive the strip.
  void follow(SlideDeck& deck);

  // What the deck shows now; cells are made and dropped to match the count.
  void setDeckState(int slideCount, int currentIndex, const std::map<int, platform::ImageRef>& thumbnails);

  QString counterText() const;
  const std::vector<FilmstripCell*>& cells() const { return cells_; }
  int scrollOffset() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void scrollToCurrent(bool animated);
  void setHovered(bool hovered);

  std::function<void(int)> select_;
  QScrollArea* scroller_ = nullptr;
  QWidget* content_ = nullptr;
  QHBoxLayout* cellRow_ = nullptr;
  QLabel* counter_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* hoverFade_ = nullptr;
  QPropertyAnimation* scroll_ = nullptr;
  std::vector<FilmstripCell*> cells_;
  int slideCount_ = 0;
  int currentIndex_ = -1;
  platform::Subscription deckSubscription_;
};

} // namespace lanternfly::mainwindow
