#pragma once
// The application's notification names and the centre that carries them
// between the menu, the start-up handlers and the main view. A notification
// has a name and an optional dictionary of settings values ("isVisible" of
// restoredVisibility keeps its Boolean type, so an observer that wants a
// Boolean can tell a Boolean from anything else).
//
// Thread-safe: post() and observe() from any thread; observers run on the
// posting thread after the centre's lock is released.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observation/ObserverList.h"
#include "platform/observation/Subscription.h"
#include "platform/settings/SettingsValue.h"

namespace lanternfly::app {

namespace Notifications {
inline constexpr std::string_view showWelcomeDeck = "studio.quillmere.Lanternfly.showWelcomeDeck";
inline constexpr std::string_view checkForUpdateNow = "studio.quillmere.Lanternfly.checkForUpdateNow";
inline constexpr std::string_view restoredVisibility = "studio.quillmere.Lanternfly.restoredVisibility";
} // namespace Notifications

class AppNotifications final {
public:
  using UserInfo = std::optional<platform::SettingsValue::Dictionary>;
  using Callback = std::function<void(const UserInfo&)>;

  AppNotifications() = default;
  AppNotifications(const AppNotifications&) = delete;
  AppNotifications& operator=(const AppNotifications&) = delete;

  void post(std::string_view name, const UserInfo& userInfo = std::nullopt);
  [[nodiscard]] platform::Subscription observe(std::string_view name, Callback callback);

private:
  using List = platform::ObserverList<UserInfo>;
  std::shared_ptr<List> list(std::string_view name);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<List>, std::less<>> lists_;
};

} // namespace lanternfly::app
