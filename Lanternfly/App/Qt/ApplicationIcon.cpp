/*
 * Finds the application's icon files relative to the running executable and installs the result,
 * with the desktop entry name, on the Qt application.
 */
#include "Lanternfly/App/Qt/ApplicationIcon.h"

#include <QGuiApplication>

namespace lanternfly::app::ApplicationIcon {

namespace fs = std::filesystem;

QIcon forExecutable(const fs::path& executable) {
  // Two levels up is the prefix: /usr/bin/app gives /usr/share/icons/hicolor.
  const fs::path icons = executable.parent_path().parent_path() / "share" / "icons" / "hicolor";
  const std::string file = std::string(name) + ".svg";
  QIcon icon;
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; that file is just
  // skipped.
  if (const fs::path svg = icons / "scalable" / "apps" / file; fs::is_regular_file(svg, ec)) {
    icon.addFile(QString::fromStdString(svg.string()));
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const fs::path png = icons / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (std::string(name) + ".png");
    if (fs::is_regular_file(png, ec)) {
      icon.addFile(QString::fromStdString(png.string()), QSize(size, size));
    }
  }
  if (icon.isNull()) {
    icon = QIcon::fromTheme(QString::fromLatin1(name));
  }
  return icon;
}

void apply(const fs::path& executable) {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(name));
  const QIcon icon = forExecutable(executable);
  // With no icon found, whatever window icon was set before stays.
  if (!icon.isNull()) {
    QGuiApplication::setWindowIcon(icon);
  }
}

} // namespace lanternfly::app::ApplicationIcon
