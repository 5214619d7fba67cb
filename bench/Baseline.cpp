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

void RatioTimer::report(benchmark::State& state, double baselineSeconds) const {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["x_baseline"] = elapsed / iterations / baselineSeconds;
}

namespace {
void BM_Baseline_FrameMemcpy(benchmark::State& state) {
  const size_t bytes = 1920u * 1080u * 4u;
  std::vector<unsigned char> src(bytes, 7), dst(bytes);
  RatioTimer timer;
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  timer.report(state);
}
BENCHMARK(BM_Baseline_FrameMemcpy);
} // namespace

} // namespace lanternfly::bench
