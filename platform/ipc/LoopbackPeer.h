#pragma once
// Who is at the far end of a TCP connection over the loopback interface.
// TCP carries no credentials, but on loopback both ends are sockets of this
// machine, and the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6)
// name the user owning each: the peer's is the entry whose local end is the
// peer's address and whose remote end is ours.
//
// Pure functions and file reads; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include <netinet/in.h>

namespace lanternfly::platform {

// The uid owning the socket at `peer` connected to `server` (both IPv4, as
// getpeername() and getsockname() give them on the accepted socket); an IPv6
// socket connected through an IPv4-mapped address is found too. Nullopt when
// no such socket is listed (it closed meanwhile) or the tables cannot be read.
std::optional<uint32_t> loopbackPeerUid(const sockaddr_in& server, const sockaddr_in& peer);

// The uid column of the row of `table` (the text of /proc/net/tcp or tcp6)
// whose local and remote addresses are `local` and `remote`, written as the
// table writes them ("0100007F:1F6B"); nullopt when there is none.
std::optional<uint32_t> uidInSocketTable(std::string_view table, std::string_view local, std::string_view remote);

} // namespace lanternfly::platform
