/*
 * Looks up the uid listed for a TCP socket by writing both addresses as the kernel's tables print
 * them and scanning for the row that carries them. The peer is passed as the local end and the
 * server as the remote one, because the row wanted is the peer's own. The IPv4 table is read
 * first, and the IPv6 table only when that gives no uid.
 */
#include "platform/ipc/LoopbackPeer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace lanternfly::platform {

namespace {

// An address word as the tables print it: the 32 bits in memory order read
// as a number of this machine's byte order, in upper-case hexadecimal.
std::string word(const void* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string port(in_port_t networkOrder) {
  char text[6];
  // Unlike the address, the port is printed by its value, so it is converted first: 8043 gives
  // "1F6B".
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(ntohs(networkOrder)));
  return text;
}

std::string ipv4Entry(const sockaddr_in& a) {
  return word(&a.sin_addr.s_addr) + ":" + port(a.sin_port);
}

// The same end as an IPv6 socket sees it: ::ffff:a.b.c.d.
std::string mappedEntry(const sockaddr_in& a) {
  unsigned char bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::memcpy(bytes + 12, &a.sin_addr.s_addr, 4);
  return word(bytes) + word(bytes + 4) + word(bytes + 8) + word(bytes + 12) + ":" + port(a.sin_port);
}

std::string_view nextField(std::string_view& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  // At the end of the line the search gives npos, which min() turns into the remaining length.
  const size_t end = std::min(line.find_first_of(" \t"), line.size());
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

std::optional<std::string> readTable(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::optional<uint32_t> uidInSocketTable(std::string_view table, std::string_view local, std::string_view remote) {
  while (!table.empty()) {
    const size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    // sl, local, remote, state, queues, timer, retransmits, uid
    std::string_view fields[8];
    // A short row leaves the remaining fields empty, and the heading row holds words that match no
    // address.
    for (std::string_view& field : fields) {
      field = nextField(line);
    }
    if (fields[1] != local || fields[2] != remote) {
      continue;
    }
    uint32_t uid = 0;
    const auto [at, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    // The whole field must be a number; an empty, partly numeric or overflowing one ends the
    // search with nullopt.
    if (error == std::errc() && at == fields[7].data() + fields[7].size()) {
      return uid;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint32_t> loopbackPeerUid(const sockaddr_in& server, const sockaddr_in& peer) {
  if (auto table = readTable("/proc/net/tcp")) {
    if (auto uid = uidInSocketTable(*table, ipv4Entry(peer), ipv4Entry(server))) {
      return uid;
    }
  }
  if (auto table = readTable("/proc/net/tcp6")) {
    return uidInSocketTable(*table, mappedEntry(peer), mappedEntry(server));
  }
  return std::nullopt;
}

} // namespace lanternfly::platform
