/*
 * Turns an asset path written in one asset into an opened asset, or into nothing plus a reason in
 * `why`. Disk paths are split into a folder to climb to and a rest opened beneath it, then checked
 * and read through the open descriptor. Package and memory paths are pure string work:
 * resolveInsidePackage normalises them and the result is the lookup key. Each returned identifier
 * serves as the anchor for the paths that asset names, so lookups chain from the root layer.
 */
#include "platform/usd/UsdAssetResolver.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/usd/UsdError.h"

namespace lanternfly::platform {
namespace {

// Joins and normalises "a/b" segments; false when ".." climbs above the top.
bool normalise(const std::string& joined, std::string& out) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    // Empty parts (from "a//b" or a trailing slash) and "." are dropped. Joined
    // "dir/sub/../tex/b.png" pushes dir and sub, pops sub, and gives "dir/tex/b.png".
    size_t end = joined.find('/', start);
    if (end == std::string::npos) {
      end = joined.size();
    }
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) {
        return false;
      }
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  out.clear();
  for (const std::string& part : parts) {
    out += (out.empty() ? "" : "/") + part;
  }
  // A path that cancels itself out, such as "a/..", names no file and fails like one that climbs
  // too far.
  return !out.empty();
}

} // namespace

std::optional<std::string> resolveInsidePackage(const std::string& anchor, const std::string& assetPath,
                                                std::string& why) {
  if (assetPath.empty()) {
    why = "empty asset path";
    return std::nullopt;
  }
  // A backslash is refused too, because normalise splits on '/' alone and would keep "..\x" as one
  // ordinary name.
  if (assetPath.front() == '/' || assetPath.find(':') != std::string::npos || assetPath.find('\\') != std::string::npos) {
    why = "absolute asset path \"" + assetPath + "\" refused inside a package";
    return std::nullopt;
  }
  const size_t slash = anchor.rfind('/');
  // The trailing slash stays so the asset path can be appended directly; an anchor without a slash
  // sits at the top and gives an empty folder.
  const std::string folder = slash == std::string::npos ? std::string() : anchor.substr(0, slash + 1);
  std::string resolved;
  if (!normalise(folder + assetPath, resolved)) {
    why = "asset path \"" + assetPath + "\" leaves the package";
    return std::nullopt;
  }
  return resolved;
}

