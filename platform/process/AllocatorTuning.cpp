/*
 * Each limit or threshold function leaves the setting alone and reports success when its
 * environment variable is non-empty; otherwise it hands the header's constant to mallopt, which
 * returns 1 on success.
 */
#include "platform/process/AllocatorTuning.h"

#include <cstdlib>

#include <malloc.h>

namespace lanternfly::platform {

bool limitAllocatorArenas() {
  if (const char* own = std::getenv("MALLOC_ARENA_MAX"); own && *own) {
    return true;
  }
  return mallopt(M_ARENA_MAX, allocatorArenaLimit) == 1;
}

bool fixMmapThreshold() {
  if (const char* own = std::getenv("MALLOC_MMAP_THRESHOLD_"); own && *own) {
    return true;
  }
  return mallopt(M_MMAP_THRESHOLD, allocatorMmapThreshold) == 1;
}

bool fixTrimThreshold() {
  if (const char* own = std::getenv("MALLOC_TRIM_THRESHOLD_"); own && *own) {
    return true;
  }
  return mallopt(M_TRIM_THRESHOLD, allocatorTrimThreshold) == 1;
}

void releaseFreeMemory() { malloc_trim(0); }

} // namespace lanternfly::platform
