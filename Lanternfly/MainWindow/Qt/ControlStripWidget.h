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
#include "Lanternfly/Preview/Qt/StateIconButton.h"

class QHBoxLayout;
class QPropertyAnimation;

namespace lanternfly::mainwindow {

// One strip button: a state icon button showing what the model decided for
// it (symbol, alert look and colour, indicator style, resting tint, texts).
// The first spec is shown as it stands; later changes of the alert state
// cross-fade.
class StripIconButton final : public preview::StateIconButton {
  Q_OBJECT

public:
  explicit StripIconButton(QWidget* parent = nullptr);
  void setSpec(const StripButton& spec);
  const StripButton& spec() const { return spec_; }

private:
  StripButton spec_;
  bool hasSpec_ = false;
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
