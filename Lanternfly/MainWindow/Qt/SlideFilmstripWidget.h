#pragma once
// The slide filmstrip: a floating capsule with one thumbnail cell per slide
// of the live deck and a "3 / 12" counter. The current cell is highlighted
// (brighter border and gloss, a soft white glow, 1.05 times larger, fully
// opaque; the highlight moves from cell to cell on a spring) and kept
// centred (without animation when the strip comes on screen, with a 0.25 s
// ease-in-out scroll after each slide change); clicking another cell asks
// the deck for that slide. While the pointer is over it the strip rises to
// full opacity and 1.015 times its size (0.2 s ease-out; 0.1 s back).
//
// The cells are click targets; the row behind them draws them, so the
// enlarged current tile and its glow are not cut at the cell's edges. The
// scroller reaches into the strip's insets for the same reason.
//
// GUI thread only.

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/observation/Subscription.h"

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QScrollArea;

namespace lanternfly {
class SlideDeck;
}

namespace lanternfly::mainwindow {

class AnimatedValue;
class FilmstripHoverEffect;

class FilmstripCell final : public QAbstractButton {
  Q_OBJECT

public:
  // `repaint` redraws whatever draws the cell (the row behind it).
  FilmstripCell(int index, std::function<void()> repaint, QWidget* parent = nullptr);
  int index() const { return index_; }
  // A change springs the highlight unless `animated` is false.
  void setCurrent(bool current, bool animated = true);
  bool isCurrent() const { return current_; }
  // 0 another cell ... 1 the current one, as drawn now (a spring may pass 1
  // a little).
  double currentBlend() const;
  void setThumbnail(platform::ImageRef image);
  const QImage& image() const { return image_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const int index_;
  const std::function<void()> repaint_;
  bool current_ = false;
  AnimatedValue* highlight_ = nullptr;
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
  // 0 resting ... 1 under the pointer, as drawn now.
  double hoverBlend() const;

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
  FilmstripHoverEffect* hoverEffect_ = nullptr;
  AnimatedValue* hover_ = nullptr;
  QPropertyAnimation* scroll_ = nullptr;
  std::vector<FilmstripCell*> cells_;
  int slideCount_ = 0;
  int currentIndex_ = -1;
  platform::Subscription deckSubscription_;
  QImage capsule_; // the strip's own material, drawn once per size
};

} // namespace lanternfly::mainwindow
