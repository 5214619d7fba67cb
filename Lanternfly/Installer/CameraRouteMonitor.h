#pragma once
// Keeps the application's picture of the camera's routes (CameraRoutes) and
// of the kernel side (KernelSetup) current: it asks the daemon for STATUS and
// probes the kernel every `interval` (and at once on refresh()), off the main
// thread, and publishes what it found on the main thread. A route that comes
// or goes shows within one interval.
//
// Created, observed and destroyed on the main thread; the looks run on a
// queue of its own ("CameraRoutes").

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Lanternfly/Installer/CameraRoutes.h"
#include "Lanternfly/Installer/KernelSetupProbe.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"

namespace lanternfly {

struct CameraRouteState {
  bool known = false; // false until the first look came back
  CameraRoutes routes;
  KernelSetup kernel;
  bool operator==(const CameraRouteState&) const = default;
};

class CameraRouteMonitor final : public std::enable_shared_from_this<CameraRouteMonitor> {
public:
  static constexpr std::chrono::seconds interval{2};

  struct Looks {
    // The daemon's STATUS text; throws (any std::exception) when it does not answer.
    std::function<std::string()> askStatus;
    std::function<KernelSetup()> probeKernel = [] { return KernelSetupProbe::probe(); };
    // The daemon at `controlSocket`, asked with a short deadline.
    static Looks ofDaemon(const std::filesystem::path& controlSocket);
  };

  // Takes the first look at once. `main` must outlive the monitor.
  static std::shared_ptr<CameraRouteMonitor> start(platform::MainExecutor& main, Looks looks);
  ~CameraRouteMonitor();
  CameraRouteMonitor(const CameraRouteMonitor&) = delete;
  CameraRouteMonitor& operator=(const CameraRouteMonitor&) = delete;

  CameraRouteState state() const { return state_.get(); }
  // Called on the main thread after each change.
  [[nodiscard]] platform::Subscription observe(std::function<void(const CameraRouteState&)> changed) {
    return state_.observe(std::move(changed));
  }
  // Looks again now (after the module was loaded, a daemon restarted).
  void refresh();

private:
  CameraRouteMonitor(platform::MainExecutor& main, Looks looks) : main_(main), looks_(std::move(looks)) {}
  CameraRouteState look() const;

  platform::MainExecutor& main_;
  const Looks looks_;
  platform::Observable<CameraRouteState> state_;
  platform::SerialQueue queue_{"CameraRoutes"};
  platform::CancelToken timer_;
};

} // namespace lanternfly
