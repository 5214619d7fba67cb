#include "platform/files/AtomicFile.h"

#include "platform/uuid/Uuid.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

// Whether `text` is a Uuid in the form Uuid::text() writes.
bool isUuidText(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (hyphen ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Removes the temporaries of `target` (named `prefix` + a Uuid) in `dir` that
// no write has changed for staleTemporaryAge: left by a writer killed
// between naming its temporary and the rename. Failures are ignored.
void removeStaleTemporaries(const std::filesystem::path& dir, const std::string& prefix) {
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    return;
  }
  DIR* listing = ::fdopendir(dirFd);
  if (listing == nullptr) {
    ::close(dirFd);
    return;
  }
  const time_t cutoff = ::time(nullptr) - static_cast<time_t>(staleTemporaryAge.count());
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
        !isUuidText(name.substr(prefix.size()))) {
      continue;
    }
    struct stat st {};
    // A writer's content goes in just before its temporary is named and
    // renamed, so one still in progress has a recent modification time.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < cutoff) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

} // namespace

std::error_code write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  const std::string prefix = name;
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
  removeStaleTemporaries(dir, prefix);
  return {};
}

} // namespace lanternfly::platform::AtomicFile
