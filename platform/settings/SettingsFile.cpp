/*
 * Reads, writes and renames one settings file, turning error codes into messages that name the
 * path, and keeps a missing file apart from an unreadable one because Settings sets only the
 * latter aside.
 */
#include "platform/settings/SettingsFile.h"

#include <cerrno>

#include "platform/files/AtomicFile.h"
#include "platform/files/MoveAside.h"
#include "platform/files/RegularFile.h"

namespace lanternfly::platform {

SettingsStorage::ReadResult SettingsFile::read() {
  std::string text;
  if (std::error_code ec = RegularFile::read(path_, text)) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return {ReadResult::Status::Unreadable, {}, "cannot read " + path_.string() + ": " + ec.message()};
  }
  return {ReadResult::Status::Read, std::move(text), {}};
}

bool SettingsFile::write(const std::string& text, std::string& error) {
  // A bare file name has an empty parent path, so the current directory is named instead.
  const std::filesystem::path dir = path_.parent_path().empty() ? "." : path_.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists is no error, so later writes pass straight through.
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  if ((ec = AtomicFile::write(path_, text))) {
    error = "cannot write " + path_.string() + ": " + ec.message();
    return false;
  }
  return true;
}

std::optional<std::string> SettingsFile::setAside(std::string& error) {
  if (auto where = moveAside(path_, error)) {
    return where->string();
  }
  return std::nullopt;
}

} // namespace lanternfly::platform
