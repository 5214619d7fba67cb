/*
 * Keeps typed settings in memory and saves them through a SettingsStorage. A set() or remove()
 * alters the values under Impl::mutex; Impl::changed() then marks them dirty, makes sure one
 * delayed write is queued, releases the lock and notifies the key's observers. writePending()
 * writes from a copy, so a slow disk does not hold up readers; the writer queue, synchronize() and
 * the destructor all go through it. Where both locks are needed, writeMutex is taken before mutex.
 */
#include "platform/settings/Settings.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/observation/ObserverList.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/SettingsJson.h"

namespace lanternfly::platform {
namespace {

const Logger& settingsLog() {
  static const Logger& log = Log::get("studio.quillmere.Lanternfly", "Settings");
  return log;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) {
    out += (out.empty() ? "" : ", ") + key;
  }
  return out;
}

} // namespace

struct Settings::Impl {
  using Observers = ObserverList<std::string, std::optional<SettingsValue>>;

  Impl(std::unique_ptr<SettingsStorage> s, std::chrono::milliseconds delay)
      : storage(std::move(s)), writeDelay(delay), writer("studio.quillmere.Lanternfly.Settings") {}

  void load();
  void setAside(const std::string& why);
  void changed(std::string key, const std::optional<SettingsValue>& value, std::unique_lock<std::mutex>& lock);
  bool writePending();
  void setWriteProblem(const std::optional<std::string>& problem);

  const std::unique_ptr<SettingsStorage> storage;
  const std::chrono::milliseconds writeDelay;

  mutable std::mutex mutex; // guards the members below
  SettingsValue::Dictionary values;
  // Lists are shared pointers so that a notification can go on using one after the lock is
  // released. A key's list stays once made.
  std::map<std::string, std::shared_ptr<Observers>, std::less<>> observers;
  bool dirty = false;          // values differ from the stored text
  bool writeScheduled = false; // a delayed write is on the writer queue
  std::optional<std::string> writeProblem;
  ObserverList<std::optional<std::string>> writeProblemObservers;

  std::mutex writeMutex; // keeps whole writes in order
  // Declared last and so destroyed first, while the members its tasks use still exist.
  SerialQueue writer;
};

// Does not stop the store from opening: when the old text cannot be kept, only the log message
// differs.
void Settings::Impl::setAside(const std::string& why) {
  std::string error;
  if (auto where = storage->setAside(error)) {
    settingsLog().error("settings in {} {}; kept the file as {}", Log::priv(storage->location()), why,
                        Log::priv(*where));
  } else {
    settingsLog().error("settings in {} {}, and the file could not be kept aside ({}); it will be replaced",
                        Log::priv(storage->location()), why, Log::priv(error));
  }
}

// Runs in the constructor with mutex held, so a write queued here cannot copy the values before
// loading is over.
void Settings::Impl::load() {
  const auto read = storage->read();
  // Nothing is marked dirty, so no file appears until a first value is set.
  if (read.status == SettingsStorage::ReadResult::Status::Missing) {
    return;
  }
  if (read.status == SettingsStorage::ReadResult::Status::Unreadable) {
    setAside("could not be read (" + read.error + "); starting with no settings");
    return;
  }
  auto decoded = SettingsJson::decode(read.text);
  if (!decoded) {
    setAside("are not a JSON object of at most " + std::to_string(SettingsJson::maxValues) +
             " values; starting with no settings");
    return;
  }
  values = std::move(decoded->values);
  // For {"a": 1, "b": null} the entry a is kept and b is rejected; the old text is set aside whole
  // and a new one holding only a is written.
  if (!decoded->rejectedKeys.empty()) {
    setAside("hold malformed values under " + joined(decoded->rejectedKeys) + ", which were dropped");
    dirty = true; // write the entries that were kept back at once
    // Set by hand because this write does not go through changed(); a change made before it runs
    // then queues no second one.
    writeScheduled = true;
    writer.async([this] { writePending(); });
  }
}

// Called with `lock` held after `key` changed; releases it and tells observers.
void Settings::Impl::changed(std::string key, const std::optional<SettingsValue>& value,
                             std::unique_lock<std::mutex>& lock) {
  dirty = true;
  // Only the change that finds the flag clear queues a write, and later ones do not push it back:
  // with a 500 ms delay, changes at 0, 100 and 300 ms share one write at about 500 ms.
  const bool schedule = !std::exchange(writeScheduled, true);
  std::shared_ptr<Observers> list;
  if (auto it = observers.find(key); it != observers.end()) {
    list = it->second;
  }
  // The mutex is not recursive, so an observer that reads or sets a value would deadlock if it
  // were still held.
  lock.unlock();
  if (schedule) {
    writer.asyncAfter(writeDelay, [this] { writePending(); });
  }
  if (list) {
    list->notify(key, value);
  }
}

bool Settings::Impl::writePending() {
  // Held from the copy to the end of the write; otherwise an older copy could land on top of a
  // newer one.
  std::lock_guard writeLock(writeMutex);
  SettingsValue::Dictionary copy;
  {
    std::lock_guard lock(mutex);
    // Cleared in the same locked step as the copy, so a change made during the disk write sets
    // both flags again and gets a write of its own.
    writeScheduled = false;
    // A delayed task whose changes synchronize() has already written ends here.
    if (!dirty) {
      return true;
    }
    dirty = false;
    copy = values;
  }
  std::string error;
  if (storage->write(SettingsJson::encode(copy), error)) {
    setWriteProblem(std::nullopt);
    return true;
  }
  {
    // The changes count as pending again, but no retry is queued here; the next change,
    // synchronize() or the destructor brings one.
    std::lock_guard lock(mutex);
    dirty = true;
  }
  settingsLog().error("could not write settings to {}: {}", Log::priv(storage->location()), Log::priv(error));
  setWriteProblem(error);
  return false;
}

