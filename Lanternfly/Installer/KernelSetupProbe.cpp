/*
 * Works out how far the v4l2loopback setup has got and returns the first obstacle with its reason.
 * The checks build on each other: kernel support, then the module, then the device node, then
 * opening it. Files under the given roots answer the early steps, and a real open() answers the
 * last.
 */
#include "Lanternfly/Installer/KernelSetupProbe.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"

namespace lanternfly::KernelSetupProbe {
namespace {

std::string runningRelease() {
  utsname name{};
  return ::uname(&name) == 0 ? std::string(name.release) : std::string();
}

// A v4l2loopback.ko (compressed or not) anywhere under the release's tree,
// where DKMS and the distribution put it.
bool moduleInstalled(const std::filesystem::path& modulesRoot, const std::string& release) {
  std::error_code ec;
  const auto root = modulesRoot / release;
  if (!std::filesystem::is_directory(root, ec)) {
    return false;
  }
  // Errors go to ec instead of being thrown. One while opening or advancing ends the walk, and the
  // module then counts as not installed.
  auto it = std::filesystem::recursive_directory_iterator(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The prefix also matches compressed modules, such as v4l2loopback.ko.xz.
    if (it->path().filename().string().starts_with("v4l2loopback.ko")) {
      return true;
    }
  }
  return false;
}

} // namespace

KernelSetup probe(const KernelSetupRoots& roots) {
  using State = KernelSetup::State;
  std::error_code ec;
  const bool hasVideoClass = std::filesystem::is_directory(roots.sys / "class" / "video4linux", ec);
  const bool hasModules = std::filesystem::exists(roots.proc / "modules", ec);
  const bool loaded = std::filesystem::exists(roots.sys / "module" / "v4l2loopback", ec);
  // All three signs must be absent. With only the video4linux class present, the result is
  // moduleMissing instead, which needsApproval() counts as an administrator's step.
  if (!hasVideoClass && !hasModules && !loaded) {
    return {State::noVideo4Linux, "this kernel has no video4linux devices and no loadable modules"};
  }
  if (!loaded) {
    const std::string release = roots.kernelRelease.empty() ? runningRelease() : roots.kernelRelease;
    if (!moduleInstalled(roots.modules, release)) {
      return {State::moduleMissing, "v4l2loopback is not installed for kernel " + release};
    }
    return {State::moduleNotLoaded, "v4l2loopback is installed but not loaded"};
  }
  const auto found = V4l2LoopbackProbe::find(roots.sys, roots.dev);
  if (!found.node) {
    return {State::deviceMissing, found.reason};
  }
  const int fd = ::open(found.node->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Saved first, because building the message below may change errno.
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      return {State::deviceInaccessible, found.node->string() + " cannot be opened: " + std::strerror(error)};
    }
    return {State::deviceMissing, found.node->string() + " cannot be opened: " + std::strerror(error)};
  }
  ::close(fd);
  return {State::ready, found.node->string()};
}

} // namespace lanternfly::KernelSetupProbe
