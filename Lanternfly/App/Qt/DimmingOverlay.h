#pragma once
// The veil laid over the whole window while the setup sheet is up: black
// at `level` of its full strength, painted as one translucent fill.
//
// Not a widget with an opacity effect: an effect draws the widget into a
// picture of the window's size and lays that picture over whatever is
// repainted beneath it, so the live preview under it paid a window-sized
// blend on every frame. A fill blends only the repainted area, with a
// constant colour.
//
// GUI thread only.

#include <QWidget>

namespace lanternfly {

class DimmingOverlay final : public QWidget {
public:
  // The veil's alpha at full strength (black at 0.22).
  static constexpr int fullAlpha = 56;

  explicit DimmingOverlay(QWidget* parent);

  qreal level() const { return level_; }
  void setLevel(qreal level);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  qreal level_ = 0;
};

} // namespace lanternfly
