/*
 * Decides whether a text is an absolute https address by cutting it into scheme, authority, host
 * and port and returning false at the first part that breaks a rule.
 */
#include "Lanternfly/Update/HttpsAddress.h"

#include <algorithm>
#include <cctype>

namespace lanternfly::HttpsAddress {

bool isAcceptable(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (text.size() <= scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), text.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return false;
  }
  const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '\\';
  });
  if (!clean) {
    return false;
  }
  const std::string_view rest = text.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return false; // "https://trusted.example@elsewhere/" names another host than it shows
  }
  // A closing bracket at the end means an IPv6 host without a port, so its colons are left alone:
  // "[::1]:8443" splits into "[::1]" and "8443", while "[::1]" stays whole. back() is reached only
  // after a colon was found, so the authority is not empty there.
  const std::string_view host = authority.substr(0, authority.rfind(':') == std::string_view::npos ||
                                                            authority.back() == ']'
                                                        ? authority.size()
                                                        : authority.rfind(':'));
  if (host.empty()) {
    return false;
  }
  if (host.size() != authority.size()) {
    const std::string_view port = authority.substr(host.size() + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  return true;
}

} // namespace lanternfly::HttpsAddress
