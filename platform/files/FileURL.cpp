/*
 * Turns paths into file URLs and back, working on single bytes, so a name need not be valid UTF-8.
 * Writing escapes each byte outside a fixed set; reading strips the scheme and host, cuts off a
 * query or fragment, and only then decodes.
 */
#include "platform/files/FileURL.h"

#include <cctype>

namespace lanternfly::platform {

namespace {

// '%', '?' and '#' are not in the set: written raw, pathFromFileURL() would take them for an
// escape or the end of the path.
bool keepsAsIs(unsigned char c) {
  if (std::isalnum(c)) {
    return true;
  }
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '/':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
  case ':':
  case '@':
    return true;
  default:
    return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// `prefix` must be in lower case, since only `s` is folded.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

} // namespace

std::string fileURL(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (keepsAsIs(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
  if (!startsWithNoCase(url, "file:")) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !startsWithNoCase(host, "localhost")) {
      return std::nullopt;
    }
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') {
    return std::nullopt;
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the text: a final "%4" gives -1 and the URL is refused. "%20"
    // gives 2 * 16 + 0 = 32, a space.
    int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
    int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return std::filesystem::path(path);
}

} // namespace lanternfly::platform
