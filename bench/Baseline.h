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
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace lanternfly::bench {

// Median seconds for one 8.3 MB memcpy of a cold frame on this machine
// (measured on first use, its spread printed once).
double frameCopyBaselineSeconds();

// CPU seconds the whole process has used so far (all threads).
double processCpuSeconds();

// CPU seconds used so far by the processes `roots` and every process
// descended from them: all their threads, and the children they waited for.
// Read from /proc; processes that are gone count nothing.
double processTreeCpuSeconds(const std::vector<pid_t>& roots);

// The yardstick for a whole composite: CPU seconds per frame of ffmpeg
// overlaying a 768x432 picture on testsrc2 1080p30 into raw BGRA, over
// `frames` frames; nothing when ffmpeg is not installed or fails.
std::optional<double> ffmpegOverlayCpuSecondsPerFrame(int frames);

// The yardstick for the whole product: ffmpeg doing the running app's job at
// the camera's pace (-re): testsrc2 1080p30 with a 1248x702 PNG picture laid
// over it, converted to raw YUYV. It runs beside what is measured, on the
// same cores at the same time: started first, for at least minimumFrames
// frames, and sampled at the same moments as the measured process, so its
// CPU per frame leaves its start-up out and sees the same machine.
//
// Used on one thread. Its progress is read on a thread of its own.
class FfmpegPipeline {
public:
  // 20 s at 30 fps: start-up and the first frames' costs are a small share.
  static constexpr int minimumFrames = 600;

  struct Sample {
    double cpuSeconds = 0; // user + system so far
    int64_t frames = 0;    // frames it reported made so far
  };

  // Starts it for max(frames, minimumFrames) frames; nothing runs when
  // ffmpeg is not installed or cannot start (see running()).
  explicit FfmpegPipeline(int frames = minimumFrames);
  // Waits for its end (it ends on its own), killing it after 60 s.
  ~FfmpegPipeline();
  FfmpegPipeline(const FfmpegPipeline&) = delete;
  FfmpegPipeline& operator=(const FfmpegPipeline&) = delete;

  bool running() const;
  // Waits until it has reported `frames` frames; false when it ended or
  // `timeout` passed first.
  bool waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const;
  Sample sample() const;
  // CPU seconds per frame between two samples (0 when no frame came between).
  static double cpuSecondsPerFrame(const Sample& from, const Sample& to);

private:
  struct Progress;
  std::shared_ptr<Progress> progress_;
  pid_t pid_ = -1;
};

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
