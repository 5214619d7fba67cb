/*
 * Turns version text into a signed 64-bit number. The file reader strips one line ending and hands
 * the rest to the strict parser, so a second newline or a stray blank makes the file count as
 * having no version.
 */
#include "Lanternfly/Installer/BundleVersion.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace lanternfly {

std::optional<int64_t> parseBundleVersion(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    int digit = c - '0';
    // Tested before the multiplication, since signed overflow is undefined. At value
    // -922337203685477580 a digit 8 gives that same bound and passes, reaching INT64_MIN exactly;
    // a digit 9 gives -922337203685477579 and is refused.
    if (value < (lowest + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    return value;
  }
  // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted only with a minus
  // sign.
  if (value == lowest) {
    return std::nullopt;
  }
  return -value;
}

std::optional<int64_t> readBundledVersion(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    return std::nullopt;
  }
  std::string text;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
  return parseBundleVersion(text);
}

} // namespace lanternfly
