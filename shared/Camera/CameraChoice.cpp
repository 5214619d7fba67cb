/*
 * Narrows the discovered cameras to the types in cameraTypes, then either lists them for display
 * or picks one as the input. Both paths drop the app's own virtual camera, and both take type
 * precedence from the order of cameraTypes. They differ within a type: the list sorts by name,
 * while the pick keeps the order the devices were passed in. Nothing is kept between calls except
 * the user's locale.
 */
#include "shared/Camera/CameraChoice.h"

#include <algorithm>
#include <locale>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly::CameraChoice {

using platform::CameraDevice;
using platform::Log;

namespace {

// The camera types as a discovery over them yields: the others are not cameras we list.
std::vector<CameraDevice> discoverable(const std::vector<CameraDevice>& devices) {
  std::vector<CameraDevice> found;
  for (const CameraDevice& d : devices) {
    if (std::find(std::begin(cameraTypes), std::end(cameraTypes), d.deviceType) != std::end(cameraTypes)) {
      found.push_back(d);
    }
  }
  return found;
}

size_t priority(platform::CameraDeviceType type) {
  auto it = std::find(std::begin(cameraTypes), std::end(cameraTypes), type);
  return static_cast<size_t>(it - std::begin(cameraTypes)); // missing types sort last
}

const std::locale& userLocale() {
  // Built once, on the first call, so a later change to the environment's locale has no effect.
  // std::locale("") throws when the environment names a locale the system lacks; the classic one
  // then stands in.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

} // namespace

bool isOwnVirtualCamera(const CameraDevice& device) {
  // Both fields must match; a device sharing only one of them counts as a foreign camera.
  return device.manufacturer == FrameChannel::deviceManufacturer && device.modelID == FrameChannel::deviceModel;
}

bool namesInOrder(const std::string& a, const std::string& b) {
  const std::locale& locale = userLocale();
  if (locale.name() == "C" || locale.name() == "POSIX") {
    // Without a user locale, letters still compare as a reader expects:
    // case only breaks ties.
    auto lower = [](std::string s) {
      // The unsigned char parameter matters: std::tolower is undefined for negative values, which
      // bytes of UTF-8 names can be.
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    std::string la = lower(a), lb = lower(b);
    // "apple" comes before "Zoom", though plain bytes would put 'Z' (90) first; "Cam" and "cam"
    // tie in lower case, so the bytes put "Cam" first.
    return la != lb ? la < lb : a < b;
  }
  return std::use_facet<std::collate<char>>(locale).compare(a.data(), a.data() + a.size(), b.data(),
                                                            b.data() + b.size()) < 0;
}

std::vector<CameraDeviceInfo> listing(const std::vector<CameraDevice>& all, const platform::Logger& log) {
  std::vector<CameraDevice> devices = discoverable(all);
  for (const CameraDevice& d : devices) {
    log.info("found device name={} uid={} type={} transport=0x{:08X}", Log::pub(d.localizedName),
             Log::pub(d.uniqueID), Log::pub(platform::describe(d.deviceType)),
             Log::pub(static_cast<uint32_t>(d.transportType)));
  }
  if (devices.empty()) {
    log.info("V4L2 discovery returned no devices for [.continuityCamera, .external, .builtInWideAngleCamera]");
  }
  // Removed only after the logging above, so our own camera still shows up in the log as found.
  std::erase_if(devices, isOwnVirtualCamera);
  // Stable, so cameras of the same type and name keep their discovery order.
  std::stable_sort(devices.begin(), devices.end(), [](const CameraDevice& a, const CameraDevice& b) {
    size_t pa = priority(a.deviceType), pb = priority(b.deviceType);
    return pa != pb ? pa < pb : namesInOrder(a.localizedName, b.localizedName);
  });
  std::vector<CameraDeviceInfo> infos;
  for (const CameraDevice& d : devices) {
    infos.emplace_back(d);
  }
  return infos;
}

std::optional<CameraDevice> pickDevice(const std::vector<CameraDevice>& all,
                                       const std::optional<std::string>& preferredUID, const platform::Logger& log) {
  std::vector<CameraDevice> candidates;
  for (const CameraDevice& d : discoverable(all)) {
    if (isOwnVirtualCamera(d)) {
      log.info("skipping Lanternfly virtual camera as input (would self-loop)");
    } else {
      candidates.push_back(d);
    }
  }
  // An empty UID counts as no pin. A pinned virtual external camera is accepted here, since the
  // transport check comes only in the auto-pick below.
  if (preferredUID && !preferredUID->empty()) {
    for (const CameraDevice& d : candidates) {
      if (d.uniqueID == *preferredUID) {
        log.info("picked pinned input {}", Log::pub(d.localizedName));
        return d;
      }
    }
    log.info("pinned camera UID {} not currently available; falling back to auto-pick", Log::pub(*preferredUID));
  }
  for (platform::CameraDeviceType type : cameraTypes) {
    // Every virtual external camera of the type is passed over (and named in
    // the log), also those behind the one picked.
    const CameraDevice* first = nullptr;
    for (const CameraDevice& d : candidates) {
      if (d.deviceType != type) {
        continue;
      }
      if (type == platform::CameraDeviceType::external && d.transportType == platform::CameraTransport::virtualDevice) {
        log.info("skipping virtual external camera {} (transportType=virt)", Log::pub(d.localizedName));
        continue;
      }
      first = first ? first : &d;
    }
    if (first) {
      log.info("picked input {} ({})", Log::pub(first->localizedName), Log::pub(platform::describe(type)));
      return *first;
    }
  }
  // Every candidate has a listed type, so getting here with any left means all are virtual
  // external cameras; the first is used rather than none.
  return candidates.empty() ? std::nullopt : std::optional(candidates.front());
}

} // namespace lanternfly::CameraChoice
