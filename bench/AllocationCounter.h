#pragma once
// Counts heap allocations of the benchmark process: the benchmark executable
// replaces the global operator new with a counting one (AllocationCounter.cpp).
// A benchmark reads allocationCount() before and after its timed loop to show
// that its steady state allocates nothing. Use this one counter: a second
// replacement of operator new in another benchmark file would not link.

namespace lanternfly::bench {

// operator new calls since the process started (all threads).
long allocationCount();

} // namespace lanternfly::bench
