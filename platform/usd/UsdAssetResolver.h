#pragma once
// Finds the layers and textures a layer names by asset path. Asset paths
// resolve against the layer that names them. Three kinds of storage:
//
//  - UsdFolderResolver: loose files on disk. Relative paths (".." included,
//    as real asset trees use "../maps/...") are allowed; absolute paths are
//    refused as in a package. Only regular files of the kinds a model uses
//    (USD layers, texture images) up to kMaxAssetBytes are read, never a
//    device, FIFO or anything under /proc, /sys or /dev.
//  - UsdPackageResolver: the entries of one USDZ package. Paths must stay
//    inside the package: absolute paths and ".." above its top are refused.
//  - UsdMemoryResolver: named byte buffers with the package's rules (tests
//    and the fuzz target).
//
// Resolvers are immutable after construction and safe to share across
// threads.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/usd/UsdBytes.h"
#include "platform/usd/UsdzArchive.h"

namespace lanternfly::platform {

struct UsdAsset {
  std::string identifier; // what later asset paths in it resolve against
  UsdBytes bytes;
};

class UsdAssetResolver {
public:
  // Largest file read from disk (layers and textures alike).
  static constexpr size_t kMaxAssetBytes = size_t{512} << 20;

  virtual ~UsdAssetResolver() = default;
  // The asset `assetPath` as written in the asset `anchor`. Returns nullopt
  // when it is missing or refused, with the reason in `why`.
  virtual std::optional<UsdAsset> open(const std::string& anchor, const std::string& assetPath,
                                       std::string& why) const = 0;
};

class UsdFolderResolver final : public UsdAssetResolver {
public:
  std::optional<UsdAsset> open(const std::string& anchor, const std::string& assetPath,
                               std::string& why) const override;
  // Reads a file on disk under the size cap; nullopt with `why` otherwise.
  static std::optional<UsdAsset> readFile(const std::string& path, std::string& why);
};

class UsdPackageResolver final : public UsdAssetResolver {
public:
  explicit UsdPackageResolver(std::shared_ptr<const UsdzArchive> archive) : archive_(std::move(archive)) {}
  std::optional<UsdAsset> open(const std::string& anchor, const std::string& assetPath,
                               std::string& why) const override;

private:
  const std::shared_ptr<const UsdzArchive> archive_;
};

class UsdMemoryResolver final : public UsdAssetResolver {
public:
  explicit UsdMemoryResolver(std::map<std::string, UsdBytes> files) : files_(std::move(files)) {}
  std::optional<UsdAsset> open(const std::string& anchor, const std::string& assetPath,
                               std::string& why) const override;

private:
  const std::map<std::string, UsdBytes> files_;
};

// Resolves `assetPath` against the folder of `anchor` inside a package-like
// tree ("dir/a.usda" + "../tex/b.png" -> "tex/b.png"). nullopt, with the
// reason, for absolute paths and paths that climb above the top.
std::optional<std::string> resolveInsidePackage(const std::string& anchor, const std::string& assetPath,
                                                std::string& why);

} // namespace lanternfly::platform
