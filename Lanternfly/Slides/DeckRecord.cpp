#include "Lanternfly/Slides/DeckRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lanternfly {

using platform::SettingsValue;

namespace {
constexpr std::string_view pathKey = "path";
constexpr std::string_view deviceKey = "device";
constexpr std::string_view inodeKey = "inode";
constexpr std::string_view sizeKey = "size";
constexpr std::string_view mtimeKey = "mtime";

std::optional<int64_t> integerAt(const SettingsValue::Dictionary& record, std::string_view key) {
  auto found = record.find(key);
  const int64_t* number = found == record.end() ? nullptr : found->second.get<int64_t>();
  return number ? std::optional<int64_t>(*number) : std::nullopt;
}
} // namespace

std::optional<SettingsValue> DeckRecord::make(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  struct stat info {};
  if (error || ::stat(absolute.c_str(), &info) != 0) {
    return std::nullopt;
  }
  SettingsValue::Dictionary record;
  record.emplace(pathKey, absolute.string());
  record.emplace(deviceKey, static_cast<int64_t>(info.st_dev));
  record.emplace(inodeKey, static_cast<int64_t>(info.st_ino));
  record.emplace(sizeKey, static_cast<int64_t>(info.st_size));
  record.emplace(mtimeKey, static_cast<int64_t>(info.st_mtim.tv_sec));
  return SettingsValue(std::move(record));
}

bool DeckRecord::canRead(const std::filesystem::path& file) { return ::access(file.c_str(), R_OK) == 0; }

DeckRecord::Resolution DeckRecord::resolve(const SettingsValue& value, const ReadCheck& readable) {
  Resolution resolution;
  const SettingsValue::Dictionary* record = value.get<SettingsValue::Dictionary>();
  auto path = record ? record->find(pathKey) : SettingsValue::Dictionary::const_iterator{};
  const std::string* text = record && path != record->end() ? path->second.get<std::string>() : nullptr;
  if (text == nullptr || text->empty()) {
    return resolution;
  }
  resolution.path = *text;
  struct stat info {};
  if (::stat(resolution.path.c_str(), &info) != 0) {
    // Gone (or a folder on the way is gone): the record points nowhere.
    // Anything else (a folder that may not be searched) is no access.
    resolution.status = errno == ENOENT || errno == ENOTDIR ? Status::unresolvable : Status::noAccess;
    return resolution;
  }
  if (!readable(resolution.path)) {
    resolution.status = Status::noAccess;
    return resolution;
  }
  const bool sameFile = integerAt(*record, deviceKey) == static_cast<int64_t>(info.st_dev) &&
                        integerAt(*record, inodeKey) == static_cast<int64_t>(info.st_ino);
  resolution.status = sameFile ? Status::resolved : Status::stale;
  return resolution;
}

} // namespace lanternfly
