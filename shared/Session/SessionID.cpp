/*
 * Makes random session identifiers and tests whether a given one can serve as a file name. A
 * generated one passes the test, since it holds only lower-case letters, digits and underscores.
 */
#include "shared/Session/SessionID.h"

#include <algorithm>

#include "platform/uuid/Uuid.h"

namespace zeph {

std::string newSessionID() {
  std::string hex = lanternfly::platform::Uuid::random().text(/*lowerCase=*/true);
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  return "lfy_session_" + hex;
}

} // namespace zeph

namespace lanternfly {

bool isSafeSessionID(std::string_view id) {
  if (id.empty() || id == "." || id == "..") {
    return false;
  }
  // all_of is true for an empty range, so the empty identifier has to be turned away above.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

} // namespace lanternfly
