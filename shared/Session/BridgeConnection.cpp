/*
 * Carries one bridge client from its HTTP upgrade request to the closing of its socket. start
 * reads the request, accept checks it and asks the owner, and then either reject answers with an
 * error or the WebSocket handshake runs and readLoop begins. Sending runs beside the reading: send
 * queues and writeNext drains the queue one message at a time. Completion handlers hold a shared
 * pointer to the connection, so it outlives its pending operations even after the owner lets go.
 * closed_ and peerClosing_ decide what a late completion may still do.
 */
#include "shared/Session/BridgeConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/Log.h"
#include "shared/Session/BridgeHandshake.h"

namespace lanternfly {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
const platform::Logger& bridgeLog() {
  static const auto& log = platform::Log::get("studio.quillmere.lanternfly", "ZEPHBridgeServer");
  return log;
}
} // namespace

// Kept on the heap because the asynchronous read and the rejection's write refer to these objects
// until they complete.
struct BridgeConnection::Request {
  http::request_parser<http::empty_body> parser;
  http::response<http::string_body> rejection;
};

BridgeConnection::BridgeConnection(boost::asio::ip::tcp::socket socket, Owner& owner,
                                   const ZEPHBridgeServer::Limits& limits)
    : owner_(owner), limits_(limits), ws_(std::move(socket)) {}

BridgeConnection::~BridgeConnection() = default;

void BridgeConnection::start() {
  request_ = std::make_unique<Request>();
  // A longer header fails the read, and the connection is then abandoned without an HTTP answer.
  request_->parser.header_limit(8 * 1024);
  // The deadline also covers writing a rejection, since it is lifted only once a request is
  // admitted.
  beast::get_lowest_layer(ws_).expires_after(limits_.handshakeTimeout);
  http::async_read(beast::get_lowest_layer(ws_), buffer_, request_->parser,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (ec) {
                       self->abandon();
                       return;
                     }
                     self->accept();
                   });
}

void BridgeConnection::accept() {
  const auto& request = request_->parser.get();
  // Two Host headers leave which host was meant to whoever reads them:
  // the request is malformed.
  const auto key = request[http::field::sec_websocket_key];
  // The lookup by name yields just the first of several fields, so repeats have to be found by
  // counting.
  if (!websocket::is_upgrade(request) || request.count(http::field::host) > 1 ||
      request.count(http::field::sec_websocket_key) != 1 || !isWebSocketKey(std::string_view(key.data(), key.size()))) {
    reject(400);
    return;
  }
  // The optional keeps a missing Origin apart from an empty one. The views point into the parsed
  // request, which lives on through the owner's check.
  auto origin = request.find(http::field::origin);
  std::optional<std::string_view> originText;
  if (origin != request.end()) {
    originText = std::string_view(origin->value().data(), origin->value().size());
  }
  auto host = request[http::field::host];
  if (!owner_.admits(std::string_view(host.data(), host.size()), originText)) {
    reject(403);
    return;
  }
  // The WebSocket stream has timeouts of its own; the handshake deadline would otherwise still cut
  // the connection later.
  beast::get_lowest_layer(ws_).expires_never();
  // A client that sends nothing, not even the answer to a ping, for the
  // idle limit is gone (or stuck in a half-sent frame): it is closed rather
  // than holding its place for ever. Every WebSocket client answers pings
  // by itself.
  ws_.set_option(websocket::stream_base::timeout{limits_.handshakeTimeout, limits_.idleTimeout, true});
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "Lanternfly"); }));
  // A larger message fails the read, which ends the connection through readLoop.
  ws_.read_message_max(limits_.maxIncomingMessageBytes);
  // A client that sends its close frame is gone for the bridge at once, even
  // when it then keeps its end of the connection open.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close && !peerClosing_ && !closed_) {
      // Set before the owner is told, because the owner may call close() from inside the call, and
      // close() must then wait for the close handshake.
      peerClosing_ = true;
      owner_.connectionEnded(this, std::nullopt);
    }
  });
  ws_.auto_fragment(false);
  ws_.text(true);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    self->request_.reset();
    if (ec) {
      self->abandon();
      return;
    }
    self->owner_.connectionReady(self);
    // The owner may have closed the connection from within connectionReady.
    if (!self->closed_) {
      self->readLoop();
    }
  });
}