namespace {

// The kinds of file a model names: its layers and the textures the image
// reader decodes.
bool isModelFileKind(const std::filesystem::path& path) {
  // The size must match the list: a spare slot would be an empty string_view and would match a
  // file name with no extension. Entries are lower case because the extension is lowered before
  // the search.
  static constexpr std::array<std::string_view, 14> kinds = {
      ".usd", ".usda", ".usdc", ".usdz", ".png", ".jpg", ".jpeg", ".tga", ".bmp",
      ".gif", ".tif", ".tiff", ".webp", ".heic"};
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".heif" || std::find(kinds.begin(), kinds.end(), extension) != kinds.end();
}

// Sole owner of a descriptor, with -1 for none; copying is deleted because two owners would close
// the same number twice.
struct FileDescriptor {
  explicit FileDescriptor(int fd) : fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
  void reset(int other) {
    if (fd >= 0) ::close(fd);
    fd = other;
  }
  int fd = -1;
};

// `relative` (lexically normal, no "..") opened beneath the folder `dirFd`
// without blocking (a FIFO would otherwise wait for a writer): the kernel
// refuses a symbolic link that leads out of the folder, an absolute one, and
// /proc's magic links. Where the kernel has no openat2 (before 5.6), the
// path is walked a name at a time and no link is followed at all.
int openFileBeneath(int dirFd, const std::string& relative) {
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // Zeroed because openat2 rejects a non-zero mode when no file is being created.
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
  // Only ENOSYS leads to the walk below; any other failure is the kernel's answer and returns with
  // its errno for openBeneath to report.
  if (fd >= 0 || errno != ENOSYS) {
    return static_cast<int>(fd);
  }
  // Works on a duplicate, since `at` closes each folder it leaves and dirFd still belongs to the
  // caller.
  FileDescriptor at(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  size_t start = 0;
  while (at.fd >= 0) {
    const size_t slash = relative.find('/', start);
    const std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      return ::openat(at.fd, name.c_str(), flags | O_NOFOLLOW);
    }
    // The argument is evaluated before reset closes the old folder, so openat still has a valid
    // starting point. For "tex/wood/a.png" this opens tex, then wood, and the last name goes
    // through the file open above.
    at.reset(::openat(at.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    start = slash + 1;
  }
  return -1;
}

// A text layer read from its file as the parser asks, never past the cap.
class FileTextSource final : public UsdTextSource {
public:
  FileTextSource(int fd, std::string path) : file_(fd), path_(std::move(path)) {}
  bool more(std::string& text, size_t most) override {
    // The inner min keeps the unsigned subtraction from wrapping. With 511 MiB already read of the
    // 512 MiB cap, a request for 4 MiB is cut to 1 MiB; at the cap the source reports its end.
    most = std::min(most, UsdAssetResolver::kMaxAssetBytes - std::min(read_, UsdAssetResolver::kMaxAssetBytes));
    if (most == 0) {
      return false;
    }
    const size_t before = text.size();
    text.resize(before + most);
    ssize_t n;
    do {
      n = ::read(file_.fd, text.data() + before, most);
    } while (n < 0 && errno == EINTR);
    // Trims the text back to the bytes that arrived, before any throw, so the caller never sees
    // the zero filler from the resize above.
    text.resize(before + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      throw UsdError(path_, "", "could not be read");
    }
    read_ += static_cast<size_t>(n);
    return n > 0;
  }

private:
  FileDescriptor file_;
  const std::string path_;
  size_t read_ = 0;
};

// The asset in the open file `fd` (checked on the descriptor, so what is
// read is what was checked): a regular file under the cap, a text layer as
// a source when `layer`, anything else read whole.
std::optional<UsdAsset> assetFromFile(int fd, const std::string& path, bool layer, std::string& why) {
  // Takes ownership at once, so every early return closes the descriptor.
  FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "\"" + path + "\" is not a regular file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(info.st_size) > UsdAssetResolver::kMaxAssetBytes) {
    why = "\"" + path + "\" is larger than " + std::to_string(UsdAssetResolver::kMaxAssetBytes >> 20) + " MB";
    return std::nullopt;
  }
  constexpr std::string_view textHeader = "#usda";
  char start[textHeader.size()];
  // pread leaves the file offset at 0, so both the text source and the read loop below start from
  // the first byte.
  if (layer && ::pread(file.fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
      std::string_view(start, sizeof start) == textHeader) {
    // release hands the descriptor to the source, which keeps the file open for as long as it
    // lives.
    return UsdAsset{path, nullptr, std::make_shared<FileTextSource>(file.release(), path)};
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // One read may return fewer bytes than asked, hence the loop. A file that shrinks after fstat
  // gives 0 here and is refused instead of leaving a zeroed tail.
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "\"" + path + "\" could not be read";
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  return UsdAsset{path, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))};
}

} // namespace

std::optional<UsdAsset> UsdFolderResolver::openRootLayer(const std::string& path, std::string& why) {
  // The path is opened as given, with no check of its extension or folder. O_NONBLOCK lets a FIFO
  // open return, so the regular-file test can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = "\"" + path + "\" not found";
    return std::nullopt;
  }
  return assetFromFile(fd, path, true, why);
}

std::optional<UsdAsset> UsdFolderResolver::open(const std::string& anchor, const std::string& assetPath,
                                                std::string& why) const {
  // Passing false means even a "#usda" file arrives whole in `bytes`, so callers of open need not
  // handle a text source.
  return openBeneath(anchor, assetPath, false, why);
}

