/*
 * Presents a camera daemon's two local sockets as a device list and a sink stream. devices()
 * queries the control socket, and parseDescribe() turns the JSON answer into devices whose numeric
 * ids come from the table ids_. copyBufferQueue() accepts only a stream id found in that table, so
 * devices() must have run on the same object first. The stream it returns is unconnected until
 * start() binds the sink socket. On both sockets a peer running under another user id is refused.
 */
#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {

namespace {

const platform::Logger& virtualCameraLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "FramePump");
}

// Statuses of this implementation (what the pump logs).
constexpr int statusNoRuntimeDirectory = 1;
constexpr int statusUnknownStream = 2;
constexpr int statusDaemonRefused = 3;
constexpr int statusForeignDaemon = 4;

// A missing key and a value of another type both give nullopt, so the get() below cannot fail on a
// type mismatch.
std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// One binding of the daemon's sink socket.
class DaemonSinkStream final : public SinkStream {
public:
  explicit DaemonSinkStream(std::filesystem::path socket) : socket_(std::move(socket)) {}

  int start() override {
    try {
      client_.bind(socket_, DaemonVirtualCameraSystem::requestTimeoutMs);
    } catch (const platform::IpcError& e) {
      virtualCameraLog().error("cannot bind the camera daemon's sink: {}", e.what());
      return statusDaemonRefused;
    }
    // The peer is known only once connected, so this check follows bind(); on a mismatch the
    // binding is dropped before any frame is sent.
    if (client_.peerUid() != static_cast<int64_t>(::getuid())) {
      virtualCameraLog().error("the sink socket belongs to another user (uid {}); not sending frames there",
                               client_.peerUid());
      client_.unbind();
      return statusForeignDaemon;
    }
    return 0;
  }
  void stop() override { client_.unbind(); }
  // An unbound stream reports not full, so a caller does not wait for slots that no daemon would
  // give back.
  bool isFull() override { return client_.isBound() && client_.slotsInFlight() >= WireProtocol::slotCount; }
  bool waitForRoom(int timeoutMs) override { return client_.waitForFreeSlot(timeoutMs); }
  // Answers in SinkClient::EnqueueStatus numbers, a different set from the status constants that
  // start() returns. A sample without an image is badFrame and never reaches the client.
  int enqueue(const SampleBuffer& sample) override {
    if (!sample.image) {
      return static_cast<int>(SinkClient::EnqueueStatus::badFrame);
    }
    return static_cast<int>(client_.enqueue(*sample.image, sample.ptsNs, sample.durationNs));
  }
  platform::PixelBufferRef frameToWrite() override {
    uint8_t* slot = client_.frameToWrite();
    if (!slot) {
      return nullptr;
    }
    // The pixel buffer wraps the slot's own memory, so the picture drawn into it is already in
    // place and enqueueWritten() needs only the times.
    return platform::PixelBuffer::borrowing(FrameChannel::frameWidth, FrameChannel::frameHeight,
                                            WireProtocol::frameStride, slot);
  }
  int enqueueWritten(int64_t ptsNs, int64_t durationNs) override {
    return static_cast<int>(client_.enqueueWritten(ptsNs, durationNs));
  }
  bool hasHungUp() override { return client_.isBound() && client_.connectionLost(); }

private:
  const std::filesystem::path socket_;
  SinkClient client_;
};

} // namespace

DaemonVirtualCameraSystem::DaemonVirtualCameraSystem(std::optional<std::filesystem::path> runtimeDirectory,
                                                     std::unique_ptr<platform::HotplugMonitor> hotplug)
    : runtimeDirectory_(std::move(runtimeDirectory)), hotplug_(std::move(hotplug)) {}

DaemonVirtualCameraSystem::~DaemonVirtualCameraSystem() = default;

std::optional<std::filesystem::path> DaemonVirtualCameraSystem::directory() const {
  if (runtimeDirectory_) {
    return runtimeDirectory_;
  }
  // A failed lookup becomes nullopt, which devices() turns into an empty list and
  // copyBufferQueue() into statusNoRuntimeDirectory.
  try {
    return CameraRuntimeDirectory::path();
  } catch (const platform::IpcError&) {
    return std::nullopt;
  }
}

