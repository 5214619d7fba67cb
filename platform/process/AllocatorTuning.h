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

// Blocks of at least this size are mapped apart and go back to the system as
// soon as they are freed.
inline constexpr int allocatorMmapThreshold = 1 << 20;

// Fixes the size from which glibc maps a block apart at
// allocatorMmapThreshold unless MALLOC_MMAP_THRESHOLD_ is set. By default
// glibc raises that size to the largest block freed so far (up to 32 MB), so
// once a frame's 8 MB buffer has been freed, later frame-sized buffers (a
// layout's background, a blur's copies, a pool's frames) come from the heap
// and what they leave when freed stays resident until the next trim: after
// a swap that was some 20 MB for up to releaseFreeMemory's interval. The
// frame path keeps its big buffers in pools, so mapping them apart costs
// nothing per frame. False when the allocator refused. Call first thing in
// main(), before any thread starts.
bool fixMmapThreshold();

// Free pages at the top of an arena go back to the system on a free only
// once they reach this size; below it, releaseFreeMemory() hands them back.
inline constexpr int allocatorTrimThreshold = 8 << 20;

// Fixes glibc's trim threshold at allocatorTrimThreshold unless
// MALLOC_TRIM_THRESHOLD_ is set. At glibc's 128 KB, nearly every free of a
// block of some hundred KB (the GL driver's per-draw vertex stores, a
// composite's scratch rows) handed the arena's top back at once with
// madvise, and each of those flushes the address translations of every
// core the process ran on: under 500 strokes drawn anew, and on a virtual
// machine generally, those flushes were an eighth of the application's CPU.
// False when the allocator refused. Call first thing in main(), before any
// thread starts.
bool fixTrimThreshold();

// Hands the free pages of every arena back to the system (malloc_trim).
// Each arena is locked while it is walked: a few milliseconds at most, so
// call it now and then, not per frame. Any thread.
void releaseFreeMemory();

} // namespace lanternfly::platform
