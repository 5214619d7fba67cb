/*
 * Writes dropped image bytes to a uniquely named file in a private directory and reports the path
 * or an error. Disk work runs on the worker, and the completion is posted to the main executor.
 * Leftover files are swept by jobs queued at construction and again at destruction, so a receiver
 * must not count on an imported file outlasting the importer. Directory and file operations go
 * through an open directory descriptor, so the directory that was checked is the one that is used.
 */
#include "Lanternfly/MainWindow/Model/DroppedImageImport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Lanternfly/MainWindow/Model/SniffImageExtension.h"
#include "platform/Log.h"
#include "platform/uuid/Uuid.h"

namespace lanternfly {

namespace {

const platform::Logger& imageImportLog() {
  static const platform::Logger& logger = platform::Log::get("studio.quillmere.Lanternfly", "ContentView");
  return logger;
}

// Owns a descriptor.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so the destructor no longer closes the descriptor.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Call it right after the failing call, before anything else can change errno.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The directory opened without following a link, checked to be a directory
// of ours that nobody else may enter. -1 with `error` otherwise.
int openPrivateDirectory(const std::filesystem::path& directory, bool create, std::string& error) {
  if (create) {
    std::error_code ignored;
    if (!std::filesystem::exists(directory.parent_path(), ignored)) {
      std::filesystem::create_directories(directory.parent_path(), ignored);
      ::chmod(directory.parent_path().c_str(), 0700);
    }
    // An existing entry is accepted here because the checks below decide whether it is fit for
    // use.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errnoText("cannot make the drop directory");
      return -1;
    }
  }
  Fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errnoText("cannot open the drop directory");
    return -1;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = errnoText("cannot read the drop directory");
    return -1;
  }
  // The mode must be exactly 0700: a directory with 0750 is refused, not repaired.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700) {
    error = "the drop directory is not a private directory of this user";
    return -1;
  }
  return fd.release();
}

bool isOurs(const char* name) { return std::string_view(name).starts_with(DroppedImageImport::filePrefix); }

} // namespace

DroppedImageImport::DroppedImageImport(std::filesystem::path directory, platform::MainExecutor& main)
    : directory_(std::move(directory)), main_(main) {
  worker_.async([directory = directory_] { removeLeftovers(directory); });
}

DroppedImageImport::~DroppedImageImport() {
  worker_.async([directory = directory_] { removeLeftovers(directory); });
  worker_.shutdown();
}

void DroppedImageImport::importBytes(std::string bytes, Completion done) {
  // The job copies the directory and refers to the executor directly, so neither it nor the posted
  // completion uses the importer itself. The executor must outlive both.
  worker_.async([directory = directory_, bytes = std::move(bytes), done = std::move(done), &main = main_]() mutable {
    Result result = write(directory, bytes);
    if (!result.file)
      imageImportLog().error("dropped image not imported: {}", platform::Log::pub(result.error));
    main.post([result = std::move(result), done = std::move(done)]() mutable { done(std::move(result)); });
  });
}

// Takes the first variable that holds an absolute path; unset, empty and relative values are
// passed over. The last resort puts the user id in the name, so users sharing a temp directory get
// separate ones.
std::filesystem::path DroppedImageImport::defaultDirectory() {
  const auto absolute = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  };
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) return *runtime / "lanternfly" / "drops";
  if (auto cache = absolute("XDG_CACHE_HOME")) return *cache / "Lanternfly" / "drops";
  if (auto home = absolute("HOME")) return *home / ".cache" / "Lanternfly" / "drops";
  return std::filesystem::temp_directory_path() / ("lanternfly-" + std::to_string(::geteuid())) / "drops";
}

DroppedImageImport::Result DroppedImageImport::write(const std::filesystem::path& directory, std::string_view bytes,
                                                     size_t cap) {
  Result result;
  // Checked before the disk is touched; data of exactly cap bytes is still accepted.
  if (bytes.size() > cap) {
    result.error = "the dropped data is larger than " + std::to_string(cap) + " bytes";
    return result;
  }
  Fd dir(openPrivateDirectory(directory, true, result.error));
  if (dir.get() < 0) return result;
  const std::string name = std::string(filePrefix) + platform::Uuid::random().text() + "." +
                           sniffImageExtension(bytes).value_or("png");
  // O_EXCL makes an existing name an error, so no file is ever overwritten.
  Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    result.error = errnoText("cannot create the dropped file");
    return result;
  }
  size_t written = 0;
  // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round offers
  // the remaining 5904. An interrupted call is repeated, and any other failure removes the partial
  // file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.error = errnoText("cannot write the dropped file");
      ::unlinkat(dir.get(), name.c_str(), 0);
      return result;
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a write error only on close, so its result counts. Releasing first
  // keeps the destructor from closing the descriptor twice.
  if (::close(file.release()) != 0) {
    result.error = errnoText("cannot write the dropped file");
    ::unlinkat(dir.get(), name.c_str(), 0);
    return result;
  }
  result.file = directory / name;
  return result;
}

// Passes false for create, so a missing directory is left missing. Only names with the import
// prefix are removed.
void DroppedImageImport::removeLeftovers(const std::filesystem::path& directory) {
  std::string ignored;
  Fd dir(openPrivateDirectory(directory, false, ignored));
  if (dir.get() < 0) return;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and dir stays
  // usable for the removals.
  DIR* listing = ::fdopendir(::dup(dir.get()));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (isOurs(entry->d_name)) ::unlinkat(dir.get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

} // namespace lanternfly
