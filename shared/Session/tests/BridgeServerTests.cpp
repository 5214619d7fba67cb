/*
 * Runs a real ZEPHBridgeServer on loopback and checks what its clients see: the hello and numbered
 * snapshots, which requests are refused, and how the limits on size, time, place and descriptors
 * end or delay a connection. The server works apart from the test's thread, so a test waits on it
 * by reading from a client, by calling connectionCount(), which waits for the server's queue, or
 * by polling with eventually(). The log is shared by the whole process, so a test counts a line
 * before the action and compares afterwards. Tests that need misbehaving clients use
 * RawBridgeClient, the rest mostly BridgeTestClient.
 */
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"
#include "shared/Session/BridgeHandshake.h"
#include "shared/Session/ZEPHBridgeServer.h"
#include "shared/Session/tests/BridgeTestClient.h"

using namespace lanternfly;
using lanternfly::testing::BridgeTestClient;
using lanternfly::testing::RawBridgeClient;
using lanternfly::testing::rawStatusLine;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The content ID ends up in the encoded text, so a test can tell snapshots apart by it:
// manifest("two") is later found by searching for "two" in quotes.
zeph::Manifest manifest(std::string contentID = "lfy_session_live") {
  // The numbering test names this layer's ID in its asset map, and its escaping check relies on
  // the slashes in the PDF's URL.
  zeph::Layer layer{
      "lyr_window_primary",
      zeph::LayerType::window,
      zeph::Placement::anchored(zeph::Anchor::center),
      zeph::DeviceAffinity::primary,
      zeph::VisibilityControl::creator,
      {},
      {"lanternfly.local", std::nullopt, zeph::AuthorKind::human},
      zeph::WindowContent{zeph::WindowSource::pdf, "file:///tmp/deck/a.pdf", 3, 1, std::nullopt},
      false};
  return {"1.2", std::move(contentID), zeph::Date{}, {layer}};
}

// A timeout or a failed stream gives a null value. Indexing that with ["t"] gives null again, so a
// comparison with "hello" fails the check instead of throwing.
json readJSON(BridgeTestClient& client) {
  auto text = client.read();
  return text ? json::parse(*text) : json();
}

int64_t seqOf(BridgeTestClient& client) {
  // Takes exactly one message off the stream. Anything but a snapshot, a timeout included, gives
  // -1, which no real number equals since numbering starts at 1. The is_object() test comes first
  // because a string index on an array or a number throws.
  json message = readJSON(client);
  return message.is_object() && message["t"] == "snapshot" ? message["seq"].get<int64_t>() : -1;
}

// How many ring entries of the bridge's logger hold `text`.
size_t logged(const std::string& text) {
  size_t n = 0;
  // Looks through the whole ring and compares the full message, so entries left by earlier tests
  // count too. Only the difference between two calls means anything.
  for (const auto& entry : platform::Log::recentEntries(platform::Log::ringCapacity)) {
    if (entry.category == "ZEPHBridgeServer" && entry.message == text) {
      ++n;
    }
  }
  return n;
}

template <class Pred> bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The condition is tried before any sleep and not again once it has held, so it may be one that
  // succeeds a single time, such as reaping a child.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string upgradeRequest(const std::string& host, const std::string& extra = "",
                           const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==") {
  // An empty host leaves the Host header out altogether. The extra text must be whole header
  // lines, each with its own line break, because the last "\r\n" here is the blank line that ends
  // the request.
  return "GET /overlay HTTP/1.1\r\n" + (host.empty() ? std::string() : "Host: " + host + "\r\n") +
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// Connects `client` and upgrades its connection with an ordinary request.
::testing::AssertionResult upgraded(RawBridgeClient& client, uint16_t port) {
  if (!client.connect(port) || !client.send(upgradeRequest("127.0.0.1:" + std::to_string(port)))) {
    return ::testing::AssertionFailure() << "could not send the upgrade";
  }
  // Reads up to the blank line after the headers, so what remains on the socket afterwards is
  // WebSocket frames, beginning with the hello.
  const std::string status = client.readStatusLine();
  return status == "HTTP/1.1 101 Switching Protocols" ? ::testing::AssertionSuccess()
                                                       : ::testing::AssertionFailure() << "answered " << status;
}

