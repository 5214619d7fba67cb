#pragma once
// The error of every set-up step between the application and the camera
// daemon (connecting, binding, mapping shared memory). Per-frame paths never
// throw it: they return a status instead.

#include <stdexcept>
#include <string>

namespace lanternfly::platform {

class IpcError final : public std::runtime_error {
public:
  explicit IpcError(const std::string& what) : std::runtime_error(what) {}
  // "<what>: <strerror(err)>".
  static IpcError fromErrno(const std::string& what, int err);
};

} // namespace lanternfly::platform
