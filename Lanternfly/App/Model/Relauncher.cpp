/*
 * Hands over to a new instance of the given executable: stops the pump, starts the new process,
 * then flushes state and exits after a delay. The outside effects are steps supplied by the owner;
 * an empty one is skipped, except that an empty spawn counts as an error.
 */
#include "Lanternfly/App/Model/Relauncher.h"

#include "platform/Log.h"

namespace lanternfly::app {

namespace {
const platform::Logger& relaunchLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "Relaunch");
  return logger;
}
} // namespace

Relauncher::Relauncher(platform::MainExecutor& main, std::filesystem::path executable, Steps steps)
    : main_(main), executable_(std::move(executable)), steps_(std::move(steps)) {}

std::filesystem::path Relauncher::currentExecutable() {
  // Uses the error_code form, so an unreadable link gives an empty path instead of an exception.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

void Relauncher::relaunchSelf() {
  // The flag is never cleared, so repeated calls spawn and schedule the exit only once.
  if (relaunching_) {
    return;
  }
  relaunching_ = true;
  relaunchLog().notice("[Lanternfly] relaunchSelf: bundle={}", executable_.string());
  // The camera and the sink must be free before the new instance opens them.
  if (steps_.stopPump) {
    steps_.stopPump();
  }
  std::optional<std::string> error =
      steps_.spawn ? steps_.spawn(executable_) : std::optional<std::string>("no way to start a process");
  if (error) {
    relaunchLog().error("[Lanternfly] relaunchSelf: openApplication error: {}", *error);
  } else {
    relaunchLog().notice("[Lanternfly] relaunchSelf: peer instance launch acked");
  }
  // The delayed task holds a plain this, so the object must still exist when exitDelay has passed.
  main_.postAfter(exitDelay, [this] { exitStep(); });
}

void Relauncher::exitStep() {
  relaunchLog().notice("[Lanternfly] relaunchSelf: flushing and exit(0)");
  if (steps_.flushAnalytics) {
    steps_.flushAnalytics(flushLimitSeconds);
  }
  if (steps_.synchronizeSettings) {
    steps_.synchronizeSettings();
  }
  if (steps_.exitProcess) {
    steps_.exitProcess(0);
  }
}

} // namespace lanternfly::app
