#include "platform/ImageRef.h"

#include <atomic>
#include <stdexcept>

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

} // namespace lanternfly::platform
