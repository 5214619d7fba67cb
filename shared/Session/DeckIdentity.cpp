#include "shared/Session/DeckIdentity.h"

#include <sys/stat.h>

#include "platform/crypto/Sha256.h"
#include "platform/files/FileURL.h"

namespace lanternfly {

namespace {

std::string standardizedPath(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

// Seconds since 1970, truncated toward zero (-1.5 s gives -1).
long long truncatedSeconds(const struct timespec& t) {
  long long seconds = t.tv_sec;
  if (seconds < 0 && t.tv_nsec > 0) {
    seconds += 1;
  }
  return seconds;
}

} // namespace

std::optional<std::string> DeckIdentity::hash(std::string_view fileURL) {
  auto path = platform::pathFromFileURL(fileURL);
  if (!path) {
    return std::nullopt;
  }
  const std::string standardized = standardizedPath(*path);
  // Follows a final symbolic link: editing the deck a link points at must
  // change the identity, while the link's own path still keys it apart.
  struct stat st {};
  if (::stat(standardized.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const std::string key = standardized + "|" + std::to_string(static_cast<long long>(st.st_size)) + "|" +
                          std::to_string(truncatedSeconds(st.st_mtim));
  return platform::sha256Hex(key);
}

} // namespace lanternfly
