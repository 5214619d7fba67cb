/*
 * Builds a pose from a detector's reading of one hand, copying the joints that were read and
 * averaging their confidence.
 */
#include "shared/Tracking/HandPose.h"

namespace lanternfly {

std::optional<HandPose> HandPose::fromObservation(const Observation& observation, platform::MediaTime pts,
                                                  uint64_t arrivedAtUptimeNanos, uint64_t detectionDurationNanos) {
  HandPose pose;
  float sum = 0;
  int count = 0;
  for (HandLandmark landmark : allHandLandmarks) {
    const std::optional<Point>& joint = observation.joints[indexOf(landmark)];
    if (!joint) {
      continue;
    }
    pose.landmarks.set(landmark, *joint);
    sum += joint->confidence;
    ++count;
  }
  // Also keeps the mean below from dividing by zero.
  if (count == 0) {
    return std::nullopt;
  }
  pose.chirality = observation.chirality;
  // Unread joints do not lower the mean: two joints at 0.9 and 0.7 give 0.8.
  pose.averageConfidence = sum / static_cast<float>(count);
  pose.pts = pts;
  pose.arrivedAtUptimeNanos = arrivedAtUptimeNanos;
  pose.detectionDurationNanos = detectionDurationNanos;
  return pose;
}

} // namespace lanternfly
