/*
 * Reads a file whole into a string, after checking its type and size on the open descriptor.
 * Checking there rather than by path means the file examined is the file read, even if the path is
 * replaced meanwhile. Its own refusals and the system's errno values share std::error_code, told
 * apart by category.
 */
#include "platform/files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanternfly::platform::RegularFile {

namespace {

class Category final : public std::error_category {
public:
  const char* name() const noexcept override { return "regular file"; }
  std::string message(int code) const override {
    switch (static_cast<Error>(code)) {
    case Error::notRegular:
      return "not a regular file";
    case Error::tooLarge:
      return "larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MB";
    }
    return "unknown error";
  }
};

} // namespace

// Error codes compare categories by address, so there must be a single instance.
const std::error_category& category() {
  static const Category instance;
  return instance;
}

std::error_code read(const std::filesystem::path& path, std::string& out, std::uintmax_t cap) {
  out.clear();
  // Non-blocking, so that opening a pipe with no writer returns at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return {errno, std::generic_category()};
  }
  std::error_code ec;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ec.assign(errno, std::generic_category());
  } else if (!S_ISREG(st.st_mode)) {
    ec = Error::notRegular;
  } else if (static_cast<std::uintmax_t>(st.st_size) > cap) {
    ec = Error::tooLarge;
  } else {
    // The size only sets the reservation; the loop reads until end of file.
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        ec.assign(errno, std::generic_category());
        break;
      }
      if (n == 0) {
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
      // Checked after each append, so `out` exceeds the cap by at most one buffer.
      if (out.size() > cap) { // grew while being read
        ec = Error::tooLarge;
        break;
      }
    }
  }
  ::close(fd);
  // A failure part-way may leave bytes in `out`; the caller gets all or nothing.
  if (ec) {
    out.clear();
  }
  return ec;
}

} // namespace lanternfly::platform::RegularFile
