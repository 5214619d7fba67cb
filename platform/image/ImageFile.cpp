/*
 * Loads a picture file into memory, checks its header against the size limits, and hands the kept
 * bytes to the matching decoder on request. The path, memory and texture entries all end in one
 * private fromBytes(), where the format is detected and the limits are applied. An ImageFile
 * exists only once those checks have passed, so decode() can rely on its header to choose between
 * libheif and Qt.
 */
#include "platform/image/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/image/ImageDecoding.h"

namespace lanternfly::platform {

namespace {

// Reads a whole regular file. Opened non-blocking so that a FIFO or a device
// in the file's place fails at once instead of hanging the caller.
bool readRegularFile(const std::filesystem::path& path, std::string& bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::string("cannot open the file (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat info {};
  bool ok = false;
  // Checks the open descriptor, not the path, so the file examined is the one read even if the
  // path is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (info.st_size == 0) {
    error = "the file is empty";
  } else if (static_cast<uint64_t>(info.st_size) > ImageFile::maxFileBytes) {
    error = "the file is too large";
  } else {
    // The size seen by fstat() fixes the buffer, so bytes appended during the read are left out
    // and the size limit still holds.
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A signal interrupted the call before any data arrived; nothing is lost by trying again.
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    // A file that shrank while being read is read as far as it goes.
    bytes.resize(done);
    ok = done > 0;
    if (!ok) {
      error = std::string("cannot read the file (") + std::strerror(errno) + ")";
    }
  }
  ::close(fd);
  return ok;
}

} // namespace

ImageFile::Opened ImageFile::open(const std::filesystem::path& path) {
  std::string bytes;
  Opened opened;
  if (!readRegularFile(path, bytes, opened.error)) {
    return opened;
  }
  return fromBytes(std::move(bytes));
}

ImageFile::Opened ImageFile::fromBytes(std::string bytes) { return fromBytes(std::move(bytes), false); }

ImageFile::Opened ImageFile::fromTextureBytes(std::string bytes) { return fromBytes(std::move(bytes), true); }

ImageFile::Opened ImageFile::fromBytes(std::string bytes, bool texture) {
  Opened opened;
  if (bytes.empty()) {
    opened.error = "the file is empty";
    return opened;
  }
  // HEIF is tested first. The texture flag reaches only Qt's reader, where it admits TGA.
  std::optional<Header> header = imagedecoding::looksLikeHeif(bytes)
                                     ? imagedecoding::heifHeader(bytes, opened.error)
                                     : imagedecoding::qtHeader(bytes, opened.error, texture);
  if (!header) {
    return opened;
  }
  if (header->width < 1 || header->height < 1) {
    opened.error = "the picture has no size";
    return opened;
  }
  // Checked before any pixel is decoded: the header alone decides.
  if (header->width > maxSourceSide || header->height > maxSourceSide ||
      int64_t{header->width} * header->height > maxSourcePixels) {
    // Both sides can pass while the area fails: 20000x10000 is 200,000,000 pixels, above the
    // 180,000,000 allowed. The product is taken in 64 bits because 65535x65535 overflows an int.
    opened.error = "the picture is too large (" + std::to_string(header->width) + "x" +
                   std::to_string(header->height) + ")";
    return opened;
  }
  // The constructor is private, which std::make_shared cannot reach. The bytes are moved only now,
  // after the header has been read from them.
  opened.file.reset(new ImageFile(std::move(bytes), std::move(*header), texture));
  opened.error.clear();
  return opened;
}

ImageFile::Decoded ImageFile::decode(int maxSide) const {
  // Out-of-range requests are adjusted, not refused: 0 becomes 1 and 10000 becomes 8192.
  maxSide = std::clamp(maxSide, 1, maxDecodedSide);
  return header_.format == "heif" ? imagedecoding::heifDecode(bytes_, maxSide)
                                  : imagedecoding::qtDecode(bytes_, maxSide, texture_);
}

FittedSize fitWithin(int width, int height, int maxSide) {
  maxSide = std::max(maxSide, 1);
  if (width <= maxSide && height <= maxSide) {
    return {width, height};
  }
  // The longer side sets the scale: 4000x3000 within 1000 gives 0.25, hence 1000x750.
  const double scale = static_cast<double>(maxSide) / std::max(width, height);
  // The lower clamp keeps thin pictures from vanishing: 10000x3 within 1000 rounds to a height of
  // 0, which becomes 1.
  return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, maxSide),
          std::clamp(static_cast<int>(std::lround(height * scale)), 1, maxSide)};
}

} // namespace lanternfly::platform
