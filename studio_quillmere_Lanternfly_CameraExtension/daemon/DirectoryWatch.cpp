/*
 * Turns inotify events into batches of entry names. The constructor opens a non-blocking
 * descriptor, and the loop callback drains it at each wakeup before making one onEntries call.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/DirectoryWatch.h"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly {

DirectoryWatch::DirectoryWatch(EventLoop& loop, const std::filesystem::path& directory,
                               std::function<void(const std::vector<std::string>& names)> onEntries)
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!inotify_ || ::inotify_add_watch(inotify_.get(), directory.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
    throw platform::IpcError::fromErrno("cannot watch " + directory.string(), errno);
  }
  watch_ = loop.watch(inotify_.get(), EPOLLIN, [this, onEntries = std::move(onEntries)](uint32_t) {
    alignas(inotify_event) char buffer[4096];
    std::vector<std::string> names;
    // Reads until the emptied descriptor gives -1 (EAGAIN), which ends the loop; each read returns
    // whole records only.
    for (ssize_t n; (n = ::read(inotify_.get(), buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Events on the directory itself, such as an IN_ATTRIB for it, carry no name and have len
        // 0.
        if (ev->len > 0) {
          names.emplace_back(ev->name);
        }
        p += sizeof(inotify_event) + ev->len;
      }
    }
    if (!names.empty()) {
      onEntries(names);
    }
  });
}

} // namespace lanternfly
