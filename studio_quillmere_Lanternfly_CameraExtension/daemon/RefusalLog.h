#pragma once
// Log lines for connections a socket turns away, at most one a second: the
// first refusal is logged at once, later ones are counted and logged with
// their number once a second has passed, so a process that connects in a
// loop cannot flood the log (and the disk) with one line per attempt.
//
// Not thread-safe: one belongs to one socket's owner on the loop thread.

#include <cstdint>
#include <string>

namespace lanternfly {

class RefusalLog final {
public:
  static constexpr int64_t intervalNs = 1'000'000'000;

  // `what` names the socket in the lines ("tap", "sink", "control").
  explicit RefusalLog(std::string what) : what_(std::move(what)) {}

  // One connection refused at `nowNs` (a monotonic clock) because of `why`.
  void refused(const std::string& why, int64_t nowNs);
  // Logs the refusals counted but not yet logged, once the interval is over.
  void flush(int64_t nowNs);
  uint64_t total() const { return total_; }
  uint64_t linesWritten() const { return lines_; }

private:
  void write(int64_t nowNs);

  const std::string what_;
  uint64_t total_ = 0;
  uint64_t unlogged_ = 0;
  uint64_t lines_ = 0;
  std::string lastWhy_;
  int64_t lastLineNs_ = 0;
  bool logged_ = false;
};

} // namespace lanternfly
