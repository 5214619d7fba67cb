#include "Lanternfly/Sessions/SessionKey.h"

#include <vector>

#include "platform/text/GraphemeClusters.h"

namespace lanternfly::sessions {

namespace {

// Decodes UTF-8; an invalid byte reads as U+FFFD.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + static_cast<size_t>(length) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cont & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(length);
  }
  return out;
}

bool isDefaultIgnorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

bool keepCluster(std::string_view cluster) {
  bool anyInBasicPlane = false;
  for (char32_t c : scalars(cluster)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF) || isDefaultIgnorable(c)) {
      return false;
    }
    anyInBasicPlane = anyInBasicPlane || c <= 0xFFFF;
  }
  return anyInBasicPlane;
}

} // namespace

std::string typeableText(const std::string& utf8) {
  // Walk the clusters from the end; key texts are a few characters long.
  std::vector<std::string_view> clusters;
  std::string_view rest(utf8);
  while (!rest.empty()) {
    const size_t start = platform::lastGraphemeClusterStart(rest);
    clusters.push_back(rest.substr(start));
    rest = rest.substr(0, start);
  }
  std::string kept;
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
    if (keepCluster(*it)) {
      kept.append(*it);
    }
  }
  return kept;
}

} // namespace lanternfly::sessions
