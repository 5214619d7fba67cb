#include "platform/ImageRef.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace lanternfly::platform {

namespace {

// Hands the whole pages inside `bytes` back to the system. They are private
// anonymous memory that reads as zeros once dropped, so zeroed bytes stay
// what they are, and a page then costs memory again only once written.
void dropZeroedPages(std::vector<uint8_t>& bytes) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes.size()) & ~(page - 1);
  if (end > first) {
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  }
}

// Above this a blank image gives its zeroed pages back (a full-frame
// picture is 8 MB; a thumbnail's few pages are not worth a system call).
constexpr size_t dropPagesFrom = 1 << 20;

} // namespace

uint64_t newImageIdentity() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

namespace {

// An image of the given size with a fresh identity and generation 1, and
// no pixels yet.
std::shared_ptr<Image> imageOfSize(int width, int height) {
  auto image = std::make_shared<Image>();
  image->identity = newImageIdentity();
  image->generation = 1;
  image->width = width;
  image->height = height;
  return image;
}

std::shared_ptr<Image> blankImage(int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("makeImage: bad dimensions");
  }
  auto image = imageOfSize(width, height);
  image->stride = static_cast<size_t>(width) * 4;
  image->bgra.assign(image->stride * static_cast<size_t>(height), 0);
  return image;
}

} // namespace

std::shared_ptr<Image> makeImage(int width, int height) {
  auto image = blankImage(width, height);
  // Full-frame images are often mostly transparent (a caption's band, a 3D
  // model's rectangle): the rows their producer never writes cost nothing.
  if (image->bgra.size() >= dropPagesFrom) {
    dropZeroedPages(image->bgra);
  }
  return image;
}

std::shared_ptr<Image> makeImageToOverwrite(int width, int height) { return blankImage(width, height); }

namespace {

bool within(const PixelRect& area, int width, int height) {
  return area.isEmpty() || (area.x >= 0 && area.y >= 0 && area.x + area.width <= width && area.y + area.height <= height);
}

} // namespace

std::shared_ptr<Image> makeImageHolding(int width, int height, const PixelRect& held) {
  if (width <= 0 || height <= 0 || !within(held, width, height)) {
    throw std::invalid_argument("makeImageHolding: bad dimensions");
  }
  auto image = imageOfSize(width, height);
  holdArea(*image, held);
  return image;
}

void holdArea(Image& image, const PixelRect& area) {
  if (!within(area, image.width, image.height)) {
    throw std::invalid_argument("holdArea: the area is outside the image");
  }
  const PixelRect kept = area.isEmpty() ? PixelRect{} : area;
  const size_t bytes = 4 * static_cast<size_t>(kept.width) * static_cast<size_t>(kept.height);
  if (bytes > image.bgra.capacity()) {
    // A quarter more than asked: a turning model's box changes size from
    // render to render, and growing by a few pixels each time would make
    // the pixels anew each time.
    std::vector<uint8_t> larger;
    larger.reserve(bytes + bytes / 4);
    image.bgra.swap(larger);
  }
  image.bgra.resize(bytes);
  image.stride = 4 * static_cast<size_t>(kept.width);
  image.held = kept;
}

void readPixels(const Image& image, const PixelRect& area, uint8_t* out, size_t outStride) {
  const PixelRect h = image.heldArea();
  const int from = std::max(area.x, h.x), to = std::min(area.x + area.width, h.x + h.width);
  for (int j = 0; j < area.height; ++j) {
    const int y = area.y + j;
    uint8_t* row = out + outStride * static_cast<size_t>(j);
    if (y < h.y || y >= h.y + h.height || to <= from) {
      std::memset(row, 0, 4 * static_cast<size_t>(area.width));
      continue;
    }
    std::memset(row, 0, 4 * static_cast<size_t>(from - area.x));
    std::memcpy(row + 4 * static_cast<size_t>(from - area.x), image.pixel(from, y), 4 * static_cast<size_t>(to - from));
    std::memset(row + 4 * static_cast<size_t>(to - area.x), 0, 4 * static_cast<size_t>(area.x + area.width - to));
  }
}

} // namespace lanternfly::platform
