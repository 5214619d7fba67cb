#include "platform/Log.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace lanternfly::platform {
namespace {

LogLevel levelFromEnvironment() {
  const char* v = std::getenv("LANTERNFLY_LOG_LEVEL");
  std::string s = v ? v : "info";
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

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
    auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
    d->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    return d;
  }();
  std::mutex ringMutex;
  std::deque<LogEntry> ring;
  std::atomic<LogLevel> minimum{levelFromEnvironment()};
};

Registry& registry() {
  static Registry* r = new Registry; // never destroyed: loggers are used during static teardown
  return *r;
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
  auto logger = std::make_shared<spdlog::logger>(subsystem_ + ":" + category_, registry().sinks);
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
  backend_ = logger;
}

bool Logger::enabled(LogLevel level) const {
  return level >= LogLevel::Info || level >= registry().minimum.load();
}

void Logger::write(LogLevel level, const std::string& full, const std::string& redacted) const {
  Registry& r = registry();
  if (level >= r.minimum.load()) {
    static_cast<spdlog::logger*>(backend_.get())->log(toSpd(level), full);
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
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    return false;
  }
  try {
    registry().sinks->add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (directory / "lanternfly.log").string(), 5 * 1024 * 1024, 3));
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  return true;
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
