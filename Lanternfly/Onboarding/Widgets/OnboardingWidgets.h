#pragma once
// Small drawing pieces shared by the relocation view and the setup sheet:
// rounded cards, a label that shortens its text in the middle, the step
// badge, and action buttons. They only draw; the models decide.
//
// GUI thread only.

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <string>

#include "Lanternfly/Onboarding/SetupSheetModel.h"

namespace lanternfly {

// Text for a button label: "&" shown as itself, never a mnemonic.
QString buttonText(const std::string& label);

// A widget painted as a rounded rectangle with a fill and an outline.
class RoundedCard : public QWidget {
public:
  RoundedCard(qreal radius, QColor fill, QColor stroke, qreal strokeWidth, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const qreal radius_;
  const QColor fill_;
  const QColor stroke_;
  const qreal strokeWidth_;
};

// One line of plain text, shortened in the middle to the width it gets.
class ElidedLabel final : public QWidget {
public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const QString text_;
};

// The badge of a numbered step: its number in a circle, a spinner, or a
// green checkmark.
class StepBadge final : public QWidget {
public:
  StepBadge(SetupStepState state, int number, QWidget* parent = nullptr);
  SetupStepState state() const { return state_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const SetupStepState state_;
  const int number_;
  int angle_ = 0;
  QTimer spin_;
};

// A small indeterminate spinner.
class Spinner final : public QWidget {
public:
  Spinner(int size, QColor colour, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const QColor colour_;
  int angle_ = 0;
  QTimer spin_;
};

// The icon theme's icon `name` at `size`, or, where the theme lacks it, a
// small drawing of our own in `colour` (removable drive, window, folder,
// arrow, warning triangle).
QPixmap iconPixmap(const std::string& name, int size, const QColor& colour);
// A close cross in `colour`, drawn here (the icon theme's close symbol is
// dark on the dark palette).
QPixmap crossPixmap(int size, const QColor& colour);

// A green filled circle with a white check.
void paintCheckmark(QPainter& painter, const QRectF& box);
// A spinner arc at `angle` degrees.
void paintSpinner(QPainter& painter, const QRectF& box, int angle, const QColor& colour);

// One SetupItemAction as a button: prominent ones filled with the accent
// colour; a label of fewer than 11 characters is 110 wide, a longer one takes
// its natural width. Never a dialog's default button.
QPushButton* makeActionButton(const SetupItemAction& action, QWidget* parent);

// Labels of fewer characters than this get the fixed button width.
constexpr int kShortLabelLength = 11;
constexpr int kShortButtonWidth = 110;

} // namespace lanternfly
