#pragma once
// The row of nine ink swatches on a faint capsule. A click picks the colour
// through the model; the selection ring follows the stored choice, growing
// the picked swatch and fading its ring in over 0.12 s (ease-out) while the
// old one shrinks back.
//
// GUI thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "Lanternfly/MainWindow/Model/InkPaletteModel.h"

namespace lanternfly::mainwindow {

class AnimatedValue;

class InkSwatchButton final : public QAbstractButton {
  Q_OBJECT

public:
  InkSwatchButton(InkColor color, QWidget* parent = nullptr);
  InkColor color() const { return color_; }
  void setSelected(bool selected, bool animated = true);
  bool isSelected() const { return selected_; }
  // 0 unselected ... 1 selected, as drawn now.
  double selectionBlend() const;
  QSize sizeHint() const override { return {26, 26}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const InkColor color_;
  bool selected_ = false;
  AnimatedValue* selection_ = nullptr;
};

class InkPaletteWidget final : public QWidget {
  Q_OBJECT

public:
  using TargetsReader = std::function<InkTargets()>;

  // `model` must outlive the widget; `targets` is read at each pick, so
  // sessions made later are reached.
  InkPaletteWidget(InkPaletteModel& model, TargetsReader targets, QWidget* parent = nullptr);

  // Re-reads the stored choice.
  void refresh();
  const std::vector<InkSwatchButton*>& swatches() const { return swatches_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  InkPaletteModel& model_;
  const TargetsReader targets_;
  std::vector<InkSwatchButton*> swatches_;
  bool shown_ = false; // the first state is drawn as it stands
};

} // namespace lanternfly::mainwindow
