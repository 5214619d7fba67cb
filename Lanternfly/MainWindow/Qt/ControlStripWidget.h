#pragma once
// The control strip: a row of small state buttons over a faint rounded
// backdrop. It shows what the model decides for the window's state and runs
// the window's operation on a click; refresh() re-reads the state (the
// window calls it whenever something the strip shows changed).
//
// GUI thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>

#include "Lanternfly/MainWindow/Model/ControlStripModel.h"

class QHBoxLayout;
class QPropertyAnimation;

namespace lanternfly::mainwindow {

// One 28 x 28 state button: the symbol on a rounded square, in its alert
// colour while the state is not the normal one.
class StripIconButton final : public QAbstractButton {
  Q_OBJECT

public:
  explicit StripIconButton(QWidget* parent = nullptr);
  void setSpec(const StripButton& spec);
  const StripButton& spec() const { return spec_; }
  QSize sizeHint() const override { return {28, 28}; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  StripButton spec_;
  bool hovered_ = false;
};

class ControlStripWidget final : public QWidget {
  Q_OBJECT

public:
  using StateReader = std::function<ControlStripState()>;

  ControlStripWidget(StateReader readState, ControlStripActions actions, QWidget* parent = nullptr);

  void refresh();
  // The button numbered `number` (1...11), or null when it is not shown.
  StripIconButton* button(int number) const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void setAutoUnwriteVisible(StripIconButton* button, bool visible);

  const StateReader readState_;
  const ControlStripActions actions_;
  QHBoxLayout* row_ = nullptr;
  std::map<int, StripIconButton*> buttons_;
  QPropertyAnimation* autoUnwriteFade_ = nullptr;
};

} // namespace lanternfly::mainwindow