std::optional<UsdAsset> UsdFolderResolver::openLayer(const std::string& anchor, const std::string& assetPath,
                                                     std::string& why) const {
  return openBeneath(anchor, assetPath, true, why);
}

std::optional<UsdAsset> UsdFolderResolver::openBeneath(const std::string& anchor, const std::string& assetPath,
                                                       bool layer, std::string& why) const {
  namespace fs = std::filesystem;
  if (assetPath.empty()) {
    why = "empty asset path";
    return std::nullopt;
  }
  fs::path path(assetPath);
  if (!path.is_relative() || assetPath.find(':') != std::string::npos) {
    why = "absolute asset path \"" + assetPath + "\" refused";
    return std::nullopt;
  }
  // Used for the kind check, the messages and the identifier; the file itself is reached through
  // `folder` and `rest`.
  const fs::path named = (fs::path(anchor).parent_path() / path).lexically_normal();
  if (!isModelFileKind(named)) {
    why = "\"" + named.string() + "\" is not a USD layer or a texture image";
    return std::nullopt;
  }
  // The folder the path climbs to from the naming layer's ("../../maps/a.png"
  // climbs two), and the rest of it below that folder: the rest is opened
  // beneath the folder, so no link on its way leads anywhere else.
  fs::path folder = fs::absolute(fs::path(anchor)).lexically_normal().parent_path();
  fs::path rest;
  // Normalising first gathers the ".." parts at the front. From /work/models/chair/a.usda,
  // "../../maps/a.png" moves `folder` to /work and leaves `rest` as maps/a.png.
  for (const fs::path& part : path.lexically_normal()) {
    if (part == ".." && rest.empty()) {
      folder = folder.parent_path();
    } else {
      rest /= part;
    }
  }
  rest = rest.lexically_normal();
  if (rest.empty() || *rest.begin() == "..") {
    why = "\"" + named.string() + "\" not found";
    return std::nullopt;
  }
  // Links in the folder's own path are followed as usual; the confinement starts below this
  // descriptor.
  FileDescriptor folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int fd = folderFd.fd < 0 ? -1 : openFileBeneath(folderFd.fd, rest.string());
  if (fd < 0) {
    // EXDEV is how openat2 reports a path that would leave the folder; ELOOP covers refused links.
    why = errno == EXDEV || errno == ELOOP ? "\"" + named.string() + "\" leads out of " + folder.string()
                                           : "\"" + named.string() + "\" not found";
    return std::nullopt;
  }
  return assetFromFile(fd, named.string(), layer, why);
}

std::optional<UsdAsset> UsdPackageResolver::open(const std::string& anchor, const std::string& assetPath,
                                                 std::string& why) const {
  auto name = resolveInsidePackage(anchor, assetPath, why);
  if (!name) {
    return std::nullopt;
  }
  // The normalised name must equal the entry's name in the archive. UsdPackageResolver does not
  // override openLayer, so its text layers also come as bytes.
  const UsdzArchive::Entry* entry = archive_->find(*name);
  if (!entry) {
    why = "\"" + *name + "\" is not in the package";
    return std::nullopt;
  }
  return UsdAsset{*name, archive_->copy(*entry)};
}

std::optional<UsdAsset> UsdMemoryResolver::open(const std::string& anchor, const std::string& assetPath,
                                                std::string& why) const {
  auto name = resolveInsidePackage(anchor, assetPath, why);
  if (!name) {
    return std::nullopt;
  }
  // Keys are compared exactly, case included, so a buffer is found only if it was stored under a
  // normalised name such as "tex/b.png".
  auto it = files_.find(*name);
  if (it == files_.end()) {
    why = "\"" + *name + "\" not found";
    return std::nullopt;
  }
  return UsdAsset{*name, it->second};
}

} // namespace lanternfly::platform
