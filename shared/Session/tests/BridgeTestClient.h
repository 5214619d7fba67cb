#pragma once
// Test clients of the bridge over loopback: a Beast WebSocket client whose
// every wait is bounded, and a raw HTTP upgrade request for the refusal cases.

#include <chrono>
#include <optional>
#include <string>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace lanternfly::testing {

class BridgeTestClient {
public:
  using Millis = std::chrono::milliseconds;

  // Connects and completes the WebSocket handshake; false on failure.
  bool connect(uint16_t port, std::optional<std::string> origin = std::nullopt,
               Millis timeout = Millis(5000)) {
    namespace beast = boost::beast;
    boost::system::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec && tinyReceiveBuffer_) {
      socket.set_option(boost::asio::socket_base::receive_buffer_size(4096), ec);
    }
    if (!ec) {
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    }
    if (ec) {
      return false;
    }
    ws_.set_option(
        beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& request) {
          if (origin) {
            request.set(beast::http::field::origin, *origin);
          }
        }));
    bool done = false;
    ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/overlay",
                        [&](boost::system::error_code e) { ec = e, done = true; });
    return wait(done, timeout) && !ec;
  }

  // The next text message, or none when none arrives in time or the stream
  // failed. After a timeout the client is no longer usable.
  std::optional<std::string> read(Millis timeout = Millis(5000)) {
    namespace beast = boost::beast;
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    bool done = false;
    ws_.async_read(buffer, [&](boost::system::error_code e, size_t) { ec = e, done = true; });
    if (!wait(done, timeout) || ec) {
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  bool sendText(const std::string& text) {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }

  // Sends a close and waits for the server's answer.
  bool close(Millis timeout = Millis(5000)) {
    boost::system::error_code ec;
    bool done = false;
    ws_.async_close(boost::beast::websocket::close_code::normal,
                    [&](boost::system::error_code e) { ec = e, done = true; });
    return wait(done, timeout) && !ec;
  }

  // Call before connect(): a tiny receive buffer, so that the server's sends
  // back up as soon as the client stops reading.
  void shrinkReceiveBuffer() { tinyReceiveBuffer_ = true; }

private:
  // Runs the client's io_context until `done` or the timeout; on a timeout
  // the pending operation is cancelled and drained.
  bool wait(bool& done, Millis timeout) {
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_until(deadline);
    }
    if (done) {
      return true;
    }
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    io_.restart();
    io_.run_for(Millis(1000));
    return false;
  }

  bool tinyReceiveBuffer_ = false;
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
};

// A TCP socket connected to `port` on loopback whose reads give up after
// `seconds`; -1 when the connection failed.
inline int connectLoopback(uint16_t port, int seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` over a plain TCP connection and returns the response's
// status line ("" when the server sends nothing within two seconds).
inline std::string rawStatusLine(uint16_t port, const std::string& request) {
  const int fd = connectLoopback(port, 2);
  std::string response;
  if (fd >= 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[1024];
    ssize_t n;
    while (response.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      response.append(buf, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return response.substr(0, response.find("\r\n"));
}

// A client over a plain TCP socket that speaks only as much WebSocket as a
// test needs, to behave as no well-made client would. Every wait is bounded
// (two seconds).
class RawBridgeClient {
public:
  // Makes the socket only (so that a test can run out of descriptors after).
  RawBridgeClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawBridgeClient() { ::close(fd_); }
  RawBridgeClient(const RawBridgeClient&) = delete;
  RawBridgeClient& operator=(const RawBridgeClient&) = delete;

  bool connect(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The response's status line, once its headers are in ("" on a timeout).
  std::string readStatusLine() {
    std::string response;
    char c;
    while (response.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) {
      response += c;
    }
    return response.substr(0, response.find("\r\n"));
  }
  // A close frame as a client sends it (masked, no payload).
  bool sendCloseFrame() { return send(std::string("\x88\x80\x01\x02\x03\x04", 6)); }
  // Reads until the server ends the connection; false when it does not
  // within two seconds.
  bool closedByServer() {
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        return true;
      }
      if (n < 0) {
        return false;
      }
    }
  }

private:
  int fd_;
};

} // namespace lanternfly::testing
