/*
 * Builds the settings record and applies its diagnostic rule: the constructor moves each string
 * argument into its member, and log() prefixes a message and passes it to the output it is given.
 * The output is a parameter, so the record holds no sink of its own.
 */
#include "analytics/StrideMetricsConfiguration.h"

#include <cstdio>
#include <utility>

namespace lanternfly {

DiagnosticOutput standardOutput() {
  return [](std::string_view line) {
    // One write per line so lines from several threads never interleave.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output is usually block-buffered when it is not a terminal; without the flush a
    // line could wait in the buffer and be lost if the process is killed.
    std::fflush(stdout);
  };
}

StrideMetricsConfiguration::StrideMetricsConfiguration(std::string workspaceID, std::string ingestKey,
                                                       std::string appName, std::string ingestURL,
                                                       double flushInterval, int64_t maxBatchSize,
                                                       bool debugLogging)
    : workspaceID_(std::move(workspaceID)), ingestKey_(std::move(ingestKey)), appName_(std::move(appName)),
      ingestURL_(std::move(ingestURL)), flushInterval_(flushInterval), maxBatchSize_(maxBatchSize),
      debugLogging_(debugLogging) {}

void StrideMetricsConfiguration::log(std::string_view message, const DiagnosticOutput& out) const {
  // Calling an empty std::function throws std::bad_function_call, so a missing output counts as
  // logging switched off.
  if (!debugLogging_ || !out) {
    return;
  }
  std::string line = "[StrideMetrics] ";
  line.append(message);
  out(line);
}

} // namespace lanternfly
