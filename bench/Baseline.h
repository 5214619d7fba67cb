#pragma once
// The baseline every frame-path benchmark is reported against: one plain
// memcpy of a 1920x1080 BGRA frame (8.3 MB) read from memory, not from cache,
// measured once per run. A benchmark calls RatioTimer::report() after its
// loop, which adds the counter "x_baseline" (its mean wall time per iteration
// divided by the baseline's) and "cpu_ms" (the whole process's CPU time per
// iteration, worker and driver threads included), so a result reads the same
// on a fast and a slow machine and counts all the CPU it costs.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

namespace lanternfly::bench {

// Median seconds for one 8.3 MB memcpy of a cold frame on this machine
// (measured on first use, its spread printed once).
double frameCopyBaselineSeconds();

// CPU seconds the whole process has used so far (all threads).
double processCpuSeconds();

// The yardstick for a whole composite: CPU seconds per frame of ffmpeg
// overlaying a 768x432 picture on testsrc2 1080p30 into raw BGRA, over
// `frames` frames; nothing when ffmpeg is not installed or fails.
std::optional<double> ffmpegOverlayCpuSecondsPerFrame(int frames);

// The yardstick for the whole product: ffmpeg doing the running app's job at
// the camera's pace (-re): testsrc2 1080p30 with a 1248x702 PNG picture laid
// over it, converted to raw YUYV; CPU seconds per frame over `frames` frames,
// its start-up included. Nothing when ffmpeg is not installed or fails.
// Sampled between a benchmark's own rounds, so both see the same machine.
std::optional<double> ffmpegPipelineCpuSecondsPerFrame(int frames);

// The median of `samples` (reordered); 0 when empty.
double medianOf(std::vector<double>& samples);

class RatioTimer {
public:
  RatioTimer();
  // Adds "x_baseline" = (wall time per iteration since construction) / baseline
  // and "cpu_ms" = process CPU milliseconds per iteration.
  void report(benchmark::State& state, double baselineSeconds = frameCopyBaselineSeconds()) const;

private:
  std::chrono::steady_clock::time_point start_;
  double cpuStart_;
};

// Frames that rotate through more memory than the last-level cache holds, so a
// benchmark that takes the next one each iteration reads it from memory, as a
// camera's fresh frame is. Filled by `fill(frameIndex, bytes)` once.
class ColdFrames {
public:
  template <class Fill> ColdFrames(size_t frameBytes, Fill fill) : frameBytes_(frameBytes) {
    frames_.resize(countFor(frameBytes));
    for (size_t i = 0; i < frames_.size(); ++i) {
      frames_[i].resize(frameBytes);
      fill(i, frames_[i].data());
    }
  }
  const unsigned char* next() { return frames_[next_++ % frames_.size()].data(); }
  size_t count() const { return frames_.size(); }
  size_t frameBytes() const { return frameBytes_; }

private:
  static size_t countFor(size_t frameBytes);
  size_t frameBytes_;
  std::vector<std::vector<unsigned char>> frames_;
  size_t next_ = 0;
};

} // namespace lanternfly::bench
