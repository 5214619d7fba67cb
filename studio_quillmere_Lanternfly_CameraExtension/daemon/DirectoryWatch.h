#pragma once
// Tells when entries of a directory appear (created, moved in) or change
// their attributes (udev giving a device node its permissions): how the
// daemon notices a v4l2loopback node or PipeWire's socket without polling.
//
// Lives and is destroyed on the loop thread.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"

namespace lanternfly {

class DirectoryWatch final {
public:
  // Calls `onEntries` with the names seen since the last call, once per
  // wakeup (a name may repeat). Throws platform::IpcError when the directory
  // cannot be watched.
  DirectoryWatch(EventLoop& loop, const std::filesystem::path& directory,
                 std::function<void(const std::vector<std::string>& names)> onEntries);

private:
  platform::ScopedFd inotify_;
  EventLoop::Watch watch_;
};

} // namespace lanternfly
