/*
 * Builds the JSON records that get queued and the request body made from them. event() and
 * traits() tag their record with "_kind"; batchBody() later reads that tag from each queued
 * payload to sort it into one of two lists, and leaves it out of what is sent. The functions share
 * no state, so a record depends only on the arguments passed in.
 */
#include "analytics/StrideMetricsRecords.h"

#include <ctime>

#include <fmt/format.h>

namespace lanternfly::StrideMetricsRecords {

using nlohmann::json;

std::string internetDateTime(std::chrono::system_clock::time_point time) {
  // floor rounds towards the past even before 1970, which keeps the millisecond part within 0 to
  // 999: 1.5 ms before the epoch becomes -2 ms, that is second -1 plus 998 ms.
  auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
  auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, where gmtime would share one static buffer between
  // threads.
  gmtime_r(&t, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026-01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, (millis - seconds).count());
}

json event(const std::string& name, json::object_t properties, int64_t sequence, const Identity& identity,
           const Context& context) {
  properties.emplace("app_name", context.appName); // a caller's own value wins
  json record = json::object();
  record["_kind"] = "event";
  record["client_id"] = identity.clientID;
  record["sequence"] = sequence;
  record["event_name"] = name;
  record["properties"] = std::move(properties);
  record["device_info"] = {{"locale", context.device.locale}, {"timezone", context.device.timezone}};
  record["platform"] = "linux";
  record["client_timestamp"] = internetDateTime(context.now);
  record["anonymous_id"] = identity.anonymousID;
  if (identity.userID) {
    record["user_id"] = *identity.userID;
  }
  if (context.appVersion) {
    record["app_version"] = *context.appVersion;
  }
  return record;
}

json traits(const std::string& userID, json::object_t traits, const std::string& anonymousID,
            const std::string& appName, const std::optional<std::string>& appVersion) {
  traits.emplace("app_name", appName);
  if (appVersion) {
    traits.emplace("app_version", *appVersion);
  }
  return {{"_kind", "traits"}, {"user_id", userID}, {"anonymous_id", anonymousID}, {"traits", std::move(traits)}};
}

json batchBody(const std::string& workspaceID, const std::vector<EventQueue::Entry>& batch) {
  json events = json::array();
  json traitsList = json::array();
  for (const EventQueue::Entry& entry : batch) {
    const json& record = entry.payload;
    auto kind = record.find("_kind");
    // The type is tested before get<std::string>(), which throws on any other type; a record with
    // a non-string tag goes to the events.
    if (kind != record.end() && kind->is_string() && kind->get<std::string>() == "traits") {
      // A missing field reads as null instead of throwing, so an incomplete traits record cannot
      // stop the whole batch.
      auto field = [&](const char* key) {
        auto it = record.find(key);
        return it != record.end() ? *it : json(nullptr);
      };
      json traitsValue = field("traits");
      traitsList.push_back({{"user_id", field("user_id")},
                            {"anonymous_id", field("anonymous_id")},
                            {"traits", traitsValue.is_object() ? traitsValue : json::object()}});
    } else {
      json copy = record;
      copy.erase("_kind");
      events.push_back(std::move(copy));
    }
  }
  json body = {{"workspace_id", workspaceID}};
  if (!events.empty()) {
    body["events"] = std::move(events);
  }
  if (!traitsList.empty()) {
    body["traits"] = std::move(traitsList);
  }
  return body;
}

} // namespace lanternfly::StrideMetricsRecords
