#pragma once
// GPU copies of ImageRefs, one per image identity, uploaded again only when
// the image's generation changes. Textures nobody asked for over a number of
// frames are dropped, so a replaced slide does not keep its memory.
//
// Thread contract: the context's thread only (see GpuContext). The images
// themselves may come from any thread.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/ImageRef.h"
#include "platform/gl/BgraTexture.h"

namespace lanternfly::platform {

// Where an image shows: the smallest rectangle holding every pixel whose
// alpha is not 0, and whether every pixel is fully opaque. Only the image's
// drawn area is read when it names one.
struct ImageCoverage {
  PixelRect visible;
  bool opaque = false;
};
ImageCoverage coverageOf(const Image& image);

// Whether `image` has pixels in whole rows, all there: what an upload needs
// besides fitting the GPU's largest texture.
bool isUploadable(const Image& image);

class ImageTextureCache final {
public:
  // A texture is dropped after `maxIdleFrames` calls of endFrame() without a
  // request for its identity.
  explicit ImageTextureCache(int maxIdleFrames = 30) : maxIdleFrames_(maxIdleFrames) {}
  ImageTextureCache(const ImageTextureCache&) = delete;
  ImageTextureCache& operator=(const ImageTextureCache&) = delete;

  // The texture holding `image`'s pixels, uploaded now if this identity is
  // new or its generation changed (a new generation of the same size that
  // names its drawn area goes up over that area and the one its texture
  // held before, not whole). nullptr when `image` is null or cannot be
  // uploaded (empty, too large for the GPU, a stride that is not whole
  // pixels); the previous texture of that identity is then dropped.
  const BgraTexture* textureFor(const ImageRef& image);

  // coverageOf() `image`, computed once per generation and kept as long as
  // a texture would be, whether or not the image has one (so a layer can be
  // drawn over just its visible part, or copied rather than drawn when it is
  // opaque). Uploads nothing.
  ImageCoverage coverageFor(const ImageRef& image);

  // Ends one frame: ages every image, drops the idle ones, and the textures
  // of those asked only for their coverage for as long.
  void endFrame();

  // Images held: with a texture, a coverage or both.
  size_t size() const { return entries_.size(); }
  // Uploads made so far (for tests and diagnostics).
  uint64_t uploadCount() const { return uploads_; }

private:
  struct Entry {
    uint64_t generation = 0; // the texture's
    BgraTexture texture;     // none while only the coverage was asked for
    int idleFrames = 0;        // frames since anything of it was asked for
    int textureIdleFrames = 0; // frames since its texture was
    std::optional<uint64_t> coverageGeneration; // the generation `coverage` is of
    ImageCoverage coverage;
    std::optional<PixelRect> drawnArea; // what the texture may hold besides transparent black
  };
  const int maxIdleFrames_;
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t uploads_ = 0;
};

} // namespace lanternfly::platform
