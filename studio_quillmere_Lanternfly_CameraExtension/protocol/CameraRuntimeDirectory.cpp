/*
 * Builds the runtime directory's path from the environment and, on request, makes sure that
 * directory is private to the user before handing the path back.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly::CameraRuntimeDirectory {

std::filesystem::path path() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (!base || base[0] != '/') {
    throw platform::IpcError("XDG_RUNTIME_DIR is not set to an absolute path");
  }
  return std::filesystem::path(base) / "lanternfly";
}

std::filesystem::path ensure() {
  std::filesystem::path dir = path();
  // Creating first and inspecting afterwards leaves no gap between a check and the creation.
  // EEXIST may mean any kind of entry, so the checks below run either way.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw platform::IpcError::fromErrno("cannot create " + dir.string(), errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    throw platform::IpcError::fromErrno("cannot inspect " + dir.string(), errno);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw platform::IpcError(dir.string() + " is not a directory owned by this user");
  }
  // Must follow the type and owner checks, since chmod follows symbolic links. An existing 0755
  // directory becomes 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    throw platform::IpcError::fromErrno("cannot restrict " + dir.string(), errno);
  }
  return dir;
}

} // namespace lanternfly::CameraRuntimeDirectory
