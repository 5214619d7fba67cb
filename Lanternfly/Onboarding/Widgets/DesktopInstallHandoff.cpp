/*
 * Starts an executable detached, runs the quit callback, and has the desktop show folders. An item
 * is first asked for over D-Bus, with its parent folder opened as a URL when that fails;
 * openFolder() goes straight to the URL. Failures to show come back later through a callback,
 * while launch() returns its error directly.
 */
#include "Lanternfly/Onboarding/Widgets/DesktopInstallHandoff.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QUrl>

#include "platform/process/ProcessRunner.h"

namespace lanternfly {

namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

} // namespace

DesktopInstallHandoff::DesktopInstallHandoff(std::function<void()> quit, std::optional<QDBusConnection> bus,
                                             OpenUrl openUrl)
    : quit_(std::move(quit)), bus_(bus ? *bus : QDBusConnection::sessionBus()),
      openUrl_(openUrl ? std::move(openUrl) : OpenUrl([](const QUrl& url, DesktopOpener::Failed failed) {
        DesktopOpener::open(url, std::move(failed));
      })) {}

std::optional<std::string> DesktopInstallHandoff::launch(const std::filesystem::path& executable) {
  if (onLaunching) {
    onLaunching(true);
  }
  auto error = platform::ProcessRunner::startDetached(executable);
  // Takes back the true sent above; after a successful start it stands.
  if (error && onLaunching) {
    onLaunching(false);
  }
  return error;
}

void DesktopInstallHandoff::terminate() {
  if (quit_) {
    quit_();
  }
}

// The closure reads onShowFailed when the failure arrives, not when it is made, so a handler set
// in between is the one called.
DesktopOpener::Failed DesktopInstallHandoff::reportingFailureOf(const std::filesystem::path& folder) {
  // The handoff lives as long as the process; the answer comes later.
  return [this, folder](const std::string& reason) {
    if (onShowFailed) {
      onShowFailed(folder, reason);
    }
  };
}

void DesktopInstallHandoff::revealItem(const std::filesystem::path& item) {
  // The failure names the parent folder, since that is what the fallback tries to open.
  revealItem(item, reportingFailureOf(item.parent_path()));
}

void DesktopInstallHandoff::revealItem(const std::filesystem::path& item, DesktopOpener::Failed failed) {
  const QUrl folder = fileUrl(item.parent_path());
  if (!bus_.isConnected()) {
    openUrl_(folder, std::move(failed));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes a startup id as its second argument; it has to be there, even empty, to match
  // the signature.
  call << QStringList{fileUrl(item).toString()} << QString();
  // Sending only queues the call: whether a file manager showed the item is
  // known from its answer. An error (no such service) or no answer in time
  // opens the folder instead.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, revealTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, folder, openUrl = openUrl_, failed = std::move(failed)](QDBusPendingCallWatcher*) {
                     if (watcher->isError()) {
                       openUrl(folder, failed);
                     }
                     // Deleted later because the watcher is still emitting the signal that runs
                     // this.
                     watcher->deleteLater();
                   });
}

void DesktopInstallHandoff::openFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Created first so that a folder not made yet can be shown; with `ec` a failure does not throw,
  // and the open is tried anyway.
  std::filesystem::create_directories(folder, ec);
  openUrl_(fileUrl(folder), reportingFailureOf(folder));
}

} // namespace lanternfly
