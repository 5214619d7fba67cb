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

} // namespace

std::error_code write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += Uuid::random().text();
  temp.replace_filename(name);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return lastError();
  }
  std::error_code ec = writeAll(fd, bytes);
  // Data on disk before the rename: after a power loss the name never points
  // at an empty or partial file.
  if (!ec && ::fdatasync(fd) != 0) {
    ec = lastError();
  }
  if (::close(fd) != 0 && !ec) {
    ec = lastError();
  }
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) {
    ec = lastError();
  }
  if (ec) {
    ::unlink(temp.c_str());
  }
  return ec;
}

} // namespace lanternfly::platform::AtomicFile