class BridgeServerTest : public ::testing::Test {
protected:
  // No port is given to start(), so tests ask port() for the one in use.
  std::unique_ptr<ZEPHBridgeServer> makeServer(std::string session = "lanternfly", BridgeLimits limits = {}) {
    auto server = std::make_unique<ZEPHBridgeServer>(std::move(session), settings_, limits);
    server->start();
    return server;
  }

  // Fresh for each test, as the fixture is. Servers live in the test body and so are destroyed
  // before these settings.
  platform::Settings settings_{std::make_unique<platform::MemorySettingsStorage>()};
};

} // namespace

TEST_F(BridgeServerTest, HelloFirstThenSnapshotsNumberedFromOne) {
  auto server = makeServer();
  ASSERT_TRUE(server->port());
  BridgeTestClient client;
  ASSERT_TRUE(client.connect(*server->port()));
  auto helloText = client.read();
  ASSERT_TRUE(helloText);
  // Compared as parsed JSON: the order of members does not matter, but a missing or additional one
  // fails.
  EXPECT_EQ(
      json::parse(*helloText),
      json::parse(R"({"t":"hello","protocol":"tarn-bridge/1","role":"native","session":"lanternfly"})"));
  EXPECT_EQ(server->connectionCount(), 1u);

  auto m = manifest();
  server->broadcast(m);
  auto text = client.read();
  ASSERT_TRUE(text);
  // Compact, slashes escaped, the document's line breaks escaped inside the string.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // In the raw message each slash of the URL is written as \/, so this has to search the text
  // before parsing undoes the escaping.
  EXPECT_NE(text->find(R"(file:\/\/\/tmp\/deck\/a.pdf)"), std::string::npos);
  json snapshot = json::parse(*text);
  // Without assets or an idle time, those members are left out rather than sent empty or null.
  EXPECT_EQ(snapshot.size(), 3u); // "t", "seq", "zeph" only
  EXPECT_EQ(snapshot["t"], "snapshot");
  EXPECT_EQ(snapshot["seq"], 1);
  // The manifest travels as a string holding its encoded text, not as a nested object.
  EXPECT_EQ(snapshot["zeph"], zeph::encode(m));

  // This overload takes text already encoded. The empty second map adds no member to "assets",
  // while an idle time of 0.0 still yields a "clock": zero is a value here, not an absence.
  server->broadcast(zeph::encode(m), {{"lyr_window_primary", "file:///tmp/a.png"}}, {}, 0.0);
  snapshot = readJSON(client);
  EXPECT_EQ(snapshot["seq"], 2);
  EXPECT_EQ(snapshot["assets"], json::parse(R"({"window":{"lyr_window_primary":"file:///tmp/a.png"}})"));
  EXPECT_EQ(snapshot["clock"], json::parse(R"({"idleElapsedSeconds":0})"));
}

TEST_F(BridgeServerTest, LateJoinerGetsTheLatestSnapshotWithItsNumber) {
  // Built without makeServer(), which would start it before the first broadcast.
  auto server = std::make_unique<ZEPHBridgeServer>("deck", settings_);
  server->broadcast(manifest("before-start")); // numbered and kept before listening
  server->start();
  BridgeTestClient first;
  ASSERT_TRUE(first.connect(*server->port()));
  EXPECT_EQ(readJSON(first)["t"], "hello");
  EXPECT_EQ(seqOf(first), 1);

  server->broadcast(manifest("two"));
  EXPECT_EQ(seqOf(first), 2);
  BridgeTestClient late;
  ASSERT_TRUE(late.connect(*server->port()));
  EXPECT_EQ(readJSON(late)["t"], "hello");
  // The late client gets number 2 right after its hello: only the latest snapshot is kept for
  // replay, not the history, and it keeps its old number.
  json replay = readJSON(late);
  EXPECT_EQ(replay["seq"], 2);
  EXPECT_NE(replay["zeph"].get<std::string>().find("\"two\""), std::string::npos);
  server->broadcast(manifest("three"));
  // Both clients read 3 next, so the replay was sent once and went to the new client alone.
  EXPECT_EQ(seqOf(late), 3);
  EXPECT_EQ(seqOf(first), 3);
}

TEST_F(BridgeServerTest, EncodingFailuresAndNumbering) {
  auto server = makeServer();
  // JSON cannot express NaN, so passing it as the idle time makes the snapshot fail after its
  // number has been given out.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  size_t snapshotErrors = logged("Failed to encode snapshot seq 1");

  // An unwritable snapshot uses up its number but is neither sent nor replayed.
  server->broadcast(manifest(), {}, {}, nan);
  server->connectionCount(); // waits for the queue
  EXPECT_EQ(logged("Failed to encode snapshot seq 1"), snapshotErrors + 1);
  // Joins after the failure. Had snapshot 1 been kept, it would be replayed right after the hello
  // and the later check for 2 would read 1.
  BridgeTestClient client;
  ASSERT_TRUE(client.connect(*server->port()));
  EXPECT_EQ(readJSON(client)["t"], "hello");

  // A manifest the writer refuses uses up no number.
  auto bad = manifest();
  // A default placement is one the encoder refuses, so this fails before a number is taken.
  bad.layers[0].placement = zeph::Placement{};
  server->broadcast(bad);
  server->broadcast(manifest());
  // The NaN snapshot used 1 and the refused manifest used none, so the good one is 2. It would be
  // 3 if the refusal had cost a number.
  EXPECT_EQ(seqOf(client), 2);

  // Text from the client is ignored.
  ASSERT_TRUE(client.sendText("hello server"));
  server->broadcast(manifest());
  EXPECT_EQ(seqOf(client), 3);
  EXPECT_EQ(server->connectionCount(), 1u);
}

TEST_F(BridgeServerTest, DisconnectsAndStop) {
  auto server = makeServer();
  BridgeTestClient client;
  ASSERT_TRUE(client.connect(*server->port()));
  ASSERT_TRUE(client.read());
  // Taken while the client is still connected, so that the line its own departure writes is the
  // one counted.
  size_t before = logged("Surface disconnected (0 remain)");
  ASSERT_TRUE(client.close());
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 0; }));
  EXPECT_EQ(logged("Surface disconnected (0 remain)"), before + 1);

  BridgeTestClient other;
  ASSERT_TRUE(other.connect(*server->port()));
  ASSERT_TRUE(other.read());
  server->broadcast(manifest());
  EXPECT_EQ(seqOf(other), 1);
  // Kept because the checks after stop() need it: port() must go on giving the same number
  // although nothing accepts there any more.
  auto port = server->port();
  server->stop();
  EXPECT_EQ(server->connectionCount(), 0u);
  EXPECT_EQ(server->port(), port);
  EXPECT_FALSE(other.read()); // the server closed it
  EXPECT_FALSE(BridgeTestClient().connect(*port));

  // Numbering goes on after stop().
  size_t seq2 = logged("Failed to encode snapshot seq 2");
  // No client is left to read a number, so an infinite idle time, unwritable like NaN, makes the
  // server name it in the log. The one earlier broadcast was 1, so this is 2.
  server->broadcast(manifest(), {}, {}, std::numeric_limits<double>::infinity());
  // Called for its wait only: the log line must be written before it is counted.
  server->connectionCount();
  EXPECT_EQ(logged("Failed to encode snapshot seq 2"), seq2 + 1);
}

