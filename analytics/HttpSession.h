#pragma once
// The seam between the analytics transport and the network: one POST, its
// answer or its failure. CurlHttpSession is the real one; tests may record.
//
// Implementations are thread-safe: post() may run on several threads at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace lanternfly {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{60'000}; // for the whole exchange
};

struct HttpResponse {
  int status = 0;          // 0: the answer was not HTTP
  std::string body;        // the start of the body (a bounded prefix)
  uint64_t bodyBytes = 0;  // the whole body's size
};

// Exactly one of the two is meaningful: a response, or the text of an error.
struct HttpResult {
  std::optional<HttpResponse> response;
  std::string error;
};

class HttpSession {
public:
  virtual ~HttpSession() = default;

  // Sends `request` as a POST and waits for the answer; never throws.
  // Redirects to the same origin (scheme, host and port) are followed with the
  // same method, headers and body; a redirect to another origin is not
  // followed and its 3xx answer is returned, so headers never reach another
  // host. A stop request ends the exchange at once with an error.
  virtual HttpResult post(const HttpRequest& request, std::stop_token stop) = 0;
};

} // namespace lanternfly
