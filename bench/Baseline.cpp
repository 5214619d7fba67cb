#include "bench/Baseline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace lanternfly::bench {

double frameCopyBaselineSeconds() {
  static const double seconds = [] {
    const size_t bytes = 1920u * 1080u * 4u;
    std::vector<unsigned char> src(bytes, 7), dst(bytes);
    std::vector<double> samples;
    for (int i = 0; i < 25; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
      samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
  }();
  return seconds;
}

void reportRatio(benchmark::State& state, double baselineSeconds) {
  // Rate+invert yields elapsed / (iterations * baseline): the time per
  // iteration as a multiple of the baseline.
  state.counters["x_baseline"] = benchmark::Counter(baselineSeconds,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

namespace {
void BM_Baseline_FrameMemcpy(benchmark::State& state) {
  const size_t bytes = 1920u * 1080u * 4u;
  std::vector<unsigned char> src(bytes, 7), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  reportRatio(state);
}
BENCHMARK(BM_Baseline_FrameMemcpy);
} // namespace

} // namespace lanternfly::bench
