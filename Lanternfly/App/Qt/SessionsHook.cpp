/*
 * Keeps one key filter installed on the application object for the hook's lifetime and returns the
 * sessions' answer for each key to that filter.
 */
#include "Lanternfly/App/Qt/SessionsHook.h"

#include <QCoreApplication>

#include "Lanternfly/Sessions/SessionKeyFilter.h"

namespace lanternfly::app {

SessionsHook::SessionsHook(PresenterSessionsPort& sessions, QObject* parent)
    : QObject(parent), sessions_(sessions), keys_(std::make_unique<sessions::SessionKeyFilter>()) {
  keys_->addHandler([this](const sessions::SessionKey& key, bool pressed) { return sessions_.handleKey(key, pressed); });
  QCoreApplication::instance()->installEventFilter(keys_.get());
}

SessionsHook::~SessionsHook() {
  // The application object may already be gone, leaving nothing to detach from.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeEventFilter(keys_.get());
  }
}

} // namespace lanternfly::app
