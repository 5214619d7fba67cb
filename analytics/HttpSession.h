#pragma once
// The seam between the network and its users (the analytics transport's
// POSTs, the update checker's GET): one exchange, its answer or its failure.
// CurlHttpSession is the real one; tests may record.
//
// Implementations are thread-safe: post() and get() may run on several
// threads at once.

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
  // Unset: only a bounded prefix of the answer's body is kept. Set: the whole
  // body is kept, and a body longer than this ends the exchange with an error
  // as soon as the excess arrives.
  std::optional<uint64_t> maxBodyBytes;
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

  // Sends `request` as a GET (its body is not sent) and waits for the answer,
  // with the same redirect, stop and failure rules as post(). A session that
  // only posts answers every GET with an error.
  virtual HttpResult get(const HttpRequest& request, std::stop_token stop) {
    (void)request;
    (void)stop;
    return {std::nullopt, "this session cannot send GET requests"};
  }
};

} // namespace lanternfly
