#pragma once
// The user-settings store: typed values under string keys, kept in one JSON
// file, "$XDG_CONFIG_HOME/Lanternfly/settings.json" (~/.config when the
// variable is unset), for the application's shared store.
//
// Thread-safe: every member may be called from any thread. Values live in
// memory behind one lock held only for a copy or a store; reads never touch
// the disk. A change is written to the file by itself shortly after it is
// made (changes made close together are written once), and synchronize()
// writes pending changes at once; destroying the store writes them too.
// Observers of a key are called after the lock is released, on the thread
// that made the change, only when the value really changed.
//
// Opening never fails: a file that cannot be read or is not a JSON object is
// moved aside (renamed "settings.json.corrupt-<UTC timestamp>"), the problem
// is logged and the store starts empty; when only some entries are malformed,
// the file is moved aside the same way, those entries are dropped (their keys
// logged) and the others are kept and written back.
//
//   auto& settings = Settings::shared();
//   settings.set("selectedCameraUID", "usb-0000:00:14.0-1");
//   auto uid = settings.string("selectedCameraUID");          // std::optional
//   auto sub = settings.observe("selectedCameraUID", [](const std::string& key, const auto& value) { ... });

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/observation/Subscription.h"
#include "platform/settings/SettingsValue.h"

namespace lanternfly::platform {

class SettingsStorage;

class Settings final {
public:
  static constexpr std::chrono::milliseconds defaultWriteDelay{500};

  // A store kept in `file` (tests pass a path in a temporary directory).
  explicit Settings(std::filesystem::path file, std::chrono::milliseconds writeDelay = defaultWriteDelay);
  // A store kept in `storage` (tests pass a MemorySettingsStorage).
  explicit Settings(std::unique_ptr<SettingsStorage> storage,
                    std::chrono::milliseconds writeDelay = defaultWriteDelay);
  // Writes pending changes (as synchronize()).
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The application's store at defaultFilePath(), made on first use and kept
  // (and written out) until the process exits.
  static Settings& shared();
  // "$XDG_CONFIG_HOME/Lanternfly/settings.json"; ~/.config stands in when the
  // variable is unset, empty or not an absolute path.
  static std::filesystem::path defaultFilePath();

  // The value under `key`, if any.
  std::optional<SettingsValue> value(std::string_view key) const;
  bool contains(std::string_view key) const { return value(key).has_value(); }

  // Typed reads: the value when one of that type is stored under `key`,
  // otherwise nothing (a value of another type counts as absent). Only
  // doubleValue() widens: it also reads an integer.
  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<double> doubleValue(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<SettingsValue::Date> date(std::string_view key) const;
  std::optional<SettingsValue::Data> data(std::string_view key) const;
  std::optional<SettingsValue::Array> array(std::string_view key) const;
  std::optional<SettingsValue::Dictionary> dictionary(std::string_view key) const;

  // Stores `value` under `key`, replacing what was there. Throws
  // std::invalid_argument, storing nothing, for a value the file cannot carry
  // exactly (a NaN or infinite double anywhere inside it, or text - also the
  // key - that is not valid UTF-8).
  void set(std::string_view key, SettingsValue value);
  // Removes `key`; nothing happens when it is absent.
  void remove(std::string_view key);
  // Every key that holds a value, sorted.
  std::vector<std::string> keys() const;

  // Called after each change of `key`'s value with the key and the new value
  // (nothing when the key was removed). Setting an equal value, or removing an
  // absent key, calls nobody.
  using ChangeCallback = std::function<void(const std::string& key, const std::optional<SettingsValue>& value)>;
  [[nodiscard]] Subscription observe(std::string key, ChangeCallback callback);

  // Writes pending changes to the file now and waits for the write. Returns
  // true when nothing was pending or the write succeeded; false when it failed
  // (logged; the changes stay pending and are tried again on the next change
  // or synchronize()).
  bool synchronize();

  // Where the values are kept, for messages.
  std::string location() const;

  // Why the last write failed ("cannot write <file>: No space left on
  // device"), or nothing once a write has succeeded (or none failed).
  std::optional<std::string> writeProblem() const;
  // Called when writeProblem() changes (a first failure, another reason, a
  // write that succeeds again), on the thread that wrote (the store's writer
  // or the caller of synchronize()).
  using WriteProblemCallback = std::function<void(const std::optional<std::string>& problem)>;
  [[nodiscard]] Subscription observeWriteProblem(WriteProblemCallback callback);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace lanternfly::platform
