#pragma once
// A small HTTP server on 127.0.0.1 for the analytics tests: it records every
// request and answers from a script (status, body, headers, delay). Bounded:
// it answers at most `maxRequests` requests (later ones lose their
// connection) and stops by itself after `lifetime`.
//
// Thread-safe: the server runs on its own thread; every member may be called
// from the test's thread. Destruction stops it at once, also mid-delay.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lanternfly::testing {

class LoopbackHttpServer final {
public:
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // wait this long before answering
  };
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
  };

  explicit LoopbackHttpServer(size_t maxRequests = 16, std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path = "/api/analytics/ingest") const;

  // Replies for the next requests, in order; when they run out, `fallback`.
  void script(std::vector<Reply> replies);
  void setFallback(Reply reply);

  std::vector<Request> requests() const;
  size_t requestCount() const;
  // Waits until `count` requests arrived or `timeout` passed.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

private:
  struct Impl;
  // Records the request; nothing when the request budget is spent.
  std::optional<Reply> nextReply(Request request);

  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  const size_t maxRequests_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::deque<Reply> script_;
  Reply fallback_;
  std::vector<Request> requests_;
  std::thread thread_;
};

} // namespace lanternfly::testing
