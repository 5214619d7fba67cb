#pragma once
// The control strip's small square icon button: a themed symbol drawn in one
// colour on a 28 x 28 rounded square, without system chrome. The alert state
// recolours it; a change of isAlert cross-fades over 0.15 s (ease-in-out).
// An indicator-style button rests clear and tinted; the plain style rests on
// translucent black with a shadow and a faint top highlight.
//
// GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include "Lanternfly/Preview/Model/StateIconButtonLook.h"

namespace lanternfly::preview {

class StateIconButton final : public QAbstractButton {
public:
  // `icon` names a symbol of the desktop icon theme.
  StateIconButton(const QString& icon, bool isAlert, const QColor& alertColor, bool indicatorStyle = false,
                  const QColor& restingTint = Qt::white, QWidget* parent = nullptr);

  void setAlert(bool isAlert);
  bool isAlert() const { return isAlert_; }
  void setIconName(const QString& icon);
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
  double blend_;
  QVariantAnimation fade_;
};

} // namespace lanternfly::preview
