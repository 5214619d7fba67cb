/*
 * Gates the application's frames on their way to the device source. authorizedToStartStream()
 * records the client, and startStream() has the device install onSampleBuffer and then sets
 * running_, from which point handleConsumedSampleBuffer() passes frames on by a direct call.
 * stopStream() undoes all of it: the running flag, the client and, through the device, the
 * callback.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionSinkStreamSource.h"

#include <nlohmann/json.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionDeviceSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RandomUuid.h"

namespace lanternfly {

namespace props = CameraProperties;

CameraExtensionSinkStreamSource::CameraExtensionSinkStreamSource(const StreamFormat& format,
                                                                 CameraExtensionDeviceSource& deviceSource)
    : streamId_(randomUuid()), localizedName_(FrameChannel::sinkStreamTag), format_(format),
      deviceSource_(deviceSource) {}

props::PropertySet CameraExtensionSinkStreamSource::availableProperties() {
  return {props::activeFormatIndex, props::frameDuration, props::sinkBufferQueueSize,
          props::sinkBuffersRequiredForStartup};
}

nlohmann::json CameraExtensionSinkStreamSource::streamProperties(const props::PropertySet& requested) const {
  nlohmann::json out = props::formatProperties(format_, requested);
  if (requested.count(props::sinkBufferQueueSize)) {
    out[props::sinkBufferQueueSize] = 1;
  }
  if (requested.count(props::sinkBuffersRequiredForStartup)) {
    out[props::sinkBuffersRequiredForStartup] = 1;
  }
  return out;
}

void CameraExtensionSinkStreamSource::setStreamProperties(const nlohmann::json& properties) {
  // props::activeFormatIndex is the JSON key, the bare name below is the member. A missing key, or
  // a value such as 1.0 or "1", leaves the member as it was.
  auto it = properties.find(props::activeFormatIndex);
  if (it != properties.end() && it->is_number_integer()) {
    activeFormatIndex = it->get<int64_t>();
  }
}

bool CameraExtensionSinkStreamSource::authorizedToStartStream(uint64_t client) {
  client_ = client;
  return true;
}

void CameraExtensionSinkStreamSource::startStream() {
  deviceSource_.startSinking(*this);
  running_ = true;
}

void CameraExtensionSinkStreamSource::stopStream() {
  running_ = false;
  client_.reset();
  deviceSource_.stopSinking();
}

void CameraExtensionSinkStreamSource::handleConsumedSampleBuffer(const VideoFrameView& frame) {
  if (!running_) {
    return;
  }
  // Calling an empty std::function would throw std::bad_function_call.
  if (onSampleBuffer) {
    onSampleBuffer(frame);
  }
}

void CameraExtensionSinkStreamSource::handleConsumeError(std::string_view reason) {
  cameraLog().error("sink consumeSampleBuffer error: {}", reason);
  // A stream that is not running is left alone, so a second error after the stop is only logged.
  if (running_) {
    stopStream();
  }
}

} // namespace lanternfly
