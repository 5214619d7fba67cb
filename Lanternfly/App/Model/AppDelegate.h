#pragma once
// Launch and quit of the application, without the toolkit: at launch it
// configures analytics, records whether this is the first launch and reports
// it with the kernel's version; at quit it dismisses open dialogs, then
// gives the analytics flush at most 3 s before it answers, without blocking
// the event loop. Resignations are posted to the process's lifecycle (the
// analytics facade flushes on each).
//
// Main thread only.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "platform/SerialQueue.h"

namespace lanternfly {
namespace platform {
class Settings;
class ApplicationLifecycle;
} // namespace platform
} // namespace lanternfly

namespace lanternfly::app {

// What launch and quit use of analytics.
class LaunchAnalyticsPort {
public:
  virtual ~LaunchAnalyticsPort() = default;
  virtual void configure() = 0;
  virtual void trackAppLaunched(bool isFirstLaunch, const std::string& osVersion) = 0;
  // Starts the flush of a quit (one attempt, no waiting to retry); the
  // future is ready when it ends.
  virtual std::shared_future<void> flush() = 0;
};

class AppDelegate final {
public:
  static constexpr std::string_view firstLaunchConsumedKey =
      "studio.quillmere.Lanternfly.analytics.firstLaunchConsumed";
  static constexpr std::chrono::milliseconds quitFlushLimit{3000};
  // How often the quit race looks at the flush.
  static constexpr std::chrono::milliseconds quitPollInterval{10};

  // Everything must outlive the delegate.
  AppDelegate(platform::Settings& settings, platform::MainExecutor& main, LaunchAnalyticsPort& analytics,
              platform::ApplicationLifecycle& lifecycle);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // "6.1.0" from the kernel release "6.1.0-13-amd64": always three numbers.
  static std::string osVersion(std::string_view kernelRelease);
  // The running kernel's release (uname).
  static std::string runningKernelRelease();

  // The launch steps; `afterLaunch` (the Help-menu fix-up) runs on the main
  // executor once the launch handler has returned.
  void didFinishLaunching(std::function<void()> afterLaunch, const std::string& kernelRelease);
  // The application stopped being the active one.
  void didResignActive();

  // The quit steps: `dismissDialogs` runs at once; `answer` runs once on the
  // main executor, when the flush has ended or 3 s have passed. A second
  // request while one waits does nothing.
  void shouldTerminate(const std::function<void()>& dismissDialogs, std::function<void()> answer);
  bool isTerminating() const { return terminating_; }

private:
  void finishQuit();

  platform::Settings& settings_;
  platform::MainExecutor& main_;
  LaunchAnalyticsPort& analytics_;
  platform::ApplicationLifecycle& lifecycle_;
  bool terminating_ = false;
  bool answered_ = false;
  std::shared_future<void> quitFlush_;
  std::function<void()> answer_;
  platform::CancelToken poll_;
  platform::CancelToken limit_;
};

} // namespace lanternfly::app
