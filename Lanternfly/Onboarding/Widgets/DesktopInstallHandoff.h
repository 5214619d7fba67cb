#pragma once
// The real hand-over for the install-location probe: starts the moved copy
// as a process of its own, leaves through the shell's quit path, and shows
// folders in the desktop's file manager (org.freedesktop.FileManager1 over
// the session bus; when there is no bus, the call fails or no answer comes
// within a few seconds, the folder is opened as a URL instead). When nothing
// shows it, `onShowFailed` says so, with the folder, so the user can be told
// where to look.
//
// GUI thread only.

#include <QDBusConnection>
#include <QUrl>

#include <functional>
#include <optional>

#include "Lanternfly/Onboarding/InstallLocationProbe.h"
#include "Lanternfly/Onboarding/Widgets/DesktopOpener.h"

namespace lanternfly {

class DesktopInstallHandoff final : public InstallHandoff {
public:
  // Opens a folder's address; runs the callback when nothing opened it.
  using OpenUrl = std::function<void(const QUrl&, DesktopOpener::Failed)>;
  static constexpr int revealTimeoutMs = 3000;

  // `quit` is the application's ordinary quit path. `bus` is where the file
  // manager is asked (the session bus unless a test gives another);
  // `openUrl` opens a folder (the desktop's handler unless given).
  explicit DesktopInstallHandoff(std::function<void()> quit, std::optional<QDBusConnection> bus = std::nullopt,
                                 OpenUrl openUrl = {});

  std::optional<std::string> launch(const std::filesystem::path& executable) override;
  void terminate() override;
  void revealItem(const std::filesystem::path& item) override;
  void openFolder(const std::filesystem::path& folder) override;
  // As revealItem(), with its own answer when nothing showed the item.
  void revealItem(const std::filesystem::path& item, DesktopOpener::Failed failed);

  // Runs with true just before launch() starts the moved copy and with false
  // when it could not: the new copy asks at once for a running one's window,
  // so this one must already answer that it is leaving.
  std::function<void(bool launching)> onLaunching;

  // Runs when a folder revealItem() or openFolder() was asked to show did
  // not show: the folder and why.
  std::function<void(const std::filesystem::path& folder, const std::string& reason)> onShowFailed;

private:
  DesktopOpener::Failed reportingFailureOf(const std::filesystem::path& folder);

  const std::function<void()> quit_;
  QDBusConnection bus_;
  const OpenUrl openUrl_;
};

} // namespace lanternfly
