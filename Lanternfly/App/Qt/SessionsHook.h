#pragma once
// Hooks the presenter sessions into the window: one application-wide key
// filter offers keys outside text fields to the sessions, and while draw mode
// is on, left-button drags in the preview's picture lay ink instead of
// reaching the preview. GUI thread only; the sessions must outlive the hook.

#include <QObject>
#include <QRect>

#include <memory>

#include "Lanternfly/App/Model/AppPorts.h"

class QWidget;

namespace lanternfly::sessions {
class SessionKeyFilter;
}

namespace lanternfly::app {

class SessionsHook final : public QObject {
public:
  // `picture` answers where in `preview` the frame is drawn.
  SessionsHook(PresenterSessionsPort& sessions, QWidget* preview, QObject* parent);
  ~SessionsHook() override;

  // The 16:9 frame centred in `area` at the largest size that fits.
  static QRect pictureRect(const QRect& area);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  PresenterSessionsPort& sessions_;
  QWidget* preview_;
  std::unique_ptr<sessions::SessionKeyFilter> keys_;
  bool drawing_ = false;
};

} // namespace lanternfly::app
