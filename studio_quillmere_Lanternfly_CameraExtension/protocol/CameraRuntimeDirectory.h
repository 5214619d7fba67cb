#pragma once
// Where the camera daemon's sockets and lock live: $XDG_RUNTIME_DIR/lanternfly,
// a directory only its user can enter. Never a world-writable temporary
// directory: anyone who could create the socket there could pose as the daemon.

#include <filesystem>

namespace lanternfly::CameraRuntimeDirectory {

// $XDG_RUNTIME_DIR/lanternfly. Throws platform::IpcError when XDG_RUNTIME_DIR
// is unset or not absolute.
std::filesystem::path path();

// Creates the directory with mode 0700 when missing; when present, checks it
// is a real directory (not a symbolic link) owned by this user and narrows its
// mode to 0700. Returns the path; throws platform::IpcError otherwise.
std::filesystem::path ensure();

} // namespace lanternfly::CameraRuntimeDirectory
