#include "platform/Log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/text/PrivateText.h"

namespace lanternfly::platform {
namespace {

std::optional<LogLevel> levelFromEnvironment() {
  const char* v = std::getenv("LANTERNFLY_LOG_LEVEL");
  if (v == nullptr || *v == '\0') {
    return std::nullopt;
  }
  const std::string_view s = v;
  if (s == "debug") return LogLevel::Debug;
  if (s == "notice") return LogLevel::Notice;
  if (s == "warning") return LogLevel::Warning;
  if (s == "error") return LogLevel::Error;
  return LogLevel::Info;
}

spdlog::level::level_enum toSpd(LogLevel l) {
  switch (l) {
  case LogLevel::Debug: return spdlog::level::debug;
  case LogLevel::Info:
  case LogLevel::Notice: return spdlog::level::info;
  case LogLevel::Warning: return spdlog::level::warn;
  case LogLevel::Error: return spdlog::level::err;
  case LogLevel::Fault: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

// How often lines below warning level reach the file at the latest.
constexpr std::chrono::seconds fileFlushInterval{1};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> stderrSink =
      std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  // Empty until enableFileOutput(); then the rotating file.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fileSinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::atomic<bool> fileEnabled{false};
  std::atomic<bool> fileUnflushed{false};
  std::string home; // written once, before fileEnabled
  std::mutex ringMutex;
  std::deque<LogEntry> ring;
  const std::optional<LogLevel> requested = levelFromEnvironment();
  std::atomic<LogLevel> minimum{requested.value_or(LogLevel::Info)};
};

Registry& registry() {
  static Registry* r = new Registry; // never destroyed: loggers are used during static teardown
  return *r;
}

// Once the file holds everything, stderr keeps to what needs the user's eye
// (unless LANTERNFLY_LOG_LEVEL asked for more).
LogLevel stderrMinimum(const Registry& r) {
  const LogLevel minimum = r.minimum.load();
  if (!r.fileEnabled.load(std::memory_order_acquire) || r.requested) {
    return minimum;
  }
  return std::max(minimum, LogLevel::Warning);
}

std::shared_ptr<spdlog::logger> makeBackend(const std::string& name, spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
  return logger;
}

// Flushes the file now and then, so that a killed process leaves at most the
// last second unwritten. Runs for the life of the process, as the registry.
void startFileFlusher(Registry& r) {
  std::thread([&r] {
    for (;;) {
      std::this_thread::sleep_for(fileFlushInterval);
      if (r.fileUnflushed.exchange(false)) {
        r.fileSinks->flush();
      }
    }
  }).detach();
}

// The folder only its owner may enter; false when it cannot be made so.
bool makePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    return false;
  }
  return ::chmod(directory.c_str(), 0700) == 0;
}

} // namespace

namespace log_detail {
std::string formatSafely(std::string_view format, fmt::format_args args) {
  try {
    return fmt::vformat(format, args);
  } catch (const fmt::format_error&) {
    // A redacted value can meet a numeric format spec; keep the template.
    return std::string(format);
  }
}
} // namespace log_detail

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {
  const std::string name = subsystem_ + ":" + category_;
  stderrBackend_ = makeBackend(name, registry().stderrSink);
  fileBackend_ = makeBackend(name, registry().fileSinks);
  static_cast<spdlog::logger*>(fileBackend_.get())->flush_on(spdlog::level::warn);
}

bool Logger::enabled(LogLevel level) const {
  return level >= LogLevel::Info || level >= registry().minimum.load();
}

void Logger::write(LogLevel level, const std::string& full, const std::string& redacted) const {
  Registry& r = registry();
  if (level >= stderrMinimum(r)) {
    static_cast<spdlog::logger*>(stderrBackend_.get())->log(toSpd(level), full);
  }
  if (level >= r.minimum.load() && r.fileEnabled.load(std::memory_order_acquire)) {
    // The file keeps what the diagnostics report would show: private values
    // hidden, paths in the home folder written from "~".
    static_cast<spdlog::logger*>(fileBackend_.get())->log(toSpd(level), withoutPrivateText(redacted, r.home));
    r.fileUnflushed.store(true);
  }
  if (level < LogLevel::Info) {
    return;
  }
  std::lock_guard lock(r.ringMutex);
  r.ring.push_back(LogEntry{std::chrono::system_clock::now(), level, subsystem_, category_, redacted});
  while (r.ring.size() > Log::ringCapacity) {
    r.ring.pop_front();
  }
}

const Logger& Log::get(std::string_view subsystem, std::string_view category) {
  Registry& r = registry();
  std::string key = std::string(subsystem) + '\n' + std::string(category);
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(key);
  if (it == r.loggers.end()) {
    it = r.loggers.emplace(key, std::make_unique<Logger>(std::string(subsystem), std::string(category))).first;
  }
  return *it->second;
}

std::vector<LogEntry> Log::recentEntries(size_t limit) {
  Registry& r = registry();
  std::lock_guard lock(r.ringMutex);
  size_t n = std::min(limit, r.ring.size());
  return {r.ring.end() - static_cast<std::ptrdiff_t>(n), r.ring.end()};
}

bool Log::enableFileOutput(const std::filesystem::path& directory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.fileEnabled.load()) {
    return true;
  }
  if (!makePrivateDirectory(directory)) {
    return false;
  }
  spdlog::file_event_handlers handlers;
  // Each file (the first and every one rotation opens) is the user's alone.
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
  try {
    r.fileSinks->add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (directory / fileName).string(), maximumFileSize, keptFiles, false, handlers));
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  // Files rotated away before (by an older version) become private too.
  for (size_t i = 1; i <= keptFiles; ++i) {
    const auto rotated = spdlog::sinks::rotating_file_sink_mt::calc_filename((directory / fileName).string(), i);
    ::chmod(rotated.c_str(), 0600);
  }
  const char* home = std::getenv("HOME");
  r.home = home != nullptr ? home : "";
  r.fileEnabled.store(true, std::memory_order_release);
  startFileFlusher(r);
  return true;
}

void Log::flush() {
  Registry& r = registry();
  r.stderrSink->flush();
  r.fileSinks->flush();
}

void Log::setMinimumLevel(LogLevel level) { registry().minimum.store(level); }
LogLevel Log::minimumLevel() { return registry().minimum.load(); }

std::string_view Log::levelName(LogLevel level) {
  switch (level) {
  case LogLevel::Debug: return "debug";
  case LogLevel::Info: return "info";
  case LogLevel::Notice: return "notice";
  case LogLevel::Warning: return "warning";
  case LogLevel::Error: return "error";
  case LogLevel::Fault: return "fault";
  }
  return "info";
}

} // namespace lanternfly::platform
