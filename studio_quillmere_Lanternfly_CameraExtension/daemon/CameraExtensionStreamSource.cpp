/*
 * Fans frames out to the publishers and forwards the readers' starts and stops to the device
 * source. startStream() and stopStream() keep no state here: the device counts the calls, so each
 * start needs its own stop. Frames come back from the device through send(), which calls the
 * publishers one after another in the order they were added.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionDeviceSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RandomUuid.h"

namespace lanternfly {

CameraExtensionStreamSource::CameraExtensionStreamSource(const StreamFormat& format,
                                                         CameraExtensionDeviceSource& deviceSource)
    : streamId_(randomUuid()), localizedName_(FrameChannel::sourceStreamTag), format_(format),
      deviceSource_(deviceSource) {}

CameraProperties::PropertySet CameraExtensionStreamSource::availableProperties() {
  return {CameraProperties::activeFormatIndex, CameraProperties::frameDuration};
}

nlohmann::json CameraExtensionStreamSource::streamProperties(const CameraProperties::PropertySet& requested) const {
  return CameraProperties::formatProperties(format_, requested);
}

void CameraExtensionStreamSource::setStreamProperties(const nlohmann::json& properties) {
  auto it = properties.find(CameraProperties::activeFormatIndex);
  // A missing key or a value that is not an integer leaves the index unchanged.
  if (it == properties.end() || !it->is_number_integer()) {
    return;
  }
  activeFormatIndex = it->get<int64_t>();
  if (activeFormatIndex > 0) {
    cameraLog().error("invalid activeFormatIndex {}", activeFormatIndex);
  }
}

void CameraExtensionStreamSource::startStream() { deviceSource_.startStreaming(); }
void CameraExtensionStreamSource::stopStream() { deviceSource_.stopStreaming(); }

void CameraExtensionStreamSource::addPublisher(FramePublisher& publisher) { publishers_.push_back(&publisher); }

// Erases every entry for this publisher, so one added twice is gone after a single call; one that
// was never added changes nothing.
void CameraExtensionStreamSource::removePublisher(FramePublisher& publisher) {
  publishers_.erase(std::remove(publishers_.begin(), publishers_.end(), &publisher), publishers_.end());
}

void CameraExtensionStreamSource::send(const VideoFrameView& frame, int64_t hostTimeNs) {
  // publish() must not add or remove publishers, as that would invalidate the iterators of this
  // loop.
  for (FramePublisher* p : publishers_) {
    p->publish(frame, hostTimeNs);
  }
}

} // namespace lanternfly
