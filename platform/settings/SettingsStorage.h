#pragma once
// Where the settings store keeps its text: the settings file in the
// application, memory in tests (MemorySettingsStorage).
//
// Called by one Settings object, never by two threads at once.

#include <optional>
#include <string>

namespace lanternfly::platform {

class SettingsStorage {
public:
  virtual ~SettingsStorage() = default;

  struct ReadResult {
    enum class Status { Missing, Read, Unreadable };
    Status status = Status::Missing;
    std::string text;  // when Read
    std::string error; // when Unreadable: what failed, for the log
  };
  // The stored text; Missing when nothing was ever stored.
  virtual ReadResult read() = 0;

  // Replaces the stored text as one step: whatever happens, a later read()
  // sees either the old text or the new one, never a mix. Returns false and
  // fills `error` when the text could not be stored (the old text stays).
  virtual bool write(const std::string& text, std::string& error) = 0;

  // Moves the stored text out of the way (it could not be read back), under a
  // name that replaces nothing. Returns where it went, or nothing with `error`
  // filled when it could not be moved.
  virtual std::optional<std::string> setAside(std::string& error) = 0;

  // Where the text lives, for log messages.
  virtual std::string location() const = 0;
};

} // namespace lanternfly::platform
