/*
 * Answers the diagnostics save flow with modal Qt dialogs: a save panel that yields a path or
 * nothing, a reveal handed to an injected function, and alerts for what went wrong.
 */
#include "Lanternfly/App/Qt/DiagnosticsDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "Lanternfly/App/Qt/ShellAlertBox.h"

namespace lanternfly::app {

DiagnosticsDialogs::DiagnosticsDialogs(QWidget* parent, Reveal reveal)
    : parent_(parent), reveal_(std::move(reveal)) {}

std::filesystem::path DiagnosticsDialogs::desktopDirectory() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Qt can name a desktop folder that doesn't exist on disk, so existence is checked as well as
  // emptiness.
  if (desktop.isEmpty() || !QDir(desktop).exists()) {
    desktop = QDir::homePath();
  }
  return desktop.toStdString();
}

std::optional<std::filesystem::path> DiagnosticsDialogs::runSavePanel(const SavePanel& panel) {
  QFileDialog dialog(parent_, QString::fromStdString(panel.title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
  dialog.setNameFilter(QStringLiteral("Plain text (*.txt)"));
  // Appended when the typed name has no suffix: "report" comes back as "report.txt".
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setDirectory(QString::fromStdString(panel.directory.string()));
  dialog.selectFile(QString::fromStdString(panel.suggestedName));
  dialog.setToolTip(QString::fromStdString(panel.message));
  // Cancelling and an empty selection both return nullopt, which also keeps front() below from
  // reading an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void DiagnosticsDialogs::revealFile(const std::filesystem::path& file) {
  // Calling an empty std::function would throw, so without a reveal function the request ends
  // silently.
  if (!reveal_) {
    return;
  }
  // The answer comes after this object is gone: it keeps only the path.
  reveal_(file, [file](const std::string& reason) {
    // Informational, not a warning: the report is already on disk and only showing it failed.
    ShellAlertBox().runModal({"Diagnostics saved.", Diagnostics::savedButNotShownText(file, reason),
                              ShellAlert::Style::informational, {"OK"}});
  });
}

void DiagnosticsDialogs::showWarning(const std::string& message, const std::string& informative) {
  ShellAlertBox().runModal({message, informative, ShellAlert::Style::warning, {"OK"}});
}

} // namespace lanternfly::app
