/*
 * Takes the place of the network so that a test can read what would have been sent. post stores a
 * copy of the request and takes the next scripted status under one lock; bodies and requests hand
 * out copies, which stay valid while further posts arrive.
 */
#pragma once
// An HttpSession for tests: records every request and answers with scripted
// statuses (200 once the script runs out). Thread-safe.

#include <deque>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/HttpSession.h"

namespace lanternfly::testing {

class RecordingHttpSession final : public HttpSession {
public:
  // A request is recorded whatever status it gets, so the counts are attempts, not successes. The
  // stop token is ignored.
  HttpResult post(const HttpRequest& request, std::stop_token) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    int status = 200;
    if (!statuses_.empty()) {
      status = statuses_.front();
      statuses_.pop_front();
    }
    return {HttpResponse{status, "", 0}, ""};
  }
  void script(std::deque<int> statuses) {
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }
  std::vector<nlohmann::json> bodies() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> result;
    // parse throws on a body that is not JSON, so malformed output fails the test here.
    for (const auto& r : requests_) result.push_back(nlohmann::json::parse(r.body));
    return result;
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::deque<int> statuses_;
};

} // namespace lanternfly::testing