void BridgeConnection::reject(unsigned status) {
  auto& response = request_->rejection;
  response.version(request_->parser.get().version());
  response.result(status);
  response.set(http::field::connection, "close");
  response.set(http::field::content_type, "text/plain");
  response.body() = status == 403 ? "Forbidden\n" : "WebSocket upgrade required\n";
  response.prepare_payload();
  http::async_write(beast::get_lowest_layer(ws_), response,
                    [self = shared_from_this()](beast::error_code, size_t) {
                      // Only now may the response be freed. The write's own error is ignored
                      // because the connection ends either way.
                      self->request_.reset();
                      self->abandon();
                    });
}

void BridgeConnection::abandon() {
  // Closing first makes a further close() from the owner's callback harmless.
  close();
  owner_.connectionEnded(this, std::nullopt);
}

void BridgeConnection::readLoop() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
    // The control callback has already told the owner, so it is not told a second time.
    if (self->peerClosing_) {
      self->closeNow(); // the close handshake is over (or failed)
      return;
    }
    if (ec == websocket::error::closed) {
      self->owner_.connectionEnded(self.get(), std::nullopt);
      return;
    }
    if (ec) {
      // Closing the socket also fails a pending read, so the owner can hear of a connection that
      // it closed itself.
      self->owner_.connectionEnded(self.get(), ec.message());
      return;
    }
    // Reads append to the buffer, so without this it would grow with each message.
    self->buffer_.clear(); // content is ignored
    self->readLoop();
  });
}

bool BridgeConnection::send(std::shared_ptr<const std::string> message) {
  // Reported as success so that the owner does not take a closed connection for a full backlog.
  if (closed_) {
    return true;
  }
  // The message being written still counts. With a limit of 100 and 80 unsent, a message of 20 is
  // queued and one of 21 is refused.
  if (!outbox_.empty() && outboxBytes_ + message->size() > limits_.maxBacklogBytes) {
    return false;
  }
  outboxBytes_ += message->size();
  outbox_.push_back(std::move(message));
  if (!writing_) {
    writeNext();
  }
  return true;
}

void BridgeConnection::writeNext() {
  writing_ = true;
  // The stream allows one write at a time, which writing_ ensures. The message stays at the front
  // of the queue so that its bytes live until the write completes.
  ws_.async_write(boost::asio::buffer(*outbox_.front()),
                  [self = shared_from_this()](beast::error_code ec, size_t) {
                    self->outboxBytes_ -= self->outbox_.front()->size();
                    self->outbox_.pop_front();
                    if (ec) {
                      bridgeLog().debug("Surface send error: {}", ec.message());
                      // The stream cannot carry anything after a failed write.
                      self->outbox_.clear();
                      self->outboxBytes_ = 0;
                      self->writing_ = false;
                      return;
                    }
                    if (self->outbox_.empty()) {
                      self->writing_ = false;
                    } else {
                      self->writeNext();
                    }
                  });
}

void BridgeConnection::close() {
  if (closed_) {
    return;
  }
  if (peerClosing_) {
    // Let the close handshake finish, but not for longer than the bound.
    if (!closeTimer_) {
      closeTimer_ = std::make_unique<boost::asio::steady_timer>(ws_.get_executor(), limits_.closeTimeout);
      // The error code can be ignored: after a cancel from closeNow the handler finds closed_ set
      // and does nothing.
      closeTimer_->async_wait([self = shared_from_this()](beast::error_code) { self->closeNow(); });
    }
    return;
  }
  closeNow();
}

void BridgeConnection::closeNow() {
  if (closed_) {
    return;
  }
  if (closeTimer_) {
    closeTimer_->cancel();
  }
  closed_ = true;
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

} // namespace lanternfly
