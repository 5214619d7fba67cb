/*
 * Turns a control request into one line of JSON text. answer() compares the request and calls
 * describe() or status(), which read the provider, its device and the streams through const
 * references and change nothing. The version, the sink's bound state and the publishers' states
 * are not looked up here but come in as arguments, so they are as fresh as the caller made them.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlAnswers.h"

#include <nlohmann/json.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"

namespace lanternfly::ControlAnswers {

namespace {

// Fits both stream classes because they share these member names, including the static
// availableProperties(); passing that set requests every property the stream offers.
template <class Stream> nlohmann::json streamJson(const Stream& stream, int direction) {
  return {{"id", stream.streamId()},
          {"name", stream.localizedName()},
          {"direction", direction},
          {"properties", stream.streamProperties(Stream::availableProperties())}};
}

} // namespace

std::string describe(const CameraExtensionProviderSource& provider, std::string_view version) {
  const CameraExtensionDeviceSource& device = provider.deviceSource();
  const StreamFormat& format = device.streamFormat();
  // One duration serves as both minimum and maximum, which tells the reader that the frame rate is
  // fixed.
  nlohmann::json duration = {{"value", format.frameDurationValue}, {"timescale", format.frameDurationTimescale}};
  // nlohmann::json makes a braced list an object when each element is a pair starting with a
  // string, and an array otherwise. The two stream objects under "streams" therefore become an
  // array, in the order written.
  nlohmann::json out = {
      {"version", version},
      {"provider", provider.providerProperties(CameraExtensionProviderSource::availableProperties())},
      {"device",
       {{"name", device.localizedName()},
        {"uid", device.deviceId()},
        {"properties", device.deviceProperties(CameraExtensionDeviceSource::availableProperties())}}},
      {"format",
       {{"pixelFormat", format.pixelFormat},
        {"width", format.width},
        {"height", format.height},
        {"minFrameDuration", duration},
        {"maxFrameDuration", duration}}},
      {"streams",
       {streamJson(device.sourceStream(), CameraProperties::directionSource),
        streamJson(device.sinkStream(), CameraProperties::directionSink)}},
  };
  return out.dump();
}

std::string status(const CameraExtensionProviderSource& provider, std::string_view version, bool sinkBound,
                   const std::vector<PublisherStatus>& publishers) {
  const CameraExtensionDeviceSource& device = provider.deviceSource();
  // array() keeps the answer at [] when there are no publishers, where a default json value would
  // be null.
  nlohmann::json list = nlohmann::json::array();
  for (const PublisherStatus& p : publishers) {
    list.push_back({{"name", p.name},
                    {"enabled", p.enabled},
                    {"reason", p.reason},
                    {"readers", p.readers},
                    {"framesPublished", p.framesPublished},
                    {"framesSkipped", p.framesSkipped},
                    {"detail", p.detail}});
  }
  nlohmann::json out = {{"version", version},
                        {"sinkBound", sinkBound},
                        {"sinking", device.sinking()},
                        {"sourceStreamingCount", device.sourceStreamingCount()},
                        {"framesRelayed", device.framesRelayed()},
                        {"patternFrames", device.patternFramesSent()},
                        {"publishers", list}};
  return out.dump();
}

std::string answer(std::string_view request, const CameraExtensionProviderSource& provider, std::string_view version,
                   bool sinkBound, const std::vector<PublisherStatus>& publishers) {
  // The match is exact and case-sensitive: "status", or "STATUS" with a trailing newline, gets the
  // error answer.
  if (request == "DESCRIBE") {
    return describe(provider, version);
  }
  if (request == "STATUS") {
    return status(provider, version, sinkBound, publishers);
  }
  return nlohmann::json{{"error", "unknown request"}}.dump();
}

} // namespace lanternfly::ControlAnswers
