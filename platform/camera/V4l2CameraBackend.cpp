/*
 * Finds V4L2 capture nodes, describes them as camera devices, opens streams on them and reports
 * their coming and going. A scan in devices() and an added node in onHotplug() both go through
 * describeNode(), which queries capabilities, assigns an ID, classifies the device and lists its
 * formats. The results live in known_, guarded by mutex_, and a disconnect is reported only for a
 * node found there. Device queries and event delivery happen with the mutex released. The backend
 * has to be owned by a shared_ptr, since startMonitoring() and open() hand out weak pointers to
 * it.
 */
#include "platform/camera/V4l2CameraBackend.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "platform/camera/CameraBusy.h"
#include "platform/camera/CameraGroupAccess.h"
#include "platform/camera/FrameConverter.h"
#include "platform/camera/V4l2CameraStream.h"

namespace lanternfly::platform {

namespace {

const Logger& cameraBackendLog() {
  return Log::get("studio.quillmere.Lanternfly", "CameraBackend");
}

// V4L2 text fields are fixed arrays; strnlen stops at N in case the driver filled the field
// without a terminating zero.
template <size_t N> std::string text(const __u8 (&field)[N]) {
  const char* begin = reinterpret_cast<const char*>(field);
  return std::string(begin, strnlen(begin, N));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Drivers that make pictures rather than capture them.
bool isVirtualDriver(std::string_view driver) { return driver == "v4l2 loopback" || driver == "vivid"; }

// A device with continuous or stepwise sizes is offered at these sizes (and
// its largest) when they fit its range.
constexpr std::pair<int, int> steppedSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

// Bounds every enumeration loop, whatever a driver answers.
constexpr uint32_t maxEnumeration = 256;

// An interval is seconds per frame, so the rate is its inverse: 1/30 gives 30 and 1001/30000 about
// 29.97. A zero numerator gives 0 instead of a division by zero.
double rate(const v4l2_fract& interval) {
  return interval.numerator ? static_cast<double>(interval.denominator) / interval.numerator : 0.0;
}

} // namespace

V4l2CameraBackend::V4l2CameraBackend(V4l2Io& io, const Clock& clock, std::unique_ptr<HotplugMonitor> monitor,
                                     PublishedCameraIdentity published)
    : io_(io), clock_(clock), monitor_(std::move(monitor)), published_(std::move(published)) {}

V4l2CameraBackend::~V4l2CameraBackend() = default;

void V4l2CameraBackend::startMonitoring() {
  if (!monitor_) {
    return;
  }
  // The backend owns the monitor and the monitor keeps this callback, so a shared pointer here
  // would form a cycle that keeps both alive. This cannot move into the constructor, where
  // weak_from_this() still yields an empty pointer.
  std::weak_ptr<V4l2CameraBackend> weak = weak_from_this();
  monitor_->start([weak](HotplugMonitor::Change change, const std::string& node) {
    if (auto self = weak.lock()) {
      self->onHotplug(change, node);
    }
  });
}

std::vector<CameraDevice> V4l2CameraBackend::devices() {
  std::vector<CameraDevice> found;
  std::map<std::string, int> takenIDs;
  std::map<std::string, CameraDevice> described;
  for (const std::string& node : io_.listNodes()) {
    if (auto device = describeNode(node, takenIDs)) {
      described[node] = *device;
      found.push_back(std::move(*device));
    }
  }
  // Locked only to swap in the finished map, as querying the nodes can be slow.
  std::lock_guard lock(mutex_);
  known_ = std::move(described);
  return found;
}

// Both the driver and the card label have to match, so another program's loopback device with a
// different label does not count. The node must be opened to ask; one that cannot be opened gives
// false.
bool V4l2CameraBackend::isPublishedNode(const std::string& node) {
  int rawFd = io_.open(node);
  if (rawFd < 0) {
    return false;
  }
  V4l2Fd fd(io_, rawFd);
  v4l2_capability cap{};
  return io_.ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) >= 0 && text(cap.driver) == "v4l2 loopback" &&
         equalsIgnoringCase(text(cap.card), published_.cardLabel);
}

CameraAuthorization V4l2CameraBackend::authorizationStatus() {
  // Our own loopback camera says nothing about access to the cameras: with
  // only it readable, the real ones are locked away.
  bool anyOther = false;
  // One accessible node other than our own settles the answer at once. With our node readable and
  // a real camera locked, the loop runs to its end with anyOther set, and access is denied.
  for (const std::string& node : io_.listNodes()) {
    const bool accessible = io_.canAccess(node);
    if (accessible && isPublishedNode(node)) {
      continue;
    }
    if (accessible) {
      return CameraAuthorization::authorized;
    }
    anyOther = true;
  }
  // No node but ours: nothing to refuse; the pick finds no camera.
  return anyOther ? CameraAuthorization::denied : CameraAuthorization::authorized;
}

CameraDenial V4l2CameraBackend::denialReason() {
  if (authorizationStatus() != CameraAuthorization::denied) {
    return CameraDenial::unknown;
  }
  std::vector<gid_t> nodeGroups;
  for (const std::string& node : io_.listNodes()) {
    // The nodes are listed again after the check above, so one may have vanished by now; it has no
    // group and is skipped.
    if (auto group = io_.nodeGroup(node)) {
      nodeGroups.push_back(*group);
    }
  }
  return classifyCameraDenial(nodeGroups, CameraGroupFacts::ofThisProcess());
}

void V4l2CameraBackend::requestAccess(std::function<void(bool granted)> done) {
  // Device-node access is granted by group membership or the seat, never by
  // a prompt: the answer is what the nodes allow now.
  done(authorizationStatus() == CameraAuthorization::authorized);
}

std::unique_ptr<CameraStream> V4l2CameraBackend::open(const CameraDevice& device, std::string& error) {
  int fd = io_.open(device.nodePath);
  if (fd < 0) {
    error = fd == -EBUSY ? CameraBusy::error(device.nodePath)
                         : fmt::format("{}: {}", device.nodePath, std::strerror(-fd));
    return nullptr;
  }
  // The stream can outlive the backend; its loss callback then finds the weak pointer expired and
  // does nothing.
  std::weak_ptr<V4l2CameraBackend> weak = weak_from_this();
  return std::make_unique<V4l2CameraStream>(io_, clock_, device, fd, [weak](const CameraDevice& lost) {
    if (auto self = weak.lock()) {
      self->onStreamLost(lost);
    }
  });
}

Subscription V4l2CameraBackend::observeDevices(DeviceEventHandler handler) {
  return hub_.subscribe(std::move(handler));
}

std::optional<CameraDevice> V4l2CameraBackend::describeNode(const std::string& node,
                                                            std::map<std::string, int>& takenIDs) {
  int rawFd = io_.open(node);
  if (rawFd < 0) {
    return std::nullopt;
  }
  V4l2Fd fd(io_, rawFd);
  v4l2_capability cap{};
  if (io_.ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0) {
    return std::nullopt;
  }
  // capabilities describes the physical device as a whole, device_caps the opened node alone. A
  // camera's metadata node can show the capture bit in the first but not in the second, so
  // device_caps is used when the driver fills it.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  // Metadata nodes, output-only loopback nodes and planar-only devices are
  // not cameras we can stream from.
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    return std::nullopt;
  }
  CameraDevice device;
  device.nodePath = node;
  device.localizedName = text(cap.card);
  std::string busInfo = text(cap.bus_info);
  // bus_info names the port, so the ID survives a change of node number; without it the node path
  // has to serve.
  std::string baseID = busInfo.empty() ? node : busInfo;
  // Some cameras expose two capture nodes under one bus (colour and infrared).
  int seen = ++takenIDs[baseID];
  // The first node on a bus keeps the plain ID and the second gets a suffix: "usb-1", then
  // "usb-1#2".
  device.uniqueID = seen == 1 ? baseID : fmt::format("{}#{}", baseID, seen);
  classify(device, text(cap.driver), busInfo);
  device.formats = enumerateFormats(fd.get());
  return device;
}

