// HotplugMonitor over libudev: a thread waits on the monitor socket and an
// eventfd that wakes it for shutdown.

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "platform/camera/HotplugMonitor.h"

namespace lanternfly::platform {

namespace {

const Logger& hotplugLog() {
  return Log::get("studio.quillmere.Lanternfly", "CameraBackend");
}

class UdevHotplugMonitor final : public HotplugMonitor {
public:
  // The thread has to be joined before anything is released, because run() polls both descriptors
  // and receiveOne() reads from monitor_. Each resource is checked separately, since start() may
  // have stopped halfway.
  ~UdevHotplugMonitor() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    if (wakeFd_ >= 0) {
      ::close(wakeFd_);
    }
    if (monitor_) {
      udev_monitor_unref(monitor_);
    }
    if (udev_) {
      udev_unref(udev_);
    }
  }

  bool start(Callback callback) override {
    udev_ = udev_new();
    // The "udev" source delivers events after the udev daemon has processed its rules, so the
    // node's permissions are set by then; the "kernel" source would report earlier.
    monitor_ = udev_ ? udev_monitor_new_from_netlink(udev_, "udev") : nullptr;
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      hotplugLog().warning("camera hot-plug unavailable: cannot open the udev monitor");
      return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      hotplugLog().warning("camera hot-plug unavailable: {}", std::strerror(errno));
      return false;
    }
    // Started last, so the thread finds the monitor and the eventfd ready, and a joinable thread
    // implies a valid wakeFd_ for the destructor to write to.
    thread_ = std::thread([this, cb = std::move(callback)] { run(cb); });
    return true;
  }

private:
  void run(const Callback& callback) {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        hotplugLog().error("camera hot-plug monitor stopped: {}", std::strerror(errno));
        return;
      }
      // Shutdown is tested first, so device events still pending are dropped once the destructor
      // has written.
      if (fds[1].revents) {
        return;
      }
      if (fds[0].revents & POLLIN) {
        receiveOne(callback);
      }
    }
  }

  void receiveOne(const Callback& callback) {
    udev_device* device = udev_monitor_receive_device(monitor_);
    // Null when no event could be read, for instance because the filter rejected it; run() simply
    // polls again.
    if (!device) {
      return;
    }
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    // Events without a device node are ignored, as are actions such as "change" or "bind".
    if (action && node) {
      if (std::strcmp(action, "add") == 0) {
        callback(Change::added, node);
      } else if (std::strcmp(action, "remove") == 0) {
        callback(Change::removed, node);
      }
    }
    // action and node point into the device, so it is released only after the callback has run.
    udev_device_unref(device);
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wakeFd_ = -1;
  std::thread thread_;
};

} // namespace

std::unique_ptr<HotplugMonitor> HotplugMonitor::makeUdev() { return std::make_unique<UdevHotplugMonitor>(); }

} // namespace lanternfly::platform
