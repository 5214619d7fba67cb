#pragma once
// The baseline every frame-path benchmark is reported against: one plain
// memcpy of a 1920x1080 BGRA frame (8.3 MB), measured once per run. A
// benchmark calls reportRatio() after its loop, which adds the counter
// "x_baseline" (its mean time per iteration divided by the baseline's), so a
// result reads the same on a fast and a slow machine.

#include <benchmark/benchmark.h>

namespace lanternfly::bench {

// Median seconds for one 8.3 MB memcpy on this machine (measured on first use).
double frameCopyBaselineSeconds();

// Adds "x_baseline" = (elapsed per iteration) / frameCopyBaselineSeconds().
void reportRatio(benchmark::State& state, double baselineSeconds = frameCopyBaselineSeconds());

} // namespace lanternfly::bench
