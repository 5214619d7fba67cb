/*
 * Posts a serialized batch through the HTTP session and turns the outcome into one answer: true
 * when the caller can forget the batch, false when it should keep it. send() serializes once, then
 * loops over post, classify and pause; a settled answer returns from inside the loop, the rest
 * leave a failure text and go on to the retry code. One stop token reaches both request and pause,
 * the other only the pause and the checks around it.
 */
#include "analytics/Transport.h"

#include "analytics/JsonText.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace lanternfly {

namespace {

// The body as text when it is valid UTF-8, else empty.
std::string utf8OrEmpty(const std::string& bytes) {
  // The strict handler makes dump() throw on invalid UTF-8; the dumped text itself is discarded.
  try {
    (void)nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return bytes;
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

} // namespace

void Transport::sleepUnlessStopped(std::chrono::duration<double> seconds, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so a spurious wakeup goes back to waiting; only the timeout
  // or the stop request ends it.
  wake.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(seconds), [] { return false; });
}

Transport::Transport(StrideMetricsConfiguration configuration, std::shared_ptr<HttpSession> session,
                     DiagnosticOutput output, Pause pause)
    : configuration_(std::move(configuration)), session_(std::move(session)), output_(std::move(output)),
      pause_(std::move(pause)) {}

void Transport::log(std::string_view message) const { configuration_.log(message, output_); }

bool Transport::send(const nlohmann::json& body, std::stop_token stop, std::stop_token leaving) const {
  std::optional<std::string> text = JsonText::compactObject(body);
  // A body that cannot be serialized would fail the same way at the next flush, so it counts as
  // finished rather than staying queued.
  if (!text) {
    log("dropping batch: payload not JSON-serializable");
    return true;
  }
  const HttpRequest request{configuration_.ingestURL(),
                            {{"Content-Type", "application/json"},
                             {"X-Stride-Metrics-Key", configuration_.ingestKey()}},
                            std::move(*text),
                            std::chrono::seconds(60)};
  for (int attempt = 0;; ++attempt) {
    HttpResult result = session_->post(request, stop);
    std::string failure;
    if (!result.response) {
      failure = "transport error attempt " + std::to_string(attempt) + ": " + result.error;
    } else if (result.response->status == 0) {
      failure = "non-HTTP response on attempt " + std::to_string(attempt);
    } else {
      const HttpResponse& response = *result.response;
      if (response.status >= 200 && response.status <= 299) {
        log("flushed (status " + std::to_string(response.status) + ", " + std::to_string(response.bodyBytes) +
            " bytes)");
        return true;
      }
      if (response.status == 408 || response.status == 429) {
        // Timed out or throttled: the endpoint wants the batch later, not now.
        log("4xx " + std::to_string(response.status) + ", keeping batch for a later flush");
        return false;
      }
      // Has to come after the test for 408 and 429, which this range would otherwise drop.
      if (response.status >= 400 && response.status <= 499) {
        log("4xx " + std::to_string(response.status) + ", dropping batch: " + utf8OrEmpty(response.body));
        return true;
      }
      failure = "5xx " + std::to_string(response.status) + ", will retry";
    }
    log(failure);
    if (leaving.stop_requested()) {
      return false;
    }
    {
      // The pause ends on either request.
      std::stop_source pauseEnd;
      // Both callbacks are declared after pauseEnd and so unregister before it is destroyed. If a
      // token is already stopped, its callback runs right here and the pause starts out ended.
      std::stop_callback onStop(stop, [&pauseEnd] { pauseEnd.request_stop(); });
      std::stop_callback onLeaving(leaving, [&pauseEnd] { pauseEnd.request_stop(); });
      // The wait triples per attempt: 0.5 * 3^0 = 0.5 s, then 0.5 * 3^1 = 1.5 s.
      pause_(std::chrono::duration<double>(0.5 * std::pow(3.0, attempt)), pauseEnd.get_token());
    }
    // Attempts count from 0, so 1 is the second and last. The leaving token is asked again because
    // the request may have come during the pause.
    if (attempt == 1 || leaving.stop_requested()) {
      return false;
    }
  }
}

} // namespace lanternfly