// Called under writeMutex, so problems are told in the order of the writes.
void Settings::Impl::setWriteProblem(const std::optional<std::string>& problem) {
  {
    std::lock_guard lock(mutex);
    // A disk that stays full is reported once, not after each failed attempt.
    if (writeProblem == problem) {
      return;
    }
    writeProblem = problem;
  }
  // Told with mutex released, so an observer may call writeProblem() or read values.
  writeProblemObservers.notify(problem);
}

Settings::Settings(std::filesystem::path file, std::chrono::milliseconds writeDelay)
    : Settings(std::make_unique<SettingsFile>(std::move(file)), writeDelay) {}

Settings::Settings(std::unique_ptr<SettingsStorage> storage, std::chrono::milliseconds writeDelay) {
  settingsLog(); // made first, so the log outlives the shared store at exit
  impl_ = std::make_unique<Impl>(std::move(storage), writeDelay);
  std::lock_guard lock(impl_->mutex);
  impl_->load();
}

Settings::~Settings() {
  // The queue is shut down first, then this thread writes whatever is still dirty, without waiting
  // out the delay.
  impl_->writer.shutdown();
  impl_->writePending();
}

Settings& Settings::shared() {
  static Settings instance(defaultFilePath());
  return instance;
}

std::filesystem::path Settings::defaultFilePath() {
  std::filesystem::path base;
  // A relative value is passed over: with XDG_CONFIG_HOME=conf and HOME=/home/a the result is
  // /home/a/.config/Lanternfly/settings.json.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    // The password database is asked only when HOME is unset or empty, and the working directory
    // is the last resort.
    base = std::filesystem::path(home) / ".config";
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    base = std::filesystem::path(pw->pw_dir) / ".config";
  } else {
    base = std::filesystem::current_path();
  }
  return base / "Lanternfly" / "settings.json";
}

std::optional<SettingsValue> Settings::value(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->values.find(key); it != impl_->values.end()) {
    return it->second;
  }
  return std::nullopt;
}

namespace {
template <class T> std::optional<T> typed(const std::optional<SettingsValue>& v) {
  if (v) {
    if (const T* p = v->get<T>()) return *p;
  }
  return std::nullopt;
}
} // namespace

std::optional<bool> Settings::boolValue(std::string_view key) const { return typed<bool>(value(key)); }
std::optional<int64_t> Settings::integer(std::string_view key) const { return typed<int64_t>(value(key)); }
std::optional<std::string> Settings::string(std::string_view key) const { return typed<std::string>(value(key)); }
std::optional<SettingsValue::Date> Settings::date(std::string_view key) const {
  return typed<SettingsValue::Date>(value(key));
}
std::optional<SettingsValue::Data> Settings::data(std::string_view key) const {
  return typed<SettingsValue::Data>(value(key));
}
std::optional<SettingsValue::Array> Settings::array(std::string_view key) const {
  return typed<SettingsValue::Array>(value(key));
}
std::optional<SettingsValue::Dictionary> Settings::dictionary(std::string_view key) const {
  return typed<SettingsValue::Dictionary>(value(key));
}
// A whole number typed into the file without a fraction is decoded as an integer, so 2 stored
// where 2.5 used to be still reads as 2.0. Both tests look at one copy, so a change in between
// cannot mix them.
std::optional<double> Settings::doubleValue(std::string_view key) const {
  const auto v = value(key);
  if (auto i = typed<int64_t>(v)) return static_cast<double>(*i);
  return typed<double>(v);
}

void Settings::set(std::string_view key, SettingsValue value) {
  // Wrapping key and value in one array checks both in a single call, before the lock and before
  // any change, so a throw leaves the store as it was. It also keeps values that encode() would
  // throw on away from the writer.
  SettingsJson::checkStorable(SettingsValue::Array{SettingsValue(key), value});
  std::unique_lock lock(impl_->mutex);
  auto it = impl_->values.find(key);
  if (it != impl_->values.end()) {
    if (it->second == value) return;
    it->second = value;
  } else {
    it = impl_->values.emplace(std::string(key), value).first;
  }
  // changed() releases the lock before it notifies, and another thread may then erase the entry.
  // The key is therefore passed by value, and the value comes from this call's own parameter, not
  // from the map.
  impl_->changed(it->first, value, lock);
}

void Settings::remove(std::string_view key) {
  std::unique_lock lock(impl_->mutex);
  auto it = impl_->values.find(key);
  if (it == impl_->values.end()) return;
  // Copied first, because the key inside the map is destroyed with its entry.
  std::string name = it->first;
  impl_->values.erase(it);
  impl_->changed(name, std::nullopt, lock);
}

std::vector<std::string> Settings::keys() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  out.reserve(impl_->values.size());
  for (const auto& [key, value] : impl_->values) out.push_back(key);
  return out;
}

Subscription Settings::observe(std::string key, ChangeCallback callback) {
  std::shared_ptr<Impl::Observers> list;
  {
    std::lock_guard lock(impl_->mutex);
    // The key needs no value yet; an observer may wait for its first set().
    auto& slot = impl_->observers[key];
    if (!slot) slot = std::make_shared<Impl::Observers>();
    list = slot;
  }
  return list->add(std::move(callback));
}

bool Settings::synchronize() { return impl_->writePending(); }

std::string Settings::location() const { return impl_->storage->location(); }

std::optional<std::string> Settings::writeProblem() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writeProblem;
}

Subscription Settings::observeWriteProblem(WriteProblemCallback callback) {
  return impl_->writeProblemObservers.add(std::move(callback));
}

} // namespace lanternfly::platform
