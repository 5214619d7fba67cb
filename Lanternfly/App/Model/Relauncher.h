#pragma once
// Relaunching the application as a fresh process: the frame pump (and with
// it the camera) is stopped first so the new instance can open the camera,
// the new instance is started from the executable this process started
// from, and 0.4 s after that answer this process flushes analytics for at
// most 1.5 s, writes its settings out and leaves with _exit(0): no exit
// handlers or static destructors run while other threads may still run.
// A failed start is logged and the process still leaves, so no instance is
// left half-running.
//
// Main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/SerialQueue.h"

namespace lanternfly::app {

class Relauncher final {
public:
  static constexpr std::chrono::milliseconds exitDelay{400};
  static constexpr double flushLimitSeconds = 1.5;

  struct Steps {
    // Stops the frame pump and its queues.
    std::function<void()> stopPump;
    // Starts `executable` detached; the reason when it could not.
    std::function<std::optional<std::string>(const std::filesystem::path& executable)> spawn;
    // Waits for the analytics flush for at most this many seconds.
    std::function<void(double seconds)> flushAnalytics;
    std::function<void()> synchronizeSettings;
    // Ends the process at once with this status.
    std::function<void(int status)> exitProcess;
  };

  // `executable`: the path this process was started from, read at launch.
  Relauncher(platform::MainExecutor& main, std::filesystem::path executable, Steps steps);
  Relauncher(const Relauncher&) = delete;
  Relauncher& operator=(const Relauncher&) = delete;

  // The running executable, read from /proc/self/exe.
  static std::filesystem::path currentExecutable();

  // Starts the new instance and schedules the exit. A second call while one
  // runs does nothing.
  void relaunchSelf();
  bool isRelaunching() const { return relaunching_; }

private:
  void exitStep();

  platform::MainExecutor& main_;
  const std::filesystem::path executable_;
  const Steps steps_;
  bool relaunching_ = false;
};

} // namespace lanternfly::app
