#include "platform/ImageRef.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace lanternfly::platform {

uint64_t newImageIdentity() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

std::shared_ptr<Image> makeImage(int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("makeImage: bad dimensions");
  }
  auto image = std::make_shared<Image>();
  image->identity = newImageIdentity();
  image->generation = 1;
  image->width = width;
  image->height = height;
  image->stride = static_cast<size_t>(width) * 4;
  image->bgra.assign(image->stride * static_cast<size_t>(height), 0);
  return image;
}

std::shared_ptr<Image> makeSparseImage(int width, int height) {
  std::shared_ptr<Image> image = makeImage(width, height);
  discardPixels(*image);
  return image;
}

void discardPixels(Image& image) {
  // Whole pages inside the buffer are dropped (private anonymous memory
  // reads back as zeros once dropped); the part pages at its ends, shared
  // with the allocator's words, are cleared by hand.
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uint8_t* data = image.bgra.data();
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + image.bgra.size();
  const uintptr_t first = std::min((begin + page - 1) / page * page, end);
  const uintptr_t last = std::max(end / page * page, first);
  if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
    std::memset(data, 0, first - begin);
    std::memset(data + (last - begin), 0, end - last);
  } else {
    std::memset(data, 0, image.bgra.size());
  }
}

} // namespace lanternfly::platform
