/*
 * Hands a URL to xdg-open, or to Qt when xdg-open is not on the search path, and reports only
 * failures. With xdg-open, the finish handler, the start-error handler and a timer share the
 * `watching` flag: the first to run clears it, so at most one report is made. A run that outlasts
 * watchMs counts as opened.
 */
#include "Lanternfly/Onboarding/Widgets/DesktopOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QTimer>

#include <memory>

#include "platform/Log.h"
#include "platform/process/ProcessRunner.h"

namespace lanternfly {

namespace {

const platform::Logger& log() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "Desktop");
  return logger;
}

void report(const QUrl& url, const DesktopOpener::Failed& failed, const std::string& reason) {
  log().warning("could not open {}: {}", platform::Log::priv(url.toString().toStdString()), reason);
  if (failed) {
    failed(reason);
  }
}

} // namespace

void DesktopOpener::open(const QUrl& url, Failed failed, const std::string& searchPath) {
  const auto xdgOpen = platform::ProcessRunner::locate(
      "xdg-open", searchPath.empty() ? platform::ProcessRunner::defaultSearchPath() : searchPath);
  if (!xdgOpen) {
    // Qt looks for a browser or a desktop's own opener by other names.
    const bool opened = QDesktopServices::openUrl(url);
    // Put off to the event loop so that `failed` cannot run before open() has returned, as with
    // xdg-open's answer.
    QTimer::singleShot(0, qApp, [url, failed, opened] {
      if (!opened) {
        report(url, failed, "no program to open it with is installed");
      }
    });
    return;
  }
  // Watched until it ends or for watchMs; the process object then stays
  // with the application until xdg-open ends by itself.
  auto* process = new QProcess(qApp);
  process->setProgram(QString::fromStdString(xdgOpen->string()));
  // Passed as one argument without a shell; full encoding turns a space in a path into %20.
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto watching = std::make_shared<bool>(true);
  QObject::connect(process, &QProcess::finished, process,
                   [process, url, failed, watching](int status, QProcess::ExitStatus how) {
                     if (*watching && (how != QProcess::NormalExit || status != 0)) {
                       report(url, failed,
                              "xdg-open found no program to open it with (status " + std::to_string(status) + ")");
                     }
                     *watching = false;
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, url, failed, watching](QProcess::ProcessError error) {
    // A crash also raises finished(), which deals with it. A failed start does not, so it has to
    // report and delete the process here.
    if (error != QProcess::FailedToStart) {
      return;
    }
    if (*watching) {
      report(url, failed, "xdg-open could not be started: " + process->errorString().toStdString());
    }
    *watching = false;
    process->deleteLater();
  });
  // The process is the timer's context object, so deleting it earlier cancels the timer.
  QTimer::singleShot(watchMs, process, [watching] { *watching = false; });
  // Started last, so that a start that fails at once finds its handler connected.
  process->start();
}

} // namespace lanternfly
