#pragma once
// The baseline every frame-path benchmark is reported against: one plain
// memcpy of a 1920x1080 BGRA frame (8.3 MB), measured once per run. A
// benchmark calls reportRatio() after its loop, which adds the counter
// "x_baseline" (its mean time per iteration divided by the baseline's), so a
// result reads the same on a fast and a slow machine.

#include <chrono>

#include <benchmark/benchmark.h>

namespace lanternfly::bench {

// Median seconds for one 8.3 MB memcpy on this machine (measured on first use).
double frameCopyBaselineSeconds();

class RatioTimer {
public:
  RatioTimer() : start_(std::chrono::steady_clock::now()) {}
  // Adds "x_baseline" = (wall time per iteration since construction) / baseline.
  void report(benchmark::State& state, double baselineSeconds = frameCopyBaselineSeconds()) const;

private:
  std::chrono::steady_clock::time_point start_;
};

} // namespace lanternfly::bench
