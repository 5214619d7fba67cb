#pragma once
// Category loggers with private-value redaction and an in-memory ring of
// recent entries (the diagnostics report reads the ring).
//
// Thread-safe: loggers may be fetched and used from any thread. A message is
// formatted twice when it carries private values: the full text goes to
// stderr, the redacted text ("<private>") to the ring and the log file, so
// neither the diagnostics report nor the file holds a private value; the file
// also writes paths in the home folder from "~", as the report does.
//
//   static const auto& log = Log::get("studio.quillmere.Lanternfly", "FramePump");
//   log.info("bound sink {} for {}", Log::pub(name), Log::priv(path));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace lanternfly::platform {

enum class LogLevel { Debug, Info, Notice, Warning, Error, Fault };

struct LogEntry {
  std::chrono::system_clock::time_point time;
  LogLevel level = LogLevel::Info;
  std::string subsystem;
  std::string category;
  std::string message; // redacted form
};

template <class T> struct LogPrivate { const T& value; };
template <class T> struct LogPublic { const T& value; };

namespace log_detail {
template <class T> const T& full(const T& v) { return v; }
template <class T> const T& full(const LogPrivate<T>& v) { return v.value; }
template <class T> const T& full(const LogPublic<T>& v) { return v.value; }
template <class T> const T& redacted(const T& v) { return v; }
template <class T> const T& redacted(const LogPublic<T>& v) { return v.value; }
// Stands in for a private value; accepts (and ignores) any format spec.
struct Redacted {};
template <class T> Redacted redacted(const LogPrivate<T>&) { return {}; }
template <class T> constexpr bool isPrivate = false;
template <class T> constexpr bool isPrivate<LogPrivate<T>> = true;

std::string formatSafely(std::string_view format, fmt::format_args args);
} // namespace log_detail

class Logger final {
public:
  Logger(std::string subsystem, std::string category);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  template <class... A> void debug(std::string_view f, const A&... a) const { log(LogLevel::Debug, f, a...); }
  template <class... A> void info(std::string_view f, const A&... a) const { log(LogLevel::Info, f, a...); }
  template <class... A> void notice(std::string_view f, const A&... a) const { log(LogLevel::Notice, f, a...); }
  template <class... A> void warning(std::string_view f, const A&... a) const { log(LogLevel::Warning, f, a...); }
  template <class... A> void error(std::string_view f, const A&... a) const { log(LogLevel::Error, f, a...); }
  template <class... A> void fault(std::string_view f, const A&... a) const { log(LogLevel::Fault, f, a...); }

  template <class... A> void log(LogLevel level, std::string_view f, const A&... a) const {
    if (!enabled(level)) {
      return;
    }
    std::string full = log_detail::formatSafely(f, fmt::make_format_args(log_detail::full(a)...));
    if constexpr ((log_detail::isPrivate<A> || ...)) {
      std::string red = log_detail::formatSafely(f, fmt::make_format_args(log_detail::redacted(a)...));
      write(level, full, red);
    } else {
      write(level, full, full);
    }
  }

  bool enabled(LogLevel level) const;

private:
  void write(LogLevel level, const std::string& full, const std::string& redacted) const;

  const std::string subsystem_;
  const std::string category_;
  // The spdlog loggers, kept opaque here: one to stderr, one to the file.
  std::shared_ptr<void> stderrBackend_;
  std::shared_ptr<void> fileBackend_;
};

class Log final {
public:
  // The logger for one subsystem and category; created once, lives for the process.
  static const Logger& get(std::string_view subsystem, std::string_view category);

  template <class T> static LogPrivate<T> priv(const T& v) { return {v}; }
  template <class T> static LogPublic<T> pub(const T& v) { return {v}; }

  // The most recent entries (oldest first), at most `limit`.
  static std::vector<LogEntry> recentEntries(size_t limit = 1000);
  // Entries kept in memory; older ones fall off.
  static constexpr size_t ringCapacity = 4000;

  // Also write to a rotating file, `directory`/lanternfly.log: the folder is
  // made (or made again) the user's alone (0700), the file is 0600. Warnings
  // and errors reach the file at once, other lines within a second. From then
  // on stderr carries warnings and errors only, unless LANTERNFLY_LOG_LEVEL
  // is set. Returns false when the directory or file cannot be opened. Once
  // per process; later calls change nothing.
  static bool enableFileOutput(const std::filesystem::path& directory);
  static constexpr const char* fileName = "lanternfly.log";
  static constexpr size_t maximumFileSize = 5 * 1024 * 1024;
  static constexpr size_t keptFiles = 3;
  // Writes out what stderr and the file still buffer (before _exit()).
  static void flush();
  // Lowest level written to stderr and the file (the ring keeps Info and up
  // always). Defaults to LANTERNFLY_LOG_LEVEL or "info".
  static void setMinimumLevel(LogLevel level);
  static LogLevel minimumLevel();
  static std::string_view levelName(LogLevel level);
};

} // namespace lanternfly::platform

template <> struct fmt::formatter<lanternfly::platform::log_detail::Redacted> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') {
      ++it;
    }
    return it;
  }
  template <class Ctx> auto format(lanternfly::platform::log_detail::Redacted, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "<private>");
  }
};