void V4l2CameraBackend::classify(CameraDevice& device, const std::string& driver, const std::string& busInfo) {
  device.manufacturer = driver;
  device.modelID = device.localizedName;
  // Virtual drivers are tested before the bus, since they report a "platform:" bus and would
  // otherwise pass for built-in cameras. A bus prefix that matches no branch leaves the type and
  // transport at CameraDevice's defaults.
  if (isVirtualDriver(driver)) {
    device.deviceType = CameraDeviceType::external;
    device.transportType = CameraTransport::virtualDevice;
    if (driver == "v4l2 loopback" && equalsIgnoringCase(device.localizedName, published_.cardLabel)) {
      device.manufacturer = published_.manufacturer;
      device.modelID = published_.model;
    }
  } else if (busInfo.rfind("usb-", 0) == 0) {
    // The USB device sits one level above the video interface in sysfs; a
    // port the firmware marks "fixed" is a laptop's own camera.
    std::string maker = io_.sysfsAttribute(device.nodePath, "device/../manufacturer");
    if (!maker.empty()) {
      device.manufacturer = maker;
    }
    bool fixed = io_.sysfsAttribute(device.nodePath, "device/../removable") == "fixed";
    device.deviceType = fixed ? CameraDeviceType::builtInWideAngleCamera : CameraDeviceType::external;
    device.transportType = fixed ? CameraTransport::builtIn : CameraTransport::usb;
  } else if (busInfo.rfind("platform:", 0) == 0) {
    device.deviceType = CameraDeviceType::builtInWideAngleCamera;
    device.transportType = CameraTransport::builtIn;
  } else if (busInfo.rfind("PCI", 0) == 0) {
    device.deviceType = CameraDeviceType::external;
    device.transportType = CameraTransport::pci;
  }
}