VirtualCameraSystem::ObjectID DaemonVirtualCameraSystem::idFor(const std::string& key) {
  std::lock_guard hold(idsLock_);
  // Inserts only when the key is new, and the counter moves only then. On a fresh object, key "A"
  // gets 2 and "A/s" gets 3; asking for "A" again still gives 2. Entries are not removed, so an id
  // keeps its meaning for the object's life.
  auto [it, added] = ids_.try_emplace(key, nextID_);
  if (added) {
    ++nextID_;
  }
  return it->second;
}

std::vector<VirtualCameraSystem::Device> DaemonVirtualCameraSystem::devices() {
  std::optional<std::filesystem::path> dir = directory();
  if (!dir) {
    return {};
  }
  ControlClient::Answer answer;
  try {
    answer = ControlClient::requestWithPeer(*dir / WireProtocol::controlSocketName, "DESCRIBE", requestTimeoutMs);
  } catch (const platform::IpcError&) {
    return {}; // no daemon (yet)
  }
  if (answer.peerUid != static_cast<int64_t>(::getuid())) {
    // The flag is not cleared again, so repeated calls log a foreign daemon once per object.
    if (!foreignDaemonLogged_) {
      foreignDaemonLogged_ = true;
      virtualCameraLog().error(
          "the camera daemon's control socket belongs to another user (uid {}); ignoring it", answer.peerUid);
    }
    return {};
  }
  return parseDescribe(answer.text, [this](const std::string& key) { return idFor(key); });
}

std::vector<VirtualCameraSystem::Device> DaemonVirtualCameraSystem::parseDescribe(
    const std::string& json, const std::function<ObjectID(const std::string&)>& ids) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // ends in the empty list.
  nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object() || !root.contains("device") || !root["device"].is_object()) {
    return {};
  }
  const nlohmann::json& d = root["device"];
  Device device;
  device.name = textAt(d, "name");
  device.uniqueID = textAt(d, "uid");
  if (auto p = d.find("properties"); p != d.end() && p->is_object()) {
    device.modelID = textAt(*p, "model");
  }
  // A daemon that restarted has a new uid and so a new device id.
  std::string deviceKey = device.uniqueID.value_or("<nil>");
  // Answers without a uid share the key "<nil>" and therefore one id.
  device.id = ids(deviceKey);
  if (auto s = root.find("streams"); s != root.end() && s->is_array()) {
    for (const nlohmann::json& stream : *s) {
      if (!stream.is_object()) {
        continue;
      }
      std::optional<std::string> id = textAt(stream, "id");
      if (!id) {
        continue;
      }
      // The device key is part of the stream's key, so the same stream id under a new daemon uid
      // gets a new object id.
      Stream entry{ids(deviceKey + "/" + *id), unknownDirection};
      // A missing, negative, fractional or textual direction leaves unknownDirection in place; the
      // stream is still listed.
      if (auto dir = stream.find("direction"); dir != stream.end() && dir->is_number_unsigned()) {
        entry.direction = dir->get<uint32_t>();
      }
      device.streams.push_back(entry);
    }
  }
  return {device};
}

std::unique_ptr<SinkStream> DaemonVirtualCameraSystem::copyBufferQueue(ObjectID device, ObjectID stream, int& status) {
  std::optional<std::filesystem::path> dir = directory();
  if (!dir) {
    status = statusNoRuntimeDirectory;
    return nullptr;
  }
  bool known = false;
  {
    std::lock_guard hold(idsLock_);
    // The table is keyed by text, so finding an id means scanning the values.
    for (const auto& [key, id] : ids_) {
      known = known || id == stream;
    }
  }
  if (!known || device == 0) {
    status = statusUnknownStream;
    return nullptr;
  }
  // Zero means only that a stream object was made; a daemon that cannot be reached shows up later,
  // in start().
  status = 0;
  return std::make_unique<DaemonSinkStream>(*dir / WireProtocol::sinkSocketName);
}

int DaemonVirtualCameraSystem::installDeviceListListener(std::function<void()> changed) {
  // A monitor given to the constructor is used first; after a failed start the next call finds
  // null here and makes a udev one.
  if (!hotplug_) {
    hotplug_ = platform::HotplugMonitor::makeUdev();
  }
  // The kind of change and the string are dropped, so the listener must ask devices() for the new
  // list.
  bool started = hotplug_->start([changed = std::move(changed)](platform::HotplugMonitor::Change, const std::string&) {
    changed();
  });
  if (!started) {
    hotplug_.reset(); // a monitor starts once; the next start() tries a new one
    return -1;
  }
  return 0;
}

} // namespace lanternfly
