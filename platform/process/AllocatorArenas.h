#pragma once
// How many arenas the C library's allocator may make. glibc gives a thread
// that allocates while the existing arenas are busy an arena of its own (up
// to eight per core) and keeps in each the pages its threads freed. The
// application starts a few dozen threads (the frame pump, the camera, the
// vision feeds, the slide renderers, the driver's workers) whose start-up
// work (shader compiles, the models' loading, the first slide's rendering)
// leaves tens of MB of freed pages resident across their arenas. A small
// cap keeps that waste small; per-frame allocations are few and small and
// come from each thread's own cache, so threads seldom wait for an arena.
//
// Call first thing in main(), before any thread starts.

namespace lanternfly::platform {

inline constexpr int allocatorArenaLimit = 2;

// Caps the arenas at allocatorArenaLimit unless MALLOC_ARENA_MAX is set (the
// user's own choice stands). False when the allocator refused.
bool limitAllocatorArenas();

} // namespace lanternfly::platform
