#pragma once
// The settings store's file on disk.
//
// read() takes only a regular file under RegularFile::maxBytes; anything else
// is Unreadable. write() is atomic (AtomicFile); the directory is created when
// missing. setAside() renames a bad file to "<name>.corrupt-<UTC timestamp>"
// (with a counter when that name is taken).
//
// Used by one Settings object at a time (not locked).

#include <filesystem>

#include "platform/settings/SettingsStorage.h"

namespace lanternfly::platform {

class SettingsFile final : public SettingsStorage {
public:
  explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

  ReadResult read() override;
  bool write(const std::string& text, std::string& error) override;
  std::optional<std::string> setAside(std::string& error) override;
  std::string location() const override { return path_.string(); }

  const std::filesystem::path& path() const { return path_; }

private:
  const std::filesystem::path path_;
};

} // namespace lanternfly::platform
