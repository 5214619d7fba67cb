#pragma once
// The picker's rows: a whole display (DisplayRowView) or one window
// (WindowRowView; the row's texts and flip rule are in WindowRow),
// each painted as the thumbnail box, a header line, the title and the size
// line, with the selection's fill and border. A window row carries the flip
// control over its thumbnail, faded in while the pointer is over the row.
// Rows hold nothing of their own: refresh() reads the picker model again.
// Titles and application names are drawn as plain text.
//
// GUI thread only.

#include <QPointer>
#include <QWidget>

#include "Lanternfly/Slides/WindowPickerModel.h"

class QPropertyAnimation;
class QToolButton;

namespace lanternfly {

class PickerRow : public QWidget {
public:
  static constexpr int kThumbnailWidth = 96;
  static constexpr int kThumbnailHeight = 60;
  static constexpr int kHeight = kThumbnailHeight + 12;

  PickerRow(WindowPickerModel& model, WindowPickerView::RowID row, QWidget* parent);
  WindowPickerView::RowID rowID() const { return row_; }
  bool isSelected() const;
  // Reads the model again (selection, hover, thumbnail, flip) and repaints.
  virtual void refresh();

  QSize sizeHint() const override { return {440, kHeight}; }

protected:
  struct Texts {
    QString header;
    QString title;
    QString size;
  };
  virtual Texts texts() const = 0;
  // Draws the header's leading icon into `box` (16 x 16).
  virtual void drawHeaderIcon(QPainter& painter, const QRectF& box) const = 0;
  virtual void drawPlaceholderSymbol(QPainter& painter, const QRectF& box) const = 0;
  virtual bool flipsThumbnail() const { return false; }

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

  QRect thumbnailBox() const { return {8, 6, kThumbnailWidth, kThumbnailHeight}; }

  WindowPickerModel& model_;
  const WindowPickerView::RowID row_;
};

class DisplayRowView final : public PickerRow {
public:
  DisplayRowView(WindowPickerModel& model, const WindowPickerView::DisplayEntry& entry, QWidget* parent);

protected:
  Texts texts() const override;
  void drawHeaderIcon(QPainter& painter, const QRectF& box) const override;
  void drawPlaceholderSymbol(QPainter& painter, const QRectF& box) const override;

private:
  const WindowPickerView::DisplayEntry entry_;
};

class WindowRowView final : public PickerRow {
public:
  static constexpr int kFlipFadeMs = 120;

  WindowRowView(WindowPickerModel& model, const WindowPickerView::WindowEntry& entry, QWidget* parent);
  void refresh() override;
  // The flip control; shown only over a thumbnail.
  QToolButton* flipButton() const { return flip_; }
  bool isFlipVisible() const;

protected:
  Texts texts() const override;
  void drawHeaderIcon(QPainter& painter, const QRectF& box) const override;
  void drawPlaceholderSymbol(QPainter& painter, const QRectF& box) const override;
  bool flipsThumbnail() const override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void placeFlip();

  const WindowPickerView::WindowEntry entry_;
  QToolButton* flip_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  bool flipShown_ = false;
};

// Small symbols of our own, for what the icon theme may lack.
namespace PickerSymbols {
void drawWindow(QPainter& painter, const QRectF& box, const QColor& colour);
void drawDisplay(QPainter& painter, const QRectF& box, const QColor& colour);
} // namespace PickerSymbols

} // namespace lanternfly
