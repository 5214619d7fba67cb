#include "Lanternfly/Installer/CameraRouteMonitor.h"

#include <exception>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"

namespace lanternfly {

namespace {
// A daemon busy with frames still answers well within this; one that does
// not is as good as absent for the routes.
constexpr int statusTimeoutMs = 500;
} // namespace

CameraRouteMonitor::Looks CameraRouteMonitor::Looks::ofDaemon(const std::filesystem::path& controlSocket) {
  Looks looks;
  looks.askStatus = [controlSocket] { return ControlClient::request(controlSocket, "STATUS", statusTimeoutMs); };
  return looks;
}

std::shared_ptr<CameraRouteMonitor> CameraRouteMonitor::start(platform::MainExecutor& main, Looks looks) {
  std::shared_ptr<CameraRouteMonitor> monitor(new CameraRouteMonitor(main, std::move(looks)));
  std::weak_ptr<CameraRouteMonitor> weak = monitor;
  monitor->timer_ = main.postRepeating(interval, [weak] {
    if (auto self = weak.lock()) {
      self->refresh();
    }
  });
  monitor->refresh();
  return monitor;
}

CameraRouteMonitor::~CameraRouteMonitor() {
  timer_.cancel();
  queue_.shutdown();
}

CameraRouteState CameraRouteMonitor::look() const {
  CameraRouteState found;
  found.known = true;
  try {
    found.routes = CameraRoutes::fromStatus(looks_.askStatus());
  } catch (const std::exception& e) {
    found.routes = CameraRoutes::unanswered(e.what());
  }
  found.kernel = looks_.probeKernel();
  return found;
}

void CameraRouteMonitor::refresh() {
  std::weak_ptr<CameraRouteMonitor> weak = weak_from_this();
  queue_.async([this, weak] {
    CameraRouteState found = look(); // the queue is joined before the monitor goes
    main_.post([weak, found] {
      if (auto self = weak.lock()) {
        self->state_.set(found);
      }
    });
  });
}

} // namespace lanternfly
