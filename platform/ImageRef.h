#pragma once
// An immutable BGRA image handed between threads (slides, thumbnails,
// captions, 3D layers, captured windows). `identity` names the producer's
// image slot and `generation` its content version, so the compositor can keep
// one GPU upload per (identity, generation) and upload again only when the
// content changed.
//
// Thread-safe: an Image never changes after it is made; share it freely.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lanternfly::platform {

// A rectangle of pixels, row 0 at the top; empty when width or height is 0.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool isEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect&) const = default;
};

struct Image {
  uint64_t identity = 0;
  uint64_t generation = 0;
  int width = 0;
  int height = 0;
  size_t stride = 0; // bytes per row, at least width * 4
  // Straight (not premultiplied) alpha unless the producer says otherwise.
  bool premultiplied = false;
  std::vector<uint8_t> bgra;
  // Where the producer may have drawn, when it knows: every pixel outside
  // this rectangle is transparent black (all four bytes 0), so a consumer
  // need not read or copy them. Nothing: any pixel may hold something.
  std::optional<PixelRect> drawnArea;
  // Where the pixels are held, when the producer keeps only part of the
  // image (a rendered model, a few hundred pixels of a full frame): `bgra`
  // then holds that rectangle alone, `stride` bytes a row from its top-left
  // pixel, and every pixel outside it is transparent black. A full-frame
  // image drawn only in a box still costs a page or two per row it touches;
  // the box alone costs its pixels. Nothing: every pixel is held.
  std::optional<PixelRect> held;

  // The rectangle of the image whose pixels `bgra` holds.
  PixelRect heldArea() const { return held.value_or(PixelRect{0, 0, width, height}); }
  // Whether heldArea() lies within the image and `bgra`, `stride` bytes a
  // row of whole pixels, has room for all of it.
  bool holdsItsArea() const {
    const PixelRect h = heldArea();
    if (h.isEmpty()) {
      return true;
    }
    return h.x >= 0 && h.y >= 0 && h.x + h.width <= width && h.y + h.height <= height && stride % 4 == 0 &&
           stride >= 4 * static_cast<size_t>(h.width) &&
           bgra.size() >= stride * static_cast<size_t>(h.height - 1) + 4 * static_cast<size_t>(h.width);
  }
  // The pixel at (x, y), which must lie within heldArea().
  const uint8_t* pixel(int x, int y) const {
    const PixelRect h = heldArea();
    return bgra.data() + stride * static_cast<size_t>(y - h.y) + 4 * static_cast<size_t>(x - h.x);
  }
};

using ImageRef = std::shared_ptr<const Image>;

// A fresh identity, unique in the process.
uint64_t newImageIdentity();

// A blank (transparent black) image of the given size with a fresh identity
// and generation 1, returned mutable so the producer can fill it before
// publishing it as an ImageRef. A large one holds memory only for the pages
// of its pixels that are written.
std::shared_ptr<Image> makeImage(int width, int height);
// The same for a producer about to write every pixel (a rendered page, a
// scaled copy): its pages are kept as the zeroing brought them in, where
// dropping them would only have the producer's writes fault them in again.
std::shared_ptr<Image> makeImageToOverwrite(int width, int height);
// A width x height image that holds only the pixels of `held` (within the
// image; it may be empty), all transparent black, for a producer about to
// write them: the rest of the image is transparent black without costing
// memory.
std::shared_ptr<Image> makeImageHolding(int width, int height, const PixelRect& held);
// Makes `image` (nobody else's yet) hold `area` instead, all of it to be
// written by the caller: its pixels are kept where they are large enough
// (what they held is left for the caller to overwrite), else made anew. The
// identity and generation stay.
void holdArea(Image& image, const PixelRect& area);

// Copies the pixels of `area` (within `image`) to `out`, `outStride` bytes
// a row, transparent black where `image` holds nothing.
void readPixels(const Image& image, const PixelRect& area, uint8_t* out, size_t outStride);

} // namespace lanternfly::platform
