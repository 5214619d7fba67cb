#pragma once
// The C library allocator's settings for a long-running process with many
// threads. glibc gives a thread that allocates while the existing arenas are
// busy an arena of its own (up to eight per core) and keeps in each the
// pages its threads freed. The application starts a few dozen threads (the
// frame pump, the camera, the vision feeds, the slide renderers, the
// driver's workers) whose start-up work (shader compiles, the models'
// loading, the first slide's rendering) left tens of MB of freed pages
// resident across their arenas. A small cap keeps that waste small; the
// threads' per-frame allocations are few and small and come from each
// thread's own cache, so they seldom wait for an arena. What is freed later
// (a slide rendered, a deck closed) stays resident too until it is handed
// back, which releaseFreeMemory() does.

namespace lanternfly::platform {

inline constexpr int allocatorArenaLimit = 2;

// Caps the arenas at allocatorArenaLimit unless MALLOC_ARENA_MAX is set (the
// user's own choice stands). False when the allocator refused. Call first
// thing in main(), before any thread starts.
bool limitAllocatorArenas();

// Hands the free pages of every arena back to the system (malloc_trim).
// Each arena is locked while it is walked: a few milliseconds at most, so
// call it now and then, not per frame. Any thread.
void releaseFreeMemory();

} // namespace lanternfly::platform
