#pragma once
// The one settings record of the analytics module: where batches go and with
// which key, which workspace and application the events belong to, how often
// the facade flushes by itself, how many records one request carries, and
// whether the module writes diagnostic lines.
//
// A plain value: copied on assignment, read-only after construction, replaced
// whole. Safe to read from any thread once built.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lanternfly {

// Receives one finished diagnostic line (without the trailing newline).
using DiagnosticOutput = std::function<void(std::string_view line)>;

// Writes each line with a newline to the process's standard output.
DiagnosticOutput standardOutput();

class StrideMetricsConfiguration final {
public:
  // No argument is checked: every string, URL and number is accepted.
  StrideMetricsConfiguration(std::string workspaceID, std::string ingestKey, std::string appName,
                             std::string ingestURL, double flushInterval, int64_t maxBatchSize,
                             bool debugLogging);

  // The workspace every batch body names.
  const std::string& workspaceID() const { return workspaceID_; }
  // The endpoint's access key; sent only as the "X-Stride-Metrics-Key" header,
  // never written to a diagnostic line or a log.
  const std::string& ingestKey() const { return ingestKey_; }
  // Written into every event record.
  const std::string& appName() const { return appName_; }
  // Where every batch is POSTed (absolute URL text).
  const std::string& ingestURL() const { return ingestURL_; }
  // Seconds between automatic flushes; no automatic flush unless finite and > 0.
  double flushInterval() const { return flushInterval_; }
  // Most records one request carries; 0 or less means none are ever read.
  int64_t maxBatchSize() const { return maxBatchSize_; }
  // Whether the module writes diagnostic lines.
  bool debugLogging() const { return debugLogging_; }

  // The module-wide diagnostic rule: while debugLogging() is on, hands
  // "[StrideMetrics] " + message to `out`; otherwise does nothing.
  void log(std::string_view message, const DiagnosticOutput& out) const;

private:
  std::string workspaceID_;
  std::string ingestKey_;
  std::string appName_;
  std::string ingestURL_;
  double flushInterval_;
  int64_t maxBatchSize_;
  bool debugLogging_;
};

} // namespace lanternfly
