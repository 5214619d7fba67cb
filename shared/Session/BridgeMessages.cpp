/*
 * Builds the bridge's hello and snapshot messages as JSON values and turns both into text through
 * one compact writer, so they share its escaping.
 */
#include "shared/Session/BridgeMessages.h"

#include "document-format/coding/JSONWriter.h"

#include <nlohmann/json.hpp>

namespace lanternfly {

namespace {
std::string writeCompact(const nlohmann::json& message) {
  return zeph::coding::writeJSON(message, {.pretty = false, .escapeSlashes = true});
}
} // namespace

std::string writeHelloMessage(std::string_view protocolVersion, std::string_view session) {
  return writeCompact(
      {{"t", "hello"}, {"protocol", protocolVersion}, {"role", "native"}, {"session", session}});
}

std::string writeSnapshotMessage(const SnapshotMessage& message) {
  nlohmann::json out = {{"t", "snapshot"}, {"seq", message.seq}, {"zeph", message.zeph}};
  // The outer key appears only if at least one map has entries, so a client does not receive an
  // empty "assets" object.
  if (!message.windowAssets.empty() || !message.model3dAssets.empty()) {
    nlohmann::json assets = nlohmann::json::object();
    if (!message.windowAssets.empty()) {
      assets["window"] = message.windowAssets;
    }
    if (!message.model3dAssets.empty()) {
      assets["model3d"] = message.model3dAssets;
    }
    out["assets"] = std::move(assets);
  }
  if (message.idleElapsedSeconds) {
    // An idle time of 0 is still written, as only an absent value is skipped. The double braces
    // make an object; single ones would make an array.
    out["clock"] = {{"idleElapsedSeconds", *message.idleElapsedSeconds}};
  }
  return writeCompact(out);
}

} // namespace lanternfly