std::vector<CameraFormat> V4l2CameraBackend::enumerateFormats(int fd) {
  std::vector<CameraFormat> formats;
  for (uint32_t i = 0; i < maxEnumeration; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Drivers end a list by refusing the index after the last entry, so a failed call is the
    // normal way out of these loops.
    if (io_.ioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) {
      break;
    }
    if (!FrameConverter::canConvert(desc.pixelformat)) {
      continue;
    }
    auto add = [&](int w, int h) {
      formats.push_back({desc.pixelformat, w, h, enumerateRates(fd, desc.pixelformat, w, h)});
    };
    for (uint32_t s = 0; s < maxEnumeration; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (io_.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
        break;
      }
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height));
        continue;
      }
      const auto& sw = size.stepwise;
      // Steps count from the minimum, not from zero: with a minimum height of 120 and a step of
      // 16, a height of 720 is refused because 600 % 16 is 8. A step of 0 is taken as no
      // restriction, which also avoids a modulo by zero.
      auto fits = [&](uint32_t w, uint32_t h) {
        return w >= sw.min_width && w <= sw.max_width && h >= sw.min_height && h <= sw.max_height &&
               (sw.step_width == 0 || (w - sw.min_width) % sw.step_width == 0) &&
               (sw.step_height == 0 || (h - sw.min_height) % sw.step_height == 0);
      };
      for (auto [w, h] : steppedSizes) {
        // The maximum is added below in any case, so a listed size equal to it is skipped here. A
        // range ending at 1920 x 1080 thus offers that size once, after the smaller ones that fit.
        if (fits(w, h) && !(static_cast<uint32_t>(w) == sw.max_width && static_cast<uint32_t>(h) == sw.max_height)) {
          add(w, h);
        }
      }
      add(static_cast<int>(sw.max_width), static_cast<int>(sw.max_height));
      break; // stepwise and continuous sizes come as one entry
    }
  }
  return formats;
}

std::vector<FrameRateRange> V4l2CameraBackend::enumerateRates(int fd, uint32_t pixelFormat, int width, int height) {
  std::vector<FrameRateRange> ranges;
  for (uint32_t i = 0; i < maxEnumeration; ++i) {
    v4l2_frmivalenum interval{};
    interval.index = i;
    interval.pixel_format = pixelFormat;
    interval.width = static_cast<uint32_t>(width);
    interval.height = static_cast<uint32_t>(height);
    if (io_.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) {
      break;
    }
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      double r = rate(interval.discrete);
      if (r > 0) {
        // A discrete rate is stored as a range of one value: an interval of 1/30 becomes {30, 30}.
        ranges.push_back({r, r});
      }
      continue;
    }
    // The longest interval is the lowest rate.
    ranges.push_back({rate(interval.stepwise.max), rate(interval.stepwise.min)});
    // One entry covers the whole range: intervals from 1/60 to 1/5 of a second give {5, 60}.
    break;
  }
  return ranges;
}

void V4l2CameraBackend::onHotplug(HotplugMonitor::Change change, const std::string& node) {
  if (change == HotplugMonitor::Change::removed) {
    forgetAndReport(node);
    return;
  }
  std::map<std::string, int> takenIDs;
  {
    std::lock_guard lock(mutex_);
    // The node's own earlier entry is left out, so a repeated add does not count against itself.
    // If video0 holds "usb-1" and video1 appears on the same bus, the count starts at 1 and the
    // new ID is "usb-1#2".
    for (const auto& [knownNode, device] : known_) {
      if (knownNode != node) {
        ++takenIDs[device.uniqueID];
      }
    }
  }
  std::optional<CameraDevice> device = describeNode(node, takenIDs);
  if (!device) {
    return; // not a capture node (metadata, output-only)
  }
  {
    std::lock_guard lock(mutex_);
    known_[node] = *device;
  }
  cameraBackendLog().info("camera connected: {} ({})", Log::pub(device->localizedName), Log::pub(node));
  // Sent after the lock is released, so a handler may call devices(), which takes mutex_ itself.
  hub_.emit({CameraDeviceEvent::Kind::connected, std::move(*device)});
}

void V4l2CameraBackend::onStreamLost(const CameraDevice& device) {
  // Reported as a disconnect whether the node vanished or only stopped
  // answering: whoever uses it lets go, and a node still present is listed
  // and opened afresh by the next pick. udev may report the removal too;
  // whichever comes first is the one event.
  forgetAndReport(device.nodePath);
}

void V4l2CameraBackend::forgetAndReport(const std::string& node) {
  CameraDevice gone;
  {
    // Finding and erasing under one lock lets a single caller win when the stream and udev report
    // the same loss from different threads; the other finds no entry and returns.
    std::lock_guard lock(mutex_);
    auto it = known_.find(node);
    if (it == known_.end()) {
      return;
    }
    gone = std::move(it->second);
    known_.erase(it);
  }
  cameraBackendLog().info("camera disconnected: {} ({})", Log::pub(gone.localizedName), Log::pub(node));
  hub_.emit({CameraDeviceEvent::Kind::disconnected, std::move(gone)});
}

} // namespace lanternfly::platform
