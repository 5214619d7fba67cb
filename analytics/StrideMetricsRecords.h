#pragma once
// The records the analytics facade queues and the batch body it sends.
//
// Thread-safe (pure functions of their arguments).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/DeviceInfo.h"
#include "analytics/EventQueue.h"

namespace lanternfly::StrideMetricsRecords {

// The identifiers a record carries, read from the identity store.
struct Identity {
  std::string clientID;
  std::string anonymousID;
  std::optional<std::string> userID;
};

// What the facade adds around the caller's properties.
struct Context {
  std::string appName;
  std::optional<std::string> appVersion;
  DeviceInfo device;
  std::chrono::system_clock::time_point now;
};

// "2026-01-31T09:41:07.123Z": internet date-time, milliseconds, UTC.
std::string internetDateTime(std::chrono::system_clock::time_point time);

// An event record: "_kind" "event", the identifiers, sequence, name, the
// properties with "app_name" added unless present, device facts, platform,
// timestamp, and "user_id" / "app_version" only when known.
nlohmann::json event(const std::string& name, nlohmann::json::object_t properties, int64_t sequence,
                     const Identity& identity, const Context& context);

// A traits record, without its "sequence" (added when it is queued). The
// traits gain "app_name" (`appName`, "unknown" without a configuration) and
// "app_version" (when known) unless they hold them.
nlohmann::json traits(const std::string& userID, nlohmann::json::object_t traits, const std::string& anonymousID,
                      const std::string& appName, const std::optional<std::string>& appVersion);

// The body of one request: "workspace_id", then "events" (records whose
// "_kind" is not the string "traits", without "_kind") and "traits" (user_id,
// anonymous_id and traits of each traits record), each only when not empty.
nlohmann::json batchBody(const std::string& workspaceID, const std::vector<EventQueue::Entry>& batch);

} // namespace lanternfly::StrideMetricsRecords
