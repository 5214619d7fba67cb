#pragma once
// Finds the layers and textures a layer names by asset path. Asset paths
// resolve against the layer that names them. Three kinds of storage:
//
//  - UsdFolderResolver: loose files on disk. Relative paths (".." included,
//    as real asset trees use "../maps/...") are allowed; absolute paths are
//    refused as in a package. A path is opened beneath the folder it
//    climbs to from the naming layer's folder, so no symbolic link on its
//    way may lead out of that folder. Only regular files of the kinds a
//    model uses (USD layers, texture images) up to kMaxAssetBytes are read,
//    never a device or FIFO. A text layer is read as it is parsed
//    (UsdAsset::text), so one that fails early is not read to its end.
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

// A text layer's bytes, handed over as the parser asks for them.
class UsdTextSource {
public:
  virtual ~UsdTextSource() = default;
  // Appends up to `most` more bytes to `text`; false, appending nothing, at
  // the end. Throws UsdError when the file cannot be read.
  virtual bool more(std::string& text, size_t most) = 0;
};

struct UsdAsset {
  std::string identifier; // what later asset paths in it resolve against
  UsdBytes bytes;         // the whole asset; null when `text` holds it
  // A loose text layer, read as it is parsed (layers only, see openLayer).
  std::shared_ptr<UsdTextSource> text = nullptr;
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
  // The same for a layer, which may come as a UsdAsset::text source.
  virtual std::optional<UsdAsset> openLayer(const std::string& anchor, const std::string& assetPath,
                                            std::string& why) const {
    return open(anchor, assetPath, why);
  }
};

class UsdFolderResolver final : public UsdAssetResolver {
public:
  std::optional<UsdAsset> open(const std::string& anchor, const std::string& assetPath,
                               std::string& why) const override;
  std::optional<UsdAsset> openLayer(const std::string& anchor, const std::string& assetPath,
                                    std::string& why) const override;
  // Opens the file at `path` (the root layer, chosen by the user) under the
  // size cap: a text layer as a source, anything else read whole; nullopt
  // with `why` otherwise.
  static std::optional<UsdAsset> openRootLayer(const std::string& path, std::string& why);

private:
  std::optional<UsdAsset> openBeneath(const std::string& anchor, const std::string& assetPath, bool layer,
                                      std::string& why) const;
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
