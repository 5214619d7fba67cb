/*
 * Reports changes of a mount table from a polling thread, and ejects volumes by running udisksctl.
 * A successful watch() sets up its own table descriptor, stop eventfd and thread; ending the
 * returned subscription writes to the eventfd and joins the thread. The ejector shares nothing
 * with the watcher but the log, and runs its two commands one after the other on the caller's
 * thread.
 */
#include "Lanternfly/Onboarding/VolumeServices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/Log.h"
#include "platform/process/ProcessRunner.h"

namespace lanternfly {

namespace {

const platform::Logger& volumeServicesLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "MountedSiblings");
  return logger;
}

// Cuts only the end; line breaks inside the text stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

} // namespace

MountInfoWatcher::MountInfoWatcher(std::filesystem::path file) : file_(std::move(file)) {}
MountInfoWatcher::~MountInfoWatcher() = default;

platform::Subscription MountInfoWatcher::watch(std::function<void()> changed) {
  platform::ScopedFd table(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  platform::ScopedFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!table || !stop) {
    volumeServicesLog().error("Cannot watch {} for mounts", file_.string());
    return {};
  }
  // Taken before the move below empties `stop`; the descriptor itself then belongs to the thread's
  // closure.
  int stopFd = stop.get();
  auto thread = std::make_shared<std::thread>(
      [table = std::move(table), stop = std::move(stop), changed = std::move(changed)] {
        for (;;) {
          pollfd fds[2] = {{table.get(), POLLPRI, 0}, {stop.get(), POLLIN, 0}};
          int n = ::poll(fds, 2, -1);
          if (n < 0 && errno == EINTR) {
            continue;
          }
          // Stop is tested before the table, so a change that arrives together with the stop calls
          // nothing.
          if (n < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
          }
          if ((fds[0].revents & (POLLPRI | POLLERR)) != 0) {
            // Reading the file to its end acknowledges the change.
            char buffer[4096];
            ::lseek(table.get(), 0, SEEK_SET);
            while (::read(table.get(), buffer, sizeof buffer) > 0) {
            }
            // Runs on this thread, so the callback must not end the subscription itself: the
            // thread would be joining itself.
            changed();
          }
        }
      });
  return platform::Subscription([thread, stopFd] {
    uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
    // The join also waits for a callback that is still running.
    if (thread->joinable()) {
      thread->join();
    }
  });
}

UdisksEjector::UdisksEjector(std::string searchPath) : searchPath_(std::move(searchPath)) {}
UdisksEjector::UdisksEjector() : UdisksEjector(platform::ProcessRunner::defaultSearchPath()) {}

std::optional<std::string> UdisksEjector::eject(const std::string& device) {
  // udisksctl would read a name beginning with "-" as one of its options.
  if (device.empty() || device.front() == '-') {
    return "\"" + device + "\" is not a device name";
  }
  platform::ProcessResult unmount =
      platform::ProcessRunner::run({"udisksctl", "unmount", "-b", device}, searchPath_);
  if (unmount.startError) {
    return *unmount.startError;
  }
  if (unmount.exitStatus != 0) {
    std::string why = trimmed(unmount.output);
    // The command's own words are preferred; with no output and status 1 the reason reads
    // "udisksctl unmount ended with status 1".
    return why.empty() ? "udisksctl unmount ended with status " + std::to_string(unmount.exitStatus) : why;
  }
  // The volume is gone once unmounted; a drive that cannot be powered off
  // (a loop device, a fixed disk) is no failure of the eject.
  platform::ProcessResult powerOff =
      platform::ProcessRunner::run({"udisksctl", "power-off", "-b", device}, searchPath_);
  if (!powerOff.succeeded()) {
    volumeServicesLog().info("Power-off of {} skipped: {}", device,
                             powerOff.startError ? *powerOff.startError : trimmed(powerOff.output));
  }
  return std::nullopt;
}

} // namespace lanternfly
