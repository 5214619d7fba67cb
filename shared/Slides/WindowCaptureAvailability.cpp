/*
 * Asks a capture backend what can be shared and turns the reply into filtered, sorted lists. The
 * three queries go through request(), which calls the backend on a detached thread; the lists are
 * prepared on that thread and the finished result is posted to the executor. currentContent() also
 * starts a timer that competes with the worker for one flag, so only the first of them answers.
 * The worker count is shared by all queries in the process.
 */
#include "shared/Slides/WindowCaptureAvailability.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/text/TextCompare.h"

namespace lanternfly {

using platform::CaptureError;
using platform::CaptureResult;
using platform::ShareableContent;

namespace {

std::atomic<int> gRunning{0};

// Smallest window size worth offering, points.
constexpr double kMinimumSide = 80;

// A template because each result type nests its own Kind. Every error kind but PermissionDenied
// becomes OtherError, and the lists in `out` are left as they are, which is empty for the callers
// here.
template <class R> void classify(const CaptureError& error, R& out) {
  out.kind = error.kind == CaptureError::Kind::PermissionDenied ? R::Kind::PermissionDenied : R::Kind::OtherError;
  out.error = error;
}

} // namespace

const std::set<std::string>& WindowCaptureAvailability::excludedBundleIdentifiers() {
  static const std::set<std::string> ids{"studio.quillmere.Lanternfly", "studio.quillmere.Lanternfly.CameraExtension"};
  return ids;
}

// Identifiers must match exactly, case included. The process test also finds this process when its
// identifier is not in the set; a processID of 0 is not compared.
bool WindowCaptureAvailability::isOurs(const Application& application) {
  return excludedBundleIdentifiers().count(application.bundleIdentifier) > 0 ||
         (application.processID != 0 && application.processID == getpid());
}

std::vector<WindowCaptureAvailability::Window>
WindowCaptureAvailability::eligibleWindows(const std::vector<Window>& windows) {
  std::vector<Window> out;
  for (const Window& w : windows) {
    // The owner is tested first because isOurs() needs one to look at. Both sides must reach the
    // minimum: 80 x 80 on layer 0 passes, 400 x 79 does not.
    if (w.owningApplication && !isOurs(*w.owningApplication) && w.frame.width >= kMinimumSide &&
        w.frame.height >= kMinimumSide && w.windowLayer == 0) {
      out.push_back(w);
    }
  }
  return out;
}

void WindowCaptureAvailability::sortWindows(std::vector<Window>& windows) {
  auto name = [](const Window& w) -> const std::string& {
    // Static because the lambda returns a reference: a local string would be gone by the time it
    // is compared. Windows without an application sort under this empty name.
    static const std::string none;
    return w.owningApplication ? w.owningApplication->applicationName : none;
  };
  std::stable_sort(windows.begin(), windows.end(), [&](const Window& a, const Window& b) {
    const int byName = platform::compareLocalizedCaseInsensitive(name(a), name(b));
    if (byName != 0) {
      return byName < 0;
    }
    return platform::compareLocalizedCaseInsensitive(a.title.value_or(""), b.title.value_or("")) < 0;
  });
}

void WindowCaptureAvailability::sortDisplays(std::vector<Display>& displays) {
  std::stable_sort(displays.begin(), displays.end(),
                   [](const Display& a, const Display& b) { return a.displayID < b.displayID; });
}

std::vector<WindowCaptureAvailability::Application>
WindowCaptureAvailability::excludedApplications(const std::vector<Application>& applications) {
  std::vector<Application> out;
  std::copy_if(applications.begin(), applications.end(), std::back_inserter(out), isOurs);
  return out;
}

int WindowCaptureAvailability::runningRequests() { return gRunning.load(); }

void WindowCaptureAvailability::request(Backend backend,
                                        std::function<void(CaptureResult<ShareableContent>)> answer) {
  // A thread of its own (with its own X connection in the backend), not
  // joined: a system that never answers must not hold up whoever asked.
  ++gRunning;
  // The closure owns the backend pointer and the callback, so both last until the system answers,
  // even if the caller is long gone.
  std::thread([backend = std::move(backend), answer = std::move(answer)] {
    // The count drops only after `answer` has returned, so a request that has timed out still
    // counts while its backend call is blocked.
    answer(backend->shareableContent());
    --gRunning;
  }).detach();
}

void WindowCaptureAvailability::currentContent(Backend backend, platform::MainExecutor& completions,
                                               std::chrono::nanoseconds timeout,
                                               std::function<void(ContentResult)> done) {
  // Shared by the timer and the worker, since either may be the last to finish. exchange() returns
  // the old value, so the first to set `decided` gets false and answers; the other gets true and
  // does nothing.
  struct Race {
    std::atomic<bool> decided{false};
    std::function<void(ContentResult)> done;
    platform::CancelToken timer;
  };
  auto race = std::make_shared<Race>();
  race->done = std::move(done);
  // The timer is stored before the worker starts, because the worker reads race->timer without a
  // lock.
  race->timer = completions.postAfter(timeout, [race] {
    if (!race->decided.exchange(true)) {
      ContentResult r;
      r.kind = ContentResult::Kind::TimedOut;
      race->done(std::move(r));
    }
  });
  // `completions` is captured by reference and must outlive an answer that wins the race; a late
  // answer returns without touching it.
  request(std::move(backend), [race, &completions](CaptureResult<ShareableContent> answer) {
    if (race->decided.exchange(true)) {
      return; // too late: the time-out has answered; the content is freed here
    }
    // Cancelling only spares a useless wake-up. A timer that fires all the same finds `decided`
    // set and stays silent.
    race->timer.cancel();
    ContentResult r;
    if (answer.ok()) {
      ShareableContent& c = answer.value();
      r.windows = eligibleWindows(c.windows);
      sortWindows(r.windows);
      r.displays = std::move(c.displays);
      sortDisplays(r.displays);
      r.excludingApplications = excludedApplications(c.applications);
    } else {
      classify(answer.error(), r);
    }
    completions.post([race, r = std::move(r)]() mutable { race->done(std::move(r)); });
  });
}

// With no timer here, `done` does not run for as long as the backend gives no answer.
void WindowCaptureAvailability::currentWindows(Backend backend, platform::MainExecutor& completions,
                                               std::function<void(Result)> done) {
  request(std::move(backend), [&completions, done = std::move(done)](CaptureResult<ShareableContent> answer) {
    Result r;
    if (answer.ok()) {
      r.windows = eligibleWindows(answer.value().windows);
      sortWindows(r.windows);
    } else {
      classify(answer.error(), r);
    }
    completions.post([done, r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

void WindowCaptureAvailability::currentDisplays(Backend backend, platform::MainExecutor& completions,
                                                std::function<void(DisplaysResult)> done) {
  request(std::move(backend), [&completions, done = std::move(done)](CaptureResult<ShareableContent> answer) {
    DisplaysResult r;
    if (answer.ok()) {
      // Only the displays are moved out; the applications in the same answer are still read below.
      r.displays = std::move(answer.value().displays);
      sortDisplays(r.displays);
      r.excludingApplications = excludedApplications(answer.value().applications);
    } else {
      classify(answer.error(), r);
    }
    completions.post([done, r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

} // namespace lanternfly
