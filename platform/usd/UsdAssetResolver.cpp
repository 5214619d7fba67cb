#include "platform/usd/UsdAssetResolver.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

std::optional<UsdAsset> UsdFolderResolver::readFile(const std::string& path, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = "\"" + path + "\" not found";
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "\"" + path + "\" is not a regular file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxAssetBytes) {
    why = "\"" + path + "\" is larger than " + std::to_string(kMaxAssetBytes >> 20) + " MB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    why = "\"" + path + "\" could not be read";
    return std::nullopt;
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
  if (path.is_relative()) {
    path = std::filesystem::path(anchor).parent_path() / path;
  }
  return readFile(path.lexically_normal().string(), why);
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
