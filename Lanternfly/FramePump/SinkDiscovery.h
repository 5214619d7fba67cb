#pragma once
// Finds the virtual camera's sink stream in a device list: the device
// recognised as Lanternfly's, and on it the stream that takes frames from
// us. Writes the rate-limited device inventory to the pump's log.
//
// Pure functions over the list; the frame pump calls them on its queue.

#include <optional>
#include <span>
#include <string>

#include "Lanternfly/FramePump/VirtualCameraSystem.h"

namespace lanternfly::platform {
class Logger;
}

namespace lanternfly::SinkDiscovery {

struct Choice {
  VirtualCameraSystem::ObjectID device = 0;
  VirtualCameraSystem::ObjectID stream = 0;
  friend bool operator==(const Choice&, const Choice&) = default;
};

// True when the device is the virtual camera: its name is "Lanternfly" or its
// model id is "Lanternfly Virtual Camera", in any letter case. Exact names,
// not a word anywhere in them, so an unrelated camera called "Lanternfly
// Cam" is never written to.
bool matches(const VirtualCameraSystem::Device& device);

// The stream to bind on a matched device: the first sink stream; with none
// and two or more streams the second one (logged as inconclusive); else none.
std::optional<VirtualCameraSystem::ObjectID> chooseStream(const VirtualCameraSystem::Device& device,
                                                          const platform::Logger& log);

// "id=7 name=Lanternfly uid=... model=... streams=[sid=1 dir=1, sid=2 dir=0]".
std::string inventoryText(const VirtualCameraSystem::Device& device);

// The sink of the last matching device in the list, or none. With
// `inventoryDue` logs every device and, when there is no candidate, the
// "not yet visible" line.
std::optional<Choice> find(std::span<const VirtualCameraSystem::Device> devices, bool inventoryDue,
                           const platform::Logger& log);

} // namespace lanternfly::SinkDiscovery
