/*
 * Runs the launch steps in a fixed order and turns a quit request into one delayed answer.
 * shouldTerminate starts the analytics flush and two timers, a repeating poll and a time limit,
 * which both lead to finishQuit. The flags terminating_ and answered_ keep a repeated request or
 * the slower timer from acting twice.
 */
#include "Lanternfly/App/Model/AppDelegate.h"

#include <sys/utsname.h>

#include "Lanternfly/Diagnostics/DiagnosticsReport.h"
#include "platform/Log.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {

namespace {
const platform::Logger& appDelegateLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "AppDelegate");
  return logger;
}
} // namespace

AppDelegate::AppDelegate(platform::Settings& settings, platform::MainExecutor& main, LaunchAnalyticsPort& analytics,
                         platform::ApplicationLifecycle& lifecycle)
    : settings_(settings), main_(main), analytics_(analytics), lifecycle_(lifecycle) {}

// Both timer callbacks capture this, so they are cancelled before the members they use go away.
AppDelegate::~AppDelegate() {
  poll_.cancel();
  limit_.cancel();
}

std::string AppDelegate::osVersion(std::string_view kernelRelease) {
  return Diagnostics::threeNumberVersion(kernelRelease);
}

std::string AppDelegate::runningKernelRelease() {
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.release) : std::string();
}

void AppDelegate::didFinishLaunching(std::function<void()> afterLaunch, const std::string& kernelRelease) {
  if (afterLaunch) {
    main_.post(std::move(afterLaunch));
  }
  analytics_.configure();
  // A missing flag reads as not consumed: the first run reports true and, once the flag is
  // written, the next reports false.
  const bool consumed = settings_.boolValue(firstLaunchConsumedKey).value_or(false);
  if (!consumed) {
    settings_.set(firstLaunchConsumedKey, true);
  }
  analytics_.trackAppLaunched(!consumed, osVersion(kernelRelease));
}

void AppDelegate::didResignActive() { lifecycle_.post(platform::ApplicationEvent::DidResignActive); }

void AppDelegate::shouldTerminate(const std::function<void()>& dismissDialogs, std::function<void()> answer) {
  if (terminating_) {
    return;
  }
  // Set before the dialogs are dismissed, so a second request arriving from that callback returns
  // early.
  terminating_ = true;
  appDelegateLog().notice("quit requested; analytics gets at most {} ms", quitFlushLimit.count());
  if (dismissDialogs) {
    dismissDialogs();
  }
  answer_ = std::move(answer);
  quitFlush_ = analytics_.flush();
  // The flush's end and the time limit race; neither blocks the event loop.
  poll_ = main_.postRepeating(
      quitPollInterval,
      [this] {
        if (quitFlush_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          finishQuit();
        }
      },
      std::chrono::nanoseconds(0));
  limit_ = main_.postAfter(quitFlushLimit, [this] {
    appDelegateLog().notice("analytics flush still running after {} ms; quitting anyway",
                            quitFlushLimit.count());
    finishQuit();
  });
}

void AppDelegate::finishQuit() {
  if (answered_) {
    return;
  }
  answered_ = true;
  poll_.cancel();
  limit_.cancel();
  // Moved into a local, so the callable outlives its own call even if it destroys this delegate;
  // no member is touched afterwards.
  if (auto answer = std::move(answer_)) {
    answer();
  }
}

} // namespace lanternfly::app
