#include "platform/ImageRef.h"

#include <atomic>
#include <cstdint>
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

std::shared_ptr<Image> blankImage(int width, int height) {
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

} // namespace lanternfly::platform
