#pragma once
// The control strip's small square icon button: a themed symbol drawn in one
// colour on a 28 x 28 rounded square, without system chrome. The alert state
// recolours it; a change of isAlert cross-fades over 0.15 s (ease-in-out).
// An indicator-style button rests clear and tinted; the plain style rests on
// translucent black with a shadow and a faint top highlight. While the
// pointer is over it or it is pressed a faint white veil shows; with
// keyboard focus (when its owner allows focus) a ring in the highlight
// colour.
//
// GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include "Lanternfly/Preview/Model/StateIconButtonLook.h"

namespace lanternfly::preview {

class StateIconButton : public QAbstractButton {
public:
  // `icon` names a symbol of the desktop icon theme.
  StateIconButton(const QString& icon, bool isAlert, const QColor& alertColor, bool indicatorStyle = false,
                  const QColor& restingTint = Qt::white, QWidget* parent = nullptr);

  // A change cross-fades unless `animated` is false.
  void setAlert(bool isAlert, bool animated = true);
  bool isAlert() const { return isAlert_; }
  // The theme symbol's name; an icon set with setIcon() is drawn instead.
  void setIconName(const QString& icon);
  void setAlertColor(const QColor& colour);
  void setIndicatorStyle(bool indicatorStyle);
  bool indicatorStyle() const { return indicatorStyle_; }
  void setRestingTint(const QColor& colour);
  // The whole button drawn at this opacity (a dimmed, disabled button).
  void setContentOpacity(double opacity);
  double contentOpacity() const { return contentOpacity_; }
  // 0 resting ... 1 alert, as drawn now.
  double alertBlend() const { return blend_; }

  QSize sizeHint() const override { return {StateIconButtonLook::side, StateIconButtonLook::side}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  StateIconButtonLook look(bool alert) const;
  QPixmap symbol(const QColor& colour) const;

  QString iconName_;
  bool isAlert_;
  QColor alertColor_;
  bool indicatorStyle_;
  QColor restingTint_;
  double contentOpacity_ = 1;
  double blend_;
  QVariantAnimation fade_;
};

} // namespace lanternfly::preview
