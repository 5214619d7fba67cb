#include "Lanternfly/App/Model/AppNotifications.h"

namespace lanternfly::app {

std::shared_ptr<AppNotifications::List> AppNotifications::list(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = lists_.find(name);
  if (it == lists_.end()) {
    it = lists_.emplace(std::string(name), std::make_shared<List>()).first;
  }
  return it->second;
}

void AppNotifications::post(std::string_view name, const UserInfo& userInfo) {
  list(name)->notify(userInfo);
}

platform::Subscription AppNotifications::observe(std::string_view name, Callback callback) {
  // The subscription holds the list weakly: ending it after the centre is
  // gone is safe.
  return list(name)->add(std::move(callback));
}

} // namespace lanternfly::app
