/*
 * Shows the buttons that controlStripButtons() decides on for the state just read, and hands a
 * clicked button's current spec to perform(). The eleven buttons are made once; refresh() matches
 * specs to them by number, then updates, shows or hides them. Number 8 is special: it fades
 * through an opacity effect, and the fade's finished handler hides it at the end.
 */
#include "Lanternfly/MainWindow/Qt/ControlStripWidget.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

namespace lanternfly::mainwindow {

StripIconButton::StripIconButton(QWidget* parent)
    : preview::StateIconButton(QString(), false, Qt::white, false, Qt::white, parent) {
  setFocusPolicy(Qt::TabFocus);
}

void StripIconButton::setSpec(const StripButton& spec) {
  // The first call must set the symbol even if it equals the one in the default spec, hence the
  // test of hasSpec_.
  if (!hasSpec_ || spec.icon != spec_.icon) {
    setIcon(symbolIcon(spec.icon));
  }
  setAlertColor(colorOf(spec.alertColor));
  setIndicatorStyle(spec.indicatorStyle);
  setRestingTint(colorOf(spec.restingTint));
  // hasSpec_ is still false during the first call, and that is what lets the first alert state
  // appear without a cross-fade. It must not be set before this line.
  setAlert(spec.isAlert, hasSpec_);
  // The dimmed swap button; the auto-undraw button's fade is the strip's.
  setContentOpacity(spec.opacity > 0 ? spec.opacity : 1);
  setToolTip(QString::fromStdString(spec.help));
  setAccessibleName(QString::fromStdString(spec.accessibilityLabel));
  setEnabled(spec.enabled && spec.opacity > 0);
  spec_ = spec;
  hasSpec_ = true;
}

ControlStripWidget::ControlStripWidget(StateReader readState, ControlStripActions actions, QWidget* parent)
    : QWidget(parent), readState_(std::move(readState)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("controlStrip"));
  setAccessibleName(QStringLiteral("Controls"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(4, 4, 4, 4);
  row_->setSpacing(4);
  row_->setAlignment(Qt::AlignVCenter);
  for (int number = 1; number <= 11; ++number) {
    auto* b = new StripIconButton(this);
    b->setObjectName(QStringLiteral("stripButton%1").arg(number));
    QSizePolicy policy = b->sizePolicy();
    policy.setRetainSizeWhenHidden(number == 8); // the auto-undraw button keeps its place while out of reach
    b->setSizePolicy(policy);
    // The spec is read at the click, so the operation matches what the button shows then, not what
    // it showed when connected.
    connect(b, &QAbstractButton::clicked, this, [this, b] { perform(b->spec(), actions_); });
    row_->addWidget(b);
    buttons_[number] = b;
  }
  auto* effect = new QGraphicsOpacityEffect(buttons_[8]);
  effect->setOpacity(1);
  buttons_[8]->setGraphicsEffect(effect);
  autoUnwriteFade_ = new QPropertyAnimation(effect, "opacity", this);
  autoUnwriteFade_->setDuration(180);
  autoUnwriteFade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(autoUnwriteFade_, &QPropertyAnimation::finished, this, [this, effect] {
    // A fade-in finishes here too, with the opacity at 1, and must leave the button shown.
    if (effect->opacity() <= 0) {
      buttons_[8]->hide(); // no clicks, no focus, no accessibility element
    }
  });
  refresh();
}

StripIconButton* ControlStripWidget::button(int number) const {
  const auto it = buttons_.find(number);
  // isHidden() asks about the button's own flag, so the answer holds even before the strip is on
  // screen. Button 8 still counts as shown while it fades out.
  return it == buttons_.end() || it->second->isHidden() ? nullptr : it->second;
}

void ControlStripWidget::refresh() {
  const std::vector<StripButton> specs = controlStripButtons(readState_());
  // Points into `specs`, which must stay unchanged until the loop below is done.
  std::map<int, const StripButton*> shown;
  for (const StripButton& spec : specs) {
    shown[spec.number] = &spec;
  }
  for (auto& [number, b] : buttons_) {
    const auto it = shown.find(number);
    if (it == shown.end()) {
      b->hide();
      continue;
    }
    b->setSpec(*it->second);
    if (number == 8) {
      setAutoUnwriteVisible(b, it->second->opacity > 0);
    } else {
      b->show();
    }
  }
}

void ControlStripWidget::setAutoUnwriteVisible(StripIconButton* b, bool visible) {
  auto* effect = static_cast<QGraphicsOpacityEffect*>(b->graphicsEffect());
  const double target = visible ? 1.0 : 0.0;
  // A refresh during a fade to the same end leaves it running; starting again would stretch it
  // past its 180 ms.
  if (autoUnwriteFade_->state() == QAbstractAnimation::Running && autoUnwriteFade_->endValue().toDouble() == target) {
    return;
  }
  // Opacity alone isn't enough: refresh() hides button 8 directly when it has no spec, which
  // leaves the opacity at 1, and it must then be shown again.
  if (autoUnwriteFade_->state() != QAbstractAnimation::Running && effect->opacity() == target &&
      b->isVisible() == visible) {
    return;
  }
  autoUnwriteFade_->stop();
  if (visible) {
    b->show();
  } else {
    // Out of reach at once; only the fade is left to run.
    b->setEnabled(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->clearFocus();
  }
  if (visible) {
    b->setFocusPolicy(Qt::TabFocus);
  }
  // Starting from the present opacity avoids a jump when a fade is reversed: turned round at 0.4,
  // it runs from 0.4 back to 1.
  autoUnwriteFade_->setStartValue(effect->opacity());
  autoUnwriteFade_->setEndValue(target);
  autoUnwriteFade_->start();
}

void ControlStripWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath backdrop;
  backdrop.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(backdrop, QColor(255, 255, 255, 13)); // white at 5 %
}

} // namespace lanternfly::mainwindow
