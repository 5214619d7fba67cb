/*
 * Answers HTTP requests on a loopback port with one background thread that runs the io_context.
 * acceptLoop hands each accepted socket to a Connection, which cycles through reading, asking the
 * responder, waiting out the delay and writing. The responder is nextReply, which runs on the
 * server's thread, while scripts are set and requests inspected from the test's thread; mutex_
 * guards what they share. Listening and the first asynchronous operations must be set up before
 * the thread starts, and the destructor stops and joins it before the members go away.
 */
#include "analytics/tests/LoopbackHttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace lanternfly::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// io is declared first, so it is built before the acceptor and the timer that use it and destroyed
// after them.
struct LoopbackHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer lifetime{io};
};

namespace {

// One connection: read a request, wait the reply's delay, answer, repeat
// while the client keeps the connection alive.
class Connection : public std::enable_shared_from_this<Connection> {
public:
  using Responder = std::function<std::optional<LoopbackHttpServer::Reply>(LoopbackHttpServer::Request)>;
  // Members are initialized in declaration order, so the timer takes its executor from the socket_
  // member, not from the parameter that was moved from.
  Connection(tcp::socket socket, Responder responder)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), responder_(std::move(responder)) {}

  // A parser serves one message only, so each round makes a new one. buffer_ stays, since it may
  // already hold the first bytes of the next request.
  void read() {
    parser_.emplace();
    parser_->body_limit(8 * 1024 * 1024);
    // The captured self keeps the connection alive while the read is pending. On an error, such as
    // a closed client or a body over 8 MiB, nothing new is started, the last reference goes and
    // the socket closes.
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) {
        self->handle(self->parser_->release());
      }
    });
  }

private:
  void handle(http::request<http::string_body> request) {
    LoopbackHttpServer::Request recorded{std::string(request.method_string()), std::string(request.target()), {},
                                         request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      // The parameter is unsigned char because tolower is undefined for negative values other than
      // EOF.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      recorded.headers[name] = std::string(field.value());
    }
    auto reply = responder_(std::move(recorded));
    // The client sees the connection end without a status line, which it has to treat as a
    // transport failure and not as an HTTP error.
    if (!reply) {
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    response_.emplace(static_cast<http::status>(reply->status), request.version());
    for (const auto& [name, value] : reply->headers) {
      response_->set(name, value);
    }
    response_->body() = reply->body;
    response_->keep_alive(request.keep_alive());
    // Must follow the body assignment, as it derives Content-Length from the body's size.
    response_->prepare_payload();
    // A timer instead of a sleep leaves the only thread free for other connections and lets the
    // destructor cut a delay short.
    timer_.expires_after(reply->delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) {
        self->write();
      }
    });
  }

  void write() {
    // The response is a member because async_write refers to it until the write completes.
    http::async_write(socket_, *response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec && self->response_->keep_alive()) {
        self->read();
      }
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Responder responder_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
};

// Not a deep recursion: each call only registers one accept and returns. An accept error ends the
// loop for good.
void acceptLoop(tcp::acceptor& acceptor, Connection::Responder responder) {
  acceptor.async_accept([&acceptor, responder](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      return;
    }
    std::make_shared<Connection>(std::move(socket), responder)->read();
    acceptLoop(acceptor, responder);
  });
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(size_t maxRequests, std::chrono::seconds lifetime)
    : impl_(std::make_unique<Impl>()), maxRequests_(maxRequests) {
  // Port 0 lets the system pick a free port, so the real number can be read only after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Pending work must exist before the thread starts, because run() returns at once when there is
  // none.
  acceptLoop(impl_->acceptor, [this](Request request) { return nextReply(std::move(request)); });
  impl_->lifetime.expires_after(lifetime);
  impl_->lifetime.async_wait([this](beast::error_code ec) {
    if (!ec) {
      impl_->io.stop();
    }
  });
  thread_ = std::thread([this] { impl_->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // stop() may be called from another thread and also after the lifetime timer has already stopped
  // the loop. The join keeps the handlers' use of this valid.
  impl_->io.stop();
  thread_.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  script_.assign(replies.begin(), replies.end());
}

void LoopbackHttpServer::setFallback(Reply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

std::optional<LoopbackHttpServer::Reply> LoopbackHttpServer::nextReply(Request request) {
  std::lock_guard lock(mutex_);
  // Checked before recording: with a limit of 16, the 17th request is neither stored nor counted
  // and uses up no scripted reply.
  if (requests_.size() >= maxRequests_) {
    return std::nullopt;
  }
  requests_.push_back(std::move(request));
  arrived_.notify_all();
  if (script_.empty()) {
    return fallback_;
  }
  Reply reply = std::move(script_.front());
  script_.pop_front();
  return reply;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested first, so requests that arrived before the call count too; after a
  // timeout the result is its final value.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

} // namespace lanternfly::testing
