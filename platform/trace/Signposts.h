#pragma once
// Performance intervals: begin and end events, paired by an identifier, kept
// in an in-memory ring of recent events (a profiling or diagnostics reader
// measures durations from it). A SignpostLog is one (subsystem, category)
// pair, like a logger.
//
// Thread-safe: logs may be used from any thread; the ring takes a lock for
// each event (one store), so emitting is cheap enough for per-frame use.

#include <cstdint>
#include <string>
#include <vector>

namespace lanternfly::platform {

enum class SignpostEventKind { Begin, End };

class SignpostLog;

struct SignpostEvent {
  const SignpostLog* log = nullptr; // logs live for the process
  const char* name = "";            // a compile-time constant text
  SignpostEventKind kind = SignpostEventKind::Begin;
  uint64_t id = 0;
  int64_t timeNs = 0; // CLOCK_MONOTONIC
};

class SignpostLog final {
public:
  SignpostLog(std::string subsystem, std::string category);
  SignpostLog(const SignpostLog&) = delete;
  SignpostLog& operator=(const SignpostLog&) = delete;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // A fresh identifier, unique in the process, never invalidId.
  static uint64_t makeId();
  static constexpr uint64_t invalidId = 0;

  // Records an event in the ring with the current time.
  void emit(SignpostEventKind kind, const char* name, uint64_t id) const;

private:
  const std::string subsystem_;
  const std::string category_;
};

class Signposts final {
public:
  // The most recent events, oldest first, at most `limit`.
  static std::vector<SignpostEvent> recentEvents(size_t limit = ringCapacity);
  static constexpr size_t ringCapacity = 8192;
};

} // namespace lanternfly::platform
