#include "platform/settings/SettingsFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanternfly::platform {
namespace {

// Owns one file descriptor.
class Fd final {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; returns false when close() reports an error (a failed
  // delayed write on some file systems).
  bool reset() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

private:
  int fd_;
};

std::string describeErrno(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

} // namespace

SettingsStorage::ReadResult SettingsFile::read() {
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return {ReadResult::Status::Unreadable, {}, describeErrno("cannot open", path_)};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {ReadResult::Status::Unreadable, {}, describeErrno("cannot read", path_)};
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  return {ReadResult::Status::Read, std::move(text), {}};
}

bool SettingsFile::write(const std::string& text, std::string& error) {
  const std::filesystem::path dir = path_.parent_path().empty() ? "." : path_.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path temp =
      path_.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    error = describeErrno("cannot create", temp);
    return false;
  }
  bool ok = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  ok = fd.reset() && ok;
  if (!ok) {
    error = describeErrno("cannot write", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    error = describeErrno("cannot replace", path_);
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.valid()) {
    ::fsync(dirFd.get());
  }
  return true;
}

std::optional<std::string> SettingsFile::setAside(std::string& error) {
  const std::string base = path_.string() + ".corrupt-" + utcStamp();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // link() fails rather than replacing an existing file.
    if (::link(path_.c_str(), target.c_str()) == 0) {
      ::unlink(path_.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOTSUP) {
      // No hard links here: fall back to a checked rename.
      std::error_code ec;
      if (std::filesystem::exists(target, ec)) continue;
      if (::rename(path_.c_str(), target.c_str()) == 0) return target;
    }
    error = describeErrno("cannot move aside", path_);
    return std::nullopt;
  }
  error = "no free name to move " + path_.string() + " aside";
  return std::nullopt;
}

} // namespace lanternfly::platform
