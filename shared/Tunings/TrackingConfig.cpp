#include "shared/Tunings/TrackingConfig.h"

namespace lanternfly {

const TrackingConfig& TrackingConfig::defaults() {
  static const TrackingConfig record;
  return record;
}

} // namespace lanternfly
