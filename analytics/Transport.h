#pragma once
// Delivers one batch body to the ingest endpoint: a POST, and at most one
// retry after a pause. Reports whether the batch is finished (delivered,
// refused for good, or not serialisable) or should stay queued.
//
// A value: copies may be used from any thread at once; send() runs on the
// caller's thread and blocks while a request is in flight or a pause runs.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "analytics/HttpSession.h"
#include "analytics/StrideMetricsConfiguration.h"

namespace lanternfly {

class Transport final {
public:
  // Waits `seconds`; returns early when `stop` is requested.
  using Pause = std::function<void(std::chrono::duration<double> seconds, std::stop_token stop)>;
  static void sleepUnlessStopped(std::chrono::duration<double> seconds, std::stop_token stop);

  Transport(StrideMetricsConfiguration configuration, std::shared_ptr<HttpSession> session,
            DiagnosticOutput output = standardOutput(), Pause pause = &Transport::sleepUnlessStopped);

  const StrideMetricsConfiguration& configuration() const { return configuration_; }

  // True when the batch is finished: a 2xx or 4xx answer, or a body that is
  // not a JSON object JSON can carry. False at once for 408 and 429 (the
  // endpoint asks for the batch later), and false when both attempts failed
  // (network error, non-HTTP answer, any other status); the pauses after the
  // attempts are 0.5 s and 1.5 s. A stop request ends a pause at once.
  // Once `leaving` is requested (the process is on its way out) a failed
  // attempt ends the send with false at once, without a retry or a pause,
  // and a pause under way ends: the batch stays queued for the next run.
  bool send(const nlohmann::json& body, std::stop_token stop = {}, std::stop_token leaving = {}) const;

  // "[StrideMetrics] " + message, only while debug logging is on.
  void log(std::string_view message) const;

private:
  StrideMetricsConfiguration configuration_;
  std::shared_ptr<HttpSession> session_;
  DiagnosticOutput output_;
  Pause pause_;
};

} // namespace lanternfly
