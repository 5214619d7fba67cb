/*
 * Turns the start and finish of timed operations into signpost events, with one log per category.
 * begin checks the process-wide switch, gets the category's log and emits under a fresh
 * identifier, which the caller must hand to end to close the same interval. The logs sit in a
 * mutex-guarded map that is filled on first use.
 */
#include "shared/Perf/PerfSignposts.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/trace/Signposts.h"

namespace lanternfly {

namespace {

constexpr std::string_view subsystem = "studio.quillmere.Lanternfly.perf";

struct LogCache {
  std::mutex mutex;
  std::map<PerfSignposts::Category, std::unique_ptr<platform::SignpostLog>> logs;
};

LogCache& cache() {
  static LogCache* const instance = new LogCache(); // for the process; used from any thread until exit
  return *instance;
}

// The lookup by text searches only this list, so a new enum value must be added here as well as in
// rawValue.
constexpr PerfSignposts::Category allCategories[] = {
    PerfSignposts::Category::model3DRender, PerfSignposts::Category::model3DTick,
    PerfSignposts::Category::compositorComposite, PerfSignposts::Category::twoHandProcess};

} // namespace

std::string_view PerfSignposts::rawValue(Category category) {
  switch (category) {
  case Category::model3DRender: return "model3d-render";
  case Category::model3DTick: return "model3d-tick";
  case Category::compositorComposite: return "compositor-composite";
  case Category::twoHandProcess: return "twohand-process";
  }
  return "";
}

std::optional<PerfSignposts::Category> PerfSignposts::category(std::string_view raw) {
  for (Category c : allCategories) {
    if (rawValue(c) == raw) {
      return c;
    }
  }
  return std::nullopt;
}

const platform::SignpostLog& PerfSignposts::log(Category category) {
  LogCache& c = cache();
  std::lock_guard lock(c.mutex);
  // Inserts an empty pointer for a new category. The returned reference stays valid after the lock
  // is released because the log is on the heap and no entry is removed or replaced.
  auto& slot = c.logs[category];
  if (!slot) {
    slot = std::make_unique<platform::SignpostLog>(std::string(subsystem), std::string(rawValue(category)));
  }
  return *slot;
}

uint64_t PerfSignposts::begin(Category category, const char* name) {
  if (!enabled.load(std::memory_order_relaxed)) {
    return invalidId;
  }
  const platform::SignpostLog& signpostLog = log(category);
  uint64_t id = platform::SignpostLog::makeId();
  signpostLog.emit(platform::SignpostEventKind::Begin, name, id);
  return id;
}

void PerfSignposts::end(Category category, uint64_t id, const char* name) {
  // An identifier from a begin that ran while disabled stays silent here, even if signposts were
  // enabled in between.
  if (!enabled.load(std::memory_order_relaxed) || id == invalidId) {
    return;
  }
  log(category).emit(platform::SignpostEventKind::End, name, id);
}

} // namespace lanternfly
