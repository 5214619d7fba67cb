#pragma once
// What can be shared at the moment: the displays, the windows worth offering
// and the applications a display capture must leave out (our own), as three
// asynchronous queries that never fail but answer with a result value. The
// window and display picker asks currentContent() with a time limit.
//
// Thread-safe: the queries may be started from any thread (the picker starts
// them on the main thread). Each runs the backend's request on a worker
// thread of its own and answers once, through the executor given; an answer
// that comes after the time limit is dropped there and freed.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/capture/ScreenCaptureBackend.h"

namespace lanternfly {

class WindowCaptureAvailability final {
public:
  WindowCaptureAvailability() = delete;

  using Display = platform::CaptureDisplay;
  using Window = platform::CaptureWindow;
  using Application = platform::CaptureApplication;

  struct ContentResult {
    enum class Kind { Success, PermissionDenied, TimedOut, OtherError };
    Kind kind = Kind::Success;
    std::vector<Display> displays;
    std::vector<Window> windows;
    std::vector<Application> excludingApplications;
    // PermissionDenied: why capture is not possible here (for the notice);
    // OtherError: the error as the system reported it.
    std::optional<platform::CaptureError> error;
  };
  struct Result {
    enum class Kind { Success, PermissionDenied, OtherError };
    Kind kind = Kind::Success;
    std::vector<Window> windows;
    std::optional<platform::CaptureError> error;
  };
  struct DisplaysResult {
    enum class Kind { Success, PermissionDenied, OtherError };
    Kind kind = Kind::Success;
    std::vector<Display> displays;
    std::vector<Application> excludingApplications;
    std::optional<platform::CaptureError> error;
  };

  using Backend = std::shared_ptr<platform::ScreenCaptureBackend>;

  // The content, or TimedOut when the backend has not answered within `timeout`.
  static void currentContent(Backend backend, platform::MainExecutor& completions, std::chrono::nanoseconds timeout,
                             std::function<void(ContentResult)> done);
  // The windows alone, without time limit.
  static void currentWindows(Backend backend, platform::MainExecutor& completions, std::function<void(Result)> done);
  // The displays and the applications to leave out, without time limit.
  static void currentDisplays(Backend backend, platform::MainExecutor& completions,
                              std::function<void(DisplaysResult)> done);

  // The rules, for the queries and their tests.

  // Our application and our camera daemon.
  static const std::set<std::string>& excludedBundleIdentifiers();
  // True for our own applications: an excluded bundle identifier, or a
  // process of ours (this one).
  static bool isOurs(const Application& application);
  // Windows worth offering, in the order given: owned, not ours, at least
  // 80 x 80 points, on layer 0.
  static std::vector<Window> eligibleWindows(const std::vector<Window>& windows);
  // Stable: by application name, then by title, each under a localized,
  // case-insensitive comparison (names differing only in case group together).
  static void sortWindows(std::vector<Window>& windows);
  // Stable, by display identifier ascending.
  static void sortDisplays(std::vector<Display>& displays);
  // The content's applications that are ours, in listed order.
  static std::vector<Application> excludedApplications(const std::vector<Application>& applications);

  // Worker threads still running (a request the system has not answered yet).
  static int runningRequests();

private:
  static void request(Backend backend, std::function<void(platform::CaptureResult<platform::ShareableContent>)> answer);
};

} // namespace lanternfly
