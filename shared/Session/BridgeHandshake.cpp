/*
 * Decides from header text alone whether a bridge request names a loopback host, carries a
 * well-formed WebSocket key and comes from a listed origin. The checks are independent of each
 * other and answer malformed text with false rather than an exception.
 */
#include "shared/Session/BridgeHandshake.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

namespace lanternfly {

namespace {

bool isPortSuffix(std::string_view s) {
  if (s.empty()) {
    return true;
  }
  // A colon with one to five digits: ":8080" passes and a bare ":" does not.
  if (s.front() != ':' || s.size() < 2 || s.size() > 6) {
    return false;
  }
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

} // namespace

bool isLoopbackHost(std::string_view host) {
  std::string_view name;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:80" gives the name "::1"
  // and the suffix ":80".
  if (!host.empty() && host.front() == '[') {
    size_t end = host.find(']');
    if (end == std::string_view::npos || !isPortSuffix(host.substr(end + 1))) {
      return false;
    }
    name = host.substr(1, end - 1);
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos && !isPortSuffix(host.substr(colon))) {
      return false;
    }
    name = host.substr(0, colon);
  }
  if (equalsNoCase(name, "localhost")) {
    return true;
  }
  boost::system::error_code ec;
  // This parses numeric addresses and resolves no names, so an empty name or any host name other
  // than localhost fails.
  auto address = boost::asio::ip::make_address(std::string(name), ec);
  return !ec && address.is_loopback();
}

bool isWebSocketKey(std::string_view key) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The 22nd character carries the 16th byte's last two bits and four zero bits.
  constexpr std::string_view lastCharacters = "AQgw";
  // The length is tested first because the later positions depend on it. 16 bytes are 128 bits: 21
  // characters carry 126 and the 22nd the last two.
  return key.size() == 24 && key.substr(22) == "==" &&
         std::all_of(key.begin(), key.begin() + 21, [&](char c) { return alphabet.find(c) != std::string_view::npos; }) &&
         lastCharacters.find(key[21]) != std::string_view::npos;
}

bool isAllowedOrigin(const std::optional<std::string_view>& origin, const std::vector<std::string>& allowed) {
  return !origin || std::find(allowed.begin(), allowed.end(), *origin) != allowed.end();
}

} // namespace lanternfly
