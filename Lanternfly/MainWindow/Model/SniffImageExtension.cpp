#include "Lanternfly/MainWindow/Model/SniffImageExtension.h"

namespace lanternfly {

namespace {

bool startsWithAt(std::string_view bytes, size_t offset, std::string_view expected) {
  return bytes.substr(offset, expected.size()) == expected;
}

// The ftyp brand names a HEIF image when it reads as ASCII text starting
// "hei" (heic, heix, heim, ...); mif1, msf1 and hevc of the same container
// family do not.
bool isHeicBrand(std::string_view brand) {
  for (char c : brand) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return brand.substr(0, 3) == "hei";
}

} // namespace

std::optional<std::string> sniffImageExtension(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() < 12) return std::nullopt;
  if (startsWithAt(bytes, 0, "\xFF\xD8\xFF"sv)) return "jpg";
  if (startsWithAt(bytes, 0, "\x89PNG"sv)) return "png";
  if (startsWithAt(bytes, 4, "ftyp"sv) && isHeicBrand(bytes.substr(8, 4))) return "heic";
  if (startsWithAt(bytes, 0, "GIF"sv)) return "gif";
  if (startsWithAt(bytes, 0, "II\x2A\x00"sv)) return "tiff";
  if (startsWithAt(bytes, 0, "MM\x00\x2A"sv)) return "tiff";
  if (startsWithAt(bytes, 0, "BM"sv)) return "bmp";
  if (startsWithAt(bytes, 0, "RIFF"sv) && startsWithAt(bytes, 8, "WEBP"sv)) return "webp";
  return std::nullopt;
}

} // namespace lanternfly
