/*
 * Builds the JSON for the properties common to both streams, as an object even when nothing was
 * requested.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraProperties.h"

#include <nlohmann/json.hpp>

namespace lanternfly::CameraProperties {

nlohmann::json formatProperties(const StreamFormat& format, const PropertySet& requested) {
  nlohmann::json out = nlohmann::json::object();
  if (requested.count(activeFormatIndex)) {
    out[activeFormatIndex] = 0;
  }
  if (requested.count(frameDuration)) {
    // The value counts units of 1/timescale seconds: 1 with a timescale of 30 is one thirtieth of
    // a second.
    out[frameDuration] = {{"value", format.frameDurationValue}, {"timescale", format.frameDurationTimescale}};
  }
  return out;
}

} // namespace lanternfly::CameraProperties
