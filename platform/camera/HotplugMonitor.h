#pragma once
// Reports video device nodes as they appear and vanish. The udev
// implementation watches the video4linux subsystem; tests use a fake.
//
// start() may be called once; the callback then runs on the monitor's own
// thread until the monitor is destroyed.

#include <functional>
#include <memory>
#include <string>

namespace lanternfly::platform {

class HotplugMonitor {
public:
  enum class Change { added, removed };
  using Callback = std::function<void(Change change, const std::string& node)>;

  virtual ~HotplugMonitor() = default;
  // Returns false when hot-plug reports are unavailable (no udev): devices are
  // then only seen when listed.
  virtual bool start(Callback callback) = 0;

  // The udev monitor of the video4linux subsystem.
  static std::unique_ptr<HotplugMonitor> makeUdev();
};

} // namespace lanternfly::platform