TEST_F(BridgeServerTest, StartErrors) {
  auto server = makeServer();
  ZEPHBridgeServer second("x", settings_);
  // A failed start leaves the server without a port, as the next check shows.
  EXPECT_THROW(second.start(*server->port()), boost::system::system_error); // port taken
  EXPECT_FALSE(second.port());

  ZEPHBridgeServer stopped("x", settings_);
  // Stopping is final even for a server that never ran: a later start() throws startCancelled
  // instead of listening.
  stopped.stop();
  try {
    stopped.start();
    ADD_FAILURE() << "started after stop";
  } catch (const BridgeError& e) {
    EXPECT_EQ(e.code(), BridgeError::Code::startCancelled);
  }
}

TEST_F(BridgeServerTest, RefusesForeignHostsAndUnlistedOrigins) {
  // The 7 is not a string. The listed origin must still be let in, so one unusable entry does not
  // spoil the list. It is stored before the server is made, so the list is there whenever it is
  // read.
  settings_.set(std::string(ZEPHBridgeServer::allowedOriginsKey),
                platform::SettingsValue::Array{"https://overlay.example", 7});
  auto server = makeServer();
  const uint16_t port = *server->port();
  const std::string local = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  // A well-formed request whose Host or Origin is not accepted gets 403, and a missing Host counts
  // among these. A malformed one gets 400, including a repeated Host even when both values are
  // loopback. Sixteen and seventeen bytes both take 24 base64 characters and differ in padding, so
  // the length of the key's text alone does not settle it.
  const Case cases[] = {
      {"loopback, no origin", upgradeRequest(local), "HTTP/1.1 101 Switching Protocols"},
      {"localhost", upgradeRequest("localhost:" + std::to_string(port)), "HTTP/1.1 101 Switching Protocols"},
      {"listed origin", upgradeRequest(local, "Origin: https://overlay.example\r\n"),
       "HTTP/1.1 101 Switching Protocols"},
      {"rebound name", upgradeRequest("evil.example:" + std::to_string(port)), "HTTP/1.1 403 Forbidden"},
      {"no host", upgradeRequest(""), "HTTP/1.1 403 Forbidden"},
      {"unlisted origin", upgradeRequest(local, "Origin: https://evil.example\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"not an upgrade", "GET / HTTP/1.1\r\nHost: " + local + "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two hosts, loopback first", upgradeRequest(local, "Host: evil.example\r\n"), "HTTP/1.1 400 Bad Request"},
      {"two hosts, both loopback", upgradeRequest(local, "Host: " + local + "\r\n"), "HTTP/1.1 400 Bad Request"},
      // The key must be 16 bytes in base64.
      {"key of 15 bytes", upgradeRequest(local, "", "AAAAAAAAAAAAAAAAAAAA"), "HTTP/1.1 400 Bad Request"},
      {"key of 17 bytes", upgradeRequest(local, "", "AAAAAAAAAAAAAAAAAAAAAAA="), "HTTP/1.1 400 Bad Request"},
      {"empty key", upgradeRequest(local, "", ""), "HTTP/1.1 400 Bad Request"},
      {"two keys", upgradeRequest(local, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    // Every case opens a connection of its own, so one refusal cannot affect the next.
    EXPECT_EQ(rawStatusLine(port, c.request), c.status) << c.name;
  }
  BridgeTestClient browser;
  // The same refusal as a WebSocket client meets it: the handshake fails because the answer is not
  // a 101.
  EXPECT_FALSE(browser.connect(port, "https://evil.example"));

  struct KeyCase {
    const char* key;
    bool valid;
  };
  // Sixteen bytes are 128 bits, but the 22 characters before "==" carry 132, so the last four bits
  // must be zero. A final Q (16, binary 010000) passes and R (17, binary 010001) does not, though
  // a lenient decoder would read the same bytes from both. Wrong padding and characters outside
  // the alphabet fail too.
  for (auto [key, valid] : {KeyCase{"dGhlIHNhbXBsZSBub25jZQ==", true}, KeyCase{"AAAAAAAAAAAAAAAAAAAAAw==", true},
                            KeyCase{"+/+/+/+/+/+/+/+/+/+/+g==", true}, KeyCase{"dGhlIHNhbXBsZSBub25jZR==", false},
                            KeyCase{"dGhlIHNhbXBsZSBub25jZQ=", false}, KeyCase{"dGhlIHNhbXBsZSBub25jZQ===", false},
                            KeyCase{"dGhlIHNhbXBsZSBub2%jZQ==", false}, KeyCase{"dGhlIHNhbXBsZSBub25jZQ\0=", false}}) {
    EXPECT_EQ(isWebSocketKey(key), valid) << key;
  }

  struct HostCase {
    const char* host;
    bool loopback;
  };
  // All of 127.x.x.x counts as loopback, with or without a port, and letter case is ignored. The
  // whole name must match, so one that merely starts with "localhost" fails, as does anything
  // after the bracket or the address that is not a single port.
  for (auto [host, loopback] :
       {HostCase{"127.0.0.1", true}, HostCase{"127.8.9.10:80", true}, HostCase{"[::1]:8787", true},
        HostCase{"LOCALHOST", true}, HostCase{"localhost.evil.example", false},
        HostCase{"10.0.0.1:8787", false}, HostCase{"[::1]x", false}, HostCase{"127.0.0.1:80:80", false}}) {
    EXPECT_EQ(isLoopbackHost(host), loopback) << host;
  }
}

TEST_F(BridgeServerTest, BoundsWhatOneClientMayCost) {
  BridgeLimits limits;
  limits.maxIncomingMessageBytes = 1024;
  limits.maxBacklogBytes = 4 * 1024 * 1024;
  auto server = makeServer("lanternfly", limits);

  BridgeTestClient talker;
  ASSERT_TRUE(talker.connect(*server->port()));
  ASSERT_TRUE(talker.read());
  // Four times the 1024 bytes allowed, so the server drops the client rather than reading on.
  ASSERT_TRUE(talker.sendText(std::string(4096, 'x')));
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 0; }));

  BridgeTestClient slow;
  // Has to come before connect(), which applies the small buffer as it opens the socket.
  slow.shrinkReceiveBuffer();
  ASSERT_TRUE(slow.connect(*server->port()));
  ASSERT_TRUE(slow.read());
  const std::string big(1024 * 1024, 'z');
  // The client reads nothing more, so unsent data piles up. The kernel's buffers take some of it,
  // so passing the 4 MiB backlog may need more than five messages of 1 MiB; 40 leaves ample room,
  // and the loop stops once the client is dropped.
  for (int i = 0; i < 40 && server->connectionCount() == 1; ++i) {
    server->broadcast(big);
  }
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 0; }));
}

