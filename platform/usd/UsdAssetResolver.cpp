#include "platform/usd/UsdAssetResolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lanternfly::platform {
namespace {

// Joins and normalises "a/b" segments; false when ".." climbs above the top.
bool normalise(const std::string& joined, std::string& out) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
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
  return !out.empty();
}

} // namespace

std::optional<std::string> resolveInsidePackage(const std::string& anchor, const std::string& assetPath,
                                                std::string& why) {
  if (assetPath.empty()) {
    why = "empty asset path";
    return std::nullopt;
  }
  if (assetPath.front() == '/' || assetPath.find(':') != std::string::npos || assetPath.find('\\') != std::string::npos) {
    why = "absolute asset path \"" + assetPath + "\" refused inside a package";
    return std::nullopt;
  }
  const size_t slash = anchor.rfind('/');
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
  static constexpr std::array<std::string_view, 14> kinds = {
      ".usd", ".usda", ".usdc", ".usdz", ".png", ".jpg", ".jpeg", ".tga", ".bmp",
      ".gif", ".tif", ".tiff", ".webp", ".heic"};
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".heif" || std::find(kinds.begin(), kinds.end(), extension) != kinds.end();
}

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& top) {
  return std::distance(path.begin(), path.end()) >= std::distance(top.begin(), top.end()) &&
         std::equal(top.begin(), top.end(), path.begin());
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

std::optional<UsdAsset> UsdFolderResolver::readFile(const std::string& path, std::string& why) {
  // Opened without blocking (a FIFO would otherwise wait for a writer) and
  // checked on the descriptor, so what is read is what was checked.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    why = "\"" + path + "\" not found";
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "\"" + path + "\" is not a regular file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxAssetBytes) {
    why = "\"" + path + "\" is larger than " + std::to_string(kMaxAssetBytes >> 20) + " MB";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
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

std::optional<UsdAsset> UsdFolderResolver::open(const std::string& anchor, const std::string& assetPath,
                                                std::string& why) const {
  if (assetPath.empty()) {
    why = "empty asset path";
    return std::nullopt;
  }
  std::filesystem::path path(assetPath);
  if (!path.is_relative() || assetPath.find(':') != std::string::npos) {
    why = "absolute asset path \"" + assetPath + "\" refused";
    return std::nullopt;
  }
  path = (std::filesystem::path(anchor).parent_path() / path).lexically_normal();
  if (!isModelFileKind(path)) {
    why = "\"" + path.string() + "\" is not a USD layer or a texture image";
    return std::nullopt;
  }
  // Where the path really leads, links followed: never the kernel's files
  // or devices, whatever the name says.
  std::error_code error;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  for (const char* top : {"/proc", "/sys", "/dev"}) {
    if (!error && isUnder(real, top)) {
      why = "\"" + path.string() + "\" leads into " + top;
      return std::nullopt;
    }
  }
  return readFile(path.string(), why);
}

std::optional<UsdAsset> UsdPackageResolver::open(const std::string& anchor, const std::string& assetPath,
                                                 std::string& why) const {
  auto name = resolveInsidePackage(anchor, assetPath, why);
  if (!name) {
    return std::nullopt;
  }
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
  auto it = files_.find(*name);
  if (it == files_.end()) {
    why = "\"" + *name + "\" not found";
    return std::nullopt;
  }
  return UsdAsset{*name, it->second};
}

} // namespace lanternfly::platform
