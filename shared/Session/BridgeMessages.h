#pragma once
// The two messages the bridge sends, written as compact JSON with "/"
// escaped. Writing throws zeph::EncodingError (a non-finite idle time, text
// that is not UTF-8).
//
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lanternfly {

struct SnapshotMessage {
  int64_t seq = 0;
  std::string zeph;                                 // the manifest's document text
  std::map<std::string, std::string> windowAssets;  // left out when empty
  std::map<std::string, std::string> model3dAssets; // left out when empty
  std::optional<double> idleElapsedSeconds;
};

// {"t":"hello","protocol":<version>,"role":"native","session":<session>}
std::string writeHelloMessage(std::string_view protocolVersion, std::string_view session);
// {"t":"snapshot","seq":n,"zeph":<text>[,"assets":{...}][,"clock":{...}]}
std::string writeSnapshotMessage(const SnapshotMessage& message);

} // namespace lanternfly
