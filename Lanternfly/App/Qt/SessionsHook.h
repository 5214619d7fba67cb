#pragma once
// Hooks the presenter sessions' keys into the window: one application-wide
// key filter offers keys outside text fields to the sessions. (Mouse ink is
// the live preview's: it lays strokes into the draw session itself.) GUI
// thread only; the sessions must outlive the hook.

#include <QObject>

#include <memory>

#include "Lanternfly/App/Model/AppPorts.h"

namespace lanternfly::sessions {
class SessionKeyFilter;
}

namespace lanternfly::app {

class SessionsHook final : public QObject {
public:
  SessionsHook(PresenterSessionsPort& sessions, QObject* parent);
  ~SessionsHook() override;

private:
  PresenterSessionsPort& sessions_;
  std::unique_ptr<sessions::SessionKeyFilter> keys_;
};

} // namespace lanternfly::app
