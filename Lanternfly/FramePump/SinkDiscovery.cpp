/*
 * Picks the device and stream to send frames to from a list the caller supplies. The search walks
 * the whole list, remembers the last match and asks only that device for a stream. No state is
 * kept between calls: the caller decides when the inventory is due, while the fallback stream's
 * log line is written whenever that fallback is taken.
 */
#include "Lanternfly/FramePump/SinkDiscovery.h"

#include <algorithm>
#include <cctype>

#include "platform/Log.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly::SinkDiscovery {

namespace {

// Absent text matches nothing. The casts matter because tolower is undefined for negative values,
// which a plain char can hold for non-ASCII bytes.
bool equalsIgnoringCase(const std::optional<std::string>& text, std::string_view expected) {
  return text && std::ranges::equal(*text, expected, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "<nil>"; }

} // namespace

bool matches(const VirtualCameraSystem::Device& device) {
  return equalsIgnoringCase(device.name, FrameChannel::deviceLocalizedName) ||
         equalsIgnoringCase(device.modelID, FrameChannel::deviceModel);
}

std::optional<VirtualCameraSystem::ObjectID> chooseStream(const VirtualCameraSystem::Device& device,
                                                          const platform::Logger& log) {
  for (const auto& stream : device.streams) {
    if (stream.direction == VirtualCameraSystem::directionSink) {
      return stream.id;
    }
  }
  // Reached when no stream reports the sink direction, whether unreadable or simply different:
  // with sid=1 dir=1 and sid=2 dir=1 the answer is 2. A lone stream that is not a sink gives none.
  if (device.streams.size() >= 2) {
    log.info("direction probe inconclusive; falling back to streams[1]");
    return device.streams[1].id;
  }
  return std::nullopt;
}

// An unreadable direction prints as 4294967295, the value of unknownDirection.
std::string inventoryText(const VirtualCameraSystem::Device& device) {
  std::string streams;
  for (const auto& stream : device.streams) {
    if (!streams.empty()) {
      streams += ", ";
    }
    streams += "sid=" + std::to_string(stream.id) + " dir=" + std::to_string(stream.direction);
  }
  return "id=" + std::to_string(device.id) + " name=" + orNil(device.name) + " uid=" + orNil(device.uniqueID) +
         " model=" + orNil(device.modelID) + " streams=[" + streams + "]";
}

std::optional<Choice> find(std::span<const VirtualCameraSystem::Device> devices, bool inventoryDue,
                           const platform::Logger& log) {
  const VirtualCameraSystem::Device* candidate = nullptr;
  for (const auto& device : devices) {
    if (inventoryDue) {
      log.info("virtual camera device: {}", platform::Log::pub(inventoryText(device)));
    }
    if (matches(device)) {
      candidate = &device; // the last match wins
    }
  }
  if (!candidate) {
    if (inventoryDue) {
      log.info("Lanternfly not yet visible in lanternfly-camd ({} devices enumerated)", devices.size());
    }
    return std::nullopt;
  }
  // An earlier match is not tried when the last one has no stream to offer.
  std::optional<VirtualCameraSystem::ObjectID> stream = chooseStream(*candidate, log);
  if (!stream) {
    return std::nullopt;
  }
  return Choice{candidate->id, *stream};
}

} // namespace lanternfly::SinkDiscovery
