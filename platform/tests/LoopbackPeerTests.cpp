// The owner of a loopback TCP peer, from the kernel's socket tables: the row
// picked by both ends (never by one alone), and a real connection's peer
// found as this process's user.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ipc/LoopbackPeer.h"
#include "platform/ipc/ScopedFd.h"

using namespace lanternfly::platform;

TEST(LoopbackPeer, TheRowWithBothEndsGivesItsUid) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1\n"
      "   1: 0100007F:2253 0100007F:B7E6 01 00000000:00000000 00:00000000 00000000  1000        0 4712 1\n"
      "   2: 0100007F:B7E6 0100007F:2253 01 00000000:00000000 00:00000000 00000000  65534       0 4713 1\n"
      "   3: 0100007F:B7E7 0100007F:2253 01 00000000:00000000 00:00000000 00000000  12x         0 4714 1\n"
      "   4: 0100007F:B7E8";
  struct Case {
    const char* local;
    const char* remote;
    std::optional<uint32_t> uid;
  } cases[] = {
      {"0100007F:B7E6", "0100007F:2253", 65534u}, // the peer's own socket
      {"0100007F:2253", "0100007F:B7E6", 1000u},  // the server's end of it
      {"0100007F:B7E6", "0100007F:2254", std::nullopt},
      {"0100007F:B7E7", "0100007F:2253", std::nullopt}, // an unreadable uid
      {"0100007F:B7E8", "", std::nullopt},              // a cut row
      {"sl", "local_address", std::nullopt},            // the heading
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uidInSocketTable(table, c.local, c.remote), c.uid) << c.local << " " << c.remote;
  }
}

TEST(LoopbackPeer, ARealConnectionsPeerIsThisUser) {
  ScopedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  // An IPv4 client and an IPv6 one through the mapped address.
  for (bool mapped : {false, true}) {
    ScopedFd client(::socket(mapped ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (mapped) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = address.sin_port;
      ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
      ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    } else {
      ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ScopedFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    sockaddr_in server{}, peer{};
    socklen_t serverLength = sizeof server, peerLength = sizeof peer;
    ASSERT_EQ(::getsockname(accepted.get(), reinterpret_cast<sockaddr*>(&server), &serverLength), 0);
    ASSERT_EQ(::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength), 0);
    EXPECT_EQ(loopbackPeerUid(server, peer), ::getuid()) << (mapped ? "mapped" : "IPv4");
    sockaddr_in elsewhere = peer;
    elsewhere.sin_port = htons(static_cast<uint16_t>(ntohs(peer.sin_port) ^ 1));
    EXPECT_EQ(loopbackPeerUid(server, elsewhere), std::nullopt);
  }
}
