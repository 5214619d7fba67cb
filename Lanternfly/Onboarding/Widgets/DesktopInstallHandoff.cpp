#include "Lanternfly/Onboarding/Widgets/DesktopInstallHandoff.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

#include "platform/process/ProcessRunner.h"

namespace lanternfly {

namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

} // namespace

DesktopInstallHandoff::DesktopInstallHandoff(std::function<void()> quit) : quit_(std::move(quit)) {}

std::optional<std::string> DesktopInstallHandoff::launch(const std::filesystem::path& executable) {
  return platform::ProcessRunner::startDetached(executable);
}

void DesktopInstallHandoff::terminate() {
  if (quit_) {
    quit_();
  }
}

void DesktopInstallHandoff::revealItem(const std::filesystem::path& item) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{fileUrl(item).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.send(call)) {
    return;
  }
  QDesktopServices::openUrl(fileUrl(item.parent_path()));
}

void DesktopInstallHandoff::openFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  QDesktopServices::openUrl(fileUrl(folder));
}

} // namespace lanternfly