// A client that sends its close frame but keeps the connection open is
// unregistered at once, and its socket closed soon after.
TEST_F(BridgeServerTest, ACloseFrameEndsTheClientEvenWhenItStaysConnected) {
  BridgeLimits limits;
  // Short enough that the server gives up on the client well within the two seconds
  // closedByServer() waits for data.
  limits.closeTimeout = 200ms;
  auto server = makeServer("lanternfly", limits);
  RawBridgeClient client;
  ASSERT_TRUE(upgraded(client, *server->port()));
  // Registration is awaited first; otherwise the later wait for zero could succeed before the
  // client had ever been counted.
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  ASSERT_TRUE(client.sendCloseFrame());
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 0; }));
  // Reads past the hello and whatever else was sent until the connection itself ends.
  EXPECT_TRUE(client.closedByServer());
}

// A client that answers the server's pings stays however long nothing is
// sent; one that stops (here in the middle of a frame) is closed after the
// idle limit.
TEST_F(BridgeServerTest, SilentClientsAreClosedAfterTheIdleLimitAndLiveOnesStay) {
  BridgeLimits limits;
  limits.idleTimeout = 300ms;
  auto server = makeServer("lanternfly", limits);
  BridgeTestClient live;
  ASSERT_TRUE(live.connect(*server->port()));
  ASSERT_TRUE(live.read()); // hello
  RawBridgeClient stuck;
  ASSERT_TRUE(upgraded(stuck, *server->port()));
  // 0x81 is a final text frame; 0xFE means masked with a 16-bit length, here 0x0064 = 100; then
  // come four mask bytes and three of payload, 11 bytes in all. The explicit length is needed
  // because of the zero byte, and the literal is split because "\x04abc" would be read as one long
  // hex escape.
  ASSERT_TRUE(stuck.send(std::string("\x81\xFE\x00\x64\x01\x02\x03\x04" "abc", 11))); // 100 bytes announced, 3 sent
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(stuck.closedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
  // The live client has been idle for several limits meanwhile, answering pings.
  std::thread later([&] {
    // The broadcast comes from a second thread because the live client handles pings only while
    // its io_context runs, here inside the read below. 1200 ms is four idle limits of 300 ms.
    std::this_thread::sleep_for(1200ms);
    server->broadcast(manifest());
  });
  EXPECT_EQ(seqOf(live), 1);
  // The check above does not return on failure, so this is always reached after it. Destroying a
  // thread that was not joined would end the process.
  later.join();
  EXPECT_EQ(server->connectionCount(), 1u);
}

// Only the user running the bridge may connect: another user's process is
// closed as it connects (before its request is read), and takes no place.
TEST_F(BridgeServerTest, AnotherUsersConnectionIsClosedAtOnce) {
  if (::getuid() != 0) {
    GTEST_SKIP() << "connecting as another user needs root";
  }
  BridgeLimits limits;
  // With a single place, the last connection of this test succeeds only if the refused one did not
  // use it up.
  limits.maxClients = 1;
  auto server = makeServer("lanternfly", limits);
  const uint16_t port = *server->port();
  // Built before the fork, as the child must not allocate: another thread may have held the
  // allocator's lock at that moment.
  const std::string request = upgradeRequest("127.0.0.1:" + std::to_string(port));
  const std::string refusal = "Surface refused: the connection is not from this user (uid 65534)";
  const size_t before = logged(refusal);
  // The other user's client: exit status 0 when closed with no answer, 1
  // when upgraded, 2 when it could not connect. Only system calls in the
  // child (the parent has threads).
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after setuid() the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    const int fd = lanternfly::testing::connectLoopback(port, 3);
    if (fd < 0) {
      ::_exit(2);
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[16];
    // An orderly end and a reset both count as closed: a socket closed with unread data, such as
    // this request, may send a reset. A read that times out after three seconds gives 4.
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::_exit(n > 0 ? 1 : n == 0 || errno == ECONNRESET ? 0 : 4);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  // Polled without blocking, so a stuck child fails the test instead of hanging it. The five
  // seconds here outlast the child's three.
  ASSERT_TRUE(eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: closed unanswered, 1: upgraded, 2: not connected";
  EXPECT_EQ(logged(refusal), before + 1);
  // It took no place: the user's own client is the one client allowed.
  BridgeTestClient own;
  EXPECT_TRUE(own.connect(port));
  EXPECT_TRUE(own.read());
}

// The same without root: the socket's owner as the kernel's tables would
// name it, given by the test. Another user's connection, and one whose owner
// is missing from the tables (it could be anyone's), are closed unanswered
// and take no place; the user's own is served.
TEST_F(BridgeServerTest, OnlyConnectionsOwnedByThisUserAreServed) {
  struct Case {
    const char* what;
    // An empty value stands for a lookup that found no owner.
    std::optional<uint32_t> owner;
    bool served;
    std::string logged; // the refusal's line
  } cases[] = {
      {"this user's", ::getuid(), true, ""},
      {"another user's", ::getuid() + 1,
       false, "Surface refused: the connection is not from this user (uid " + std::to_string(::getuid() + 1) + ")"},
      {"an owner not listed", std::nullopt, false,
       "Surface refused: the connection is not from this user (its owner is not listed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeLimits limits;
    limits.maxClients = 1;
    std::atomic<int> lookups{0};
    // This lookup takes the place of the kernel's tables. The counter is atomic because the server
    // may call it on another thread than the one checking it.
    ZEPHBridgeServer server("lanternfly", settings_, limits, [&](const sockaddr_in& local, const sockaddr_in& peer) {
      ++lookups;
      // Addresses in a sockaddr_in are in network byte order, hence the htonl().
      EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
      EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
      return c.owner;
    });
    server.start();
    const uint16_t port = *server.port();
    const size_t before = c.logged.empty() ? 0 : logged(c.logged);
    RawBridgeClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send(upgradeRequest("127.0.0.1:" + std::to_string(port))));
    if (c.served) {
      EXPECT_EQ(client.readStatusLine(), "HTTP/1.1 101 Switching Protocols");
      EXPECT_TRUE(eventually([&] { return server.connectionCount() == 1; }));
    } else {
      EXPECT_TRUE(client.closedByServer()) << "closed unanswered";
      EXPECT_EQ(server.connectionCount(), 0u);
      EXPECT_EQ(logged(c.logged), before + 1);
    }
    // One connection costs one lookup, whether it is served or refused.
    EXPECT_EQ(lookups, 1);
  }
}

// Clients beyond the cap are refused with a log line; a freed place is taken again.
TEST_F(BridgeServerTest, ClientsBeyondTheCapAreRefused) {
  BridgeLimits limits;
  limits.maxClients = 2;
  auto server = makeServer("lanternfly", limits);
  const size_t refusedBefore = logged("Surface refused: 2 clients connected already");
  BridgeTestClient first, second, third;
  ASSERT_TRUE(first.connect(*server->port()));
  ASSERT_TRUE(second.connect(*server->port()));
  // Uses a shorter wait than the usual five seconds, since failure is what is expected here.
  EXPECT_FALSE(third.connect(*server->port(), std::nullopt, 2000ms));
  EXPECT_EQ(logged("Surface refused: 2 clients connected already"), refusedBefore + 1);
  EXPECT_EQ(server->connectionCount(), 2u);
  ASSERT_TRUE(first.close());
  // The place must be free before the next client tries, or it could still meet the cap and be
  // refused.
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  BridgeTestClient fourth;
  EXPECT_TRUE(fourth.connect(*server->port()));
}

// Out of file descriptors, the bridge pauses accepting instead of retrying
// in a loop, and takes the waiting client once descriptors are free again.
TEST_F(BridgeServerTest, RunningOutOfDescriptorsPausesAccepting) {
  BridgeLimits limits;
  limits.acceptRetryDelay = 50ms;
  auto server = makeServer("lanternfly", limits);
  // The delay is part of the text, so it must match acceptRetryDelay above.
  const std::string message = "Cannot accept Surfaces: Too many open files; retrying every 50 ms";
  const size_t before = logged(message);
  RawBridgeClient client; // its socket exists before the descriptors run out

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> filler;
  {
    rlimit low = saved;
    // Lowers only the soft limit, and never above its present value, so that at most 4096 opens
    // use it up and it can be raised again afterwards.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Ends when open() fails, at which point the process has no descriptor left for accept()
    // either.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  }
  // The kernel completes the connection by itself, so this succeeds although the server cannot
  // accept it yet.
  ASSERT_TRUE(client.connect(*server->port())); // waits in the listen backlog
  // Kept in a variable and checked later: an assertion that returned here would leave the later
  // tests without descriptors.
  const bool paused = eventually([&] { return logged(message) > before; });
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(paused);
  EXPECT_EQ(logged(message), before + 1) << "logged once per shortage, not per attempt";
  ASSERT_TRUE(client.send(upgradeRequest("127.0.0.1:" + std::to_string(*server->port()))));
  // The connection that waited in the backlog is the one served, so it was delayed and not
  // dropped.
  EXPECT_EQ(client.readStatusLine(), "HTTP/1.1 101 Switching Protocols");
}

TEST_F(BridgeServerTest, FiftyClientsReceiveEverySnapshot) {
  auto server = makeServer();
  std::vector<std::unique_ptr<BridgeTestClient>> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<BridgeTestClient>());
    ASSERT_TRUE(clients.back()->connect(*server->port()));
    // Each hello is read before the next client connects, so all 50 are registered when they are
    // counted.
    ASSERT_EQ(readJSON(*clients.back())["t"], "hello");
  }
  EXPECT_EQ(server->connectionCount(), 50u);
  // All five are sent before anyone reads, so they must queue for each client without loss.
  for (int n = 0; n < 5; ++n) {
    server->broadcast(manifest());
  }
  for (auto& client : clients) {
    // Reading exactly 1 to 5 shows that nothing was skipped, repeated or reordered.
    for (int64_t seq = 1; seq <= 5; ++seq) {
      ASSERT_EQ(seqOf(*client), seq);
    }
  }
}
