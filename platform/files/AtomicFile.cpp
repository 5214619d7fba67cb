#include "platform/files/AtomicFile.h"

#include "platform/uuid/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace lanternfly::platform::AtomicFile {

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return lastError();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes and flushes `bytes` to `fd`, then closes it.
std::error_code fill(int fd, std::string_view bytes) {
  std::error_code ec = writeAll(fd, bytes);
  // Data on disk before the rename: after a power loss the name never points
  // at an empty or partial file.
  if (!ec && ::fdatasync(fd) != 0) {
    ec = lastError();
  }
  if (::close(fd) != 0 && !ec) {
    ec = lastError();
  }
  return ec;
}

} // namespace

std::error_code write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += Uuid::random().text();
  temp.replace_filename(name);
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();

  std::error_code ec;
  // The content is written into a file without a name, so a process killed
  // while writing leaves nothing behind; it is named only for the rename.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ec = writeAll(fd, bytes);
    if (!ec && ::fdatasync(fd) != 0) {
      ec = lastError();
    }
    if (!ec && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      ec = lastError();
    }
    if (::close(fd) != 0 && !ec) {
      ec = lastError();
      ::unlink(temp.c_str());
    }
    if (ec) {
      return ec;
    }
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // A file system without unnamed files: write the named temporary.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      return lastError();
    }
    if ((ec = fill(fd, bytes))) {
      ::unlink(temp.c_str());
      return ec;
    }
  } else {
    return lastError();
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ec = lastError();
    ::unlink(temp.c_str());
    return ec;
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

} // namespace lanternfly::platform::AtomicFile
