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

  const uint8_t* pixel(int x, int y) const { return bgra.data() + stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x); }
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

} // namespace lanternfly::platform
