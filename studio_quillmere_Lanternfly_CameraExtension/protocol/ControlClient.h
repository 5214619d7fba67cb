#pragma once
// One request on the daemon's control socket (control.sock): "DESCRIBE" for
// the provider, device and stream properties, "STATUS" for what the daemon is
// doing. The answer is a JSON document.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lanternfly::ControlClient {

// Sends `request` and returns the answer's text. Throws platform::IpcError
// when the daemon is not there or does not answer within `timeoutMs`.
std::string request(const std::filesystem::path& socketPath, std::string_view request, int timeoutMs = 1000);

// The same, also giving the uid of the process that answered (-1 when it
// cannot be read), so a caller can refuse a daemon of another user.
struct Answer {
  std::string text;
  int64_t peerUid = -1;
};
Answer requestWithPeer(const std::filesystem::path& socketPath, std::string_view request, int timeoutMs = 1000);

} // namespace lanternfly::ControlClient
