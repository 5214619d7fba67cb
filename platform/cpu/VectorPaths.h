#pragma once
// Whether this process's own vector loops may run, or only the plain loops
// they stand in for. Every hand-written vector path asks here, never the
// processor itself, so one switch turns every one of them off:
//   - LANTERNFLY_PLAIN_LOOPS=1 in the environment (read once, at first use),
//   - a build configured with -DLF_PLAIN_LOOPS=ON (defines LF_PLAIN_LOOPS),
//   - a test's ScopedPlainLoops, for comparing both paths in one process.
// Without it the plain loops never run on a processor with AVX2, and a fault
// in them (what a processor without AVX2 would show) would go unseen.
//
// Each vector loop is meant to give the plain loop's bytes; the plain loop is
// the reference. A new vector path asks avx2() (or the set it needs) each
// time it chooses, not once into a static, so the override takes effect;
// code that hands work to a library with vector paths of its own (OpenCV)
// may read plainLoopsForced() to ask it for its plain paths as well.
//
// Thread-safe; the checks are a relaxed atomic load.

namespace lanternfly::platform::vectorpaths {

// The processor has AVX2 (and FMA, for avx2Fma()) and plain loops are not forced.
bool avx2();
bool avx2Fma();
// SSE2 vector loops (always present on x86-64) may run.
bool sse2();

// True when every vector path must take its plain loop.
bool plainLoopsForced();

// Forces the plain loops, process-wide, while it lives (then restores the
// previous state). For tests that run a path both ways; not for use while
// other threads choose paths.
class ScopedPlainLoops final {
public:
  ScopedPlainLoops();
  ~ScopedPlainLoops();
  ScopedPlainLoops(const ScopedPlainLoops&) = delete;
  ScopedPlainLoops& operator=(const ScopedPlainLoops&) = delete;

private:
  bool previous_;
};

} // namespace lanternfly::platform::vectorpaths
