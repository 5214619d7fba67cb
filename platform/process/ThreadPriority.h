#pragma once
// The scheduling weight of a thread of this process. Work that adapts its
// own rate to the CPU it gets (hand and face detection take the newest
// frame whenever they are free) runs behind work with a deadline (the frame
// pump, the camera, the window): on a machine with few cores, both at the
// same weight, the detectors' busy threads delay a frame's turn until it
// misses the camera's next one.

namespace lanternfly::platform {

// Raises the calling thread's nice value by `steps` (at most to 19: the
// higher the value the less CPU the thread gets while others want it).
// Only that thread changes; threads it starts later inherit the value.
// Lowering a priority needs no privilege; false when the system refused.
// Any thread.
bool lowerCurrentThreadPriority(int steps);

} // namespace lanternfly::platform
