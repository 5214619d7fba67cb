/*
 * Turns mount table text into pairs of source and mount point. readMountInfo() loads the file,
 * parseMountInfo() cuts it into lines and fields, and the two fields kept are unescaped. Lines
 * that don't fit the format are skipped, and a file that can't be opened gives an empty list.
 */
#include "Lanternfly/Onboarding/MountTable.h"

#include <fstream>
#include <sstream>

namespace lanternfly {

namespace {

std::string unescape(std::string_view field) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash and three octal digits become one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a
    // space. Any other backslash is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into the caller's text and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
    size_t start = i;
    while (i < line.size() && line[i] != ' ') {
      ++i;
    }
    if (i > start) {
      out.push_back(line.substr(start, i - start));
    }
  }
  return out;
}

} // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  // id parent major:minor root mount-point options [optional...] - type source super-options
  std::vector<MountEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    std::vector<std::string_view> f = fields(line);
    // In "36 35 98:0 / /mnt rw - ext4 /dev/sda1 rw" the separator is field 6 and the source field
    // 8; optional fields move both further right.
    size_t separator = 6;
    while (separator < f.size() && f[separator] != "-") {
      ++separator;
    }
    // Without a "-" the separator index runs past the last field, so the second test rejects the
    // line.
    if (f.size() < 6 || separator + 2 >= f.size() || f[4].empty() || f[4][0] != '/') {
      continue;
    }
    // Unescaping comes after splitting, so an escaped space in a path does not break the field in
    // two.
    entries.push_back({unescape(f[separator + 2]), std::filesystem::path(unescape(f[4]))});
  }
  return entries;
}

std::vector<MountEntry> readMountInfo(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseMountInfo(text.str());
}

} // namespace lanternfly
