// Opening a USD model and extracting its scene: RoughnessTest.usdz (a
// package with a binary layer and two textures) and
// TextureCoordinateTest.usda (a text layer with a texture beside it). Each
// reports "ms_per_load" and "x_read_bytes": its time as a ratio to reading
// the model's files from disk, measured in the same run. Skipped when the
// fixtures are absent.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/usd/UsdSceneExtractor.h"

namespace lanternfly::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path fixture(const char* relative) {
  return std::filesystem::path(LF_FIXTURES_DIR) / "usd" / relative;
}

size_t readAll(const std::vector<std::filesystem::path>& files) {
  size_t total = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(std::filesystem::file_size(file));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += static_cast<size_t>(in.gcount());
  }
  return total;
}

// Median seconds to read the files, over a few rounds.
double readSeconds(const std::vector<std::filesystem::path>& files) {
  std::vector<double> rounds;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(readAll(files));
    rounds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::nth_element(rounds.begin(), rounds.begin() + 7, rounds.end());
  return rounds[7];
}

void loadModel(benchmark::State& state, const std::vector<std::filesystem::path>& files) {
  if (!std::filesystem::exists(files.front())) {
    state.SkipWithError("USD fixtures absent");
    return;
  }
  const double baseline = readSeconds(files);
  const auto start = Clock::now();
  for (auto _ : state) {
    platform::UsdScene scene = platform::UsdSceneExtractor::load(files.front().string());
    benchmark::DoNotOptimize(scene.meshes.data());
  }
  const double perLoad = std::chrono::duration<double>(Clock::now() - start).count() /
                         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ms_per_load"] = perLoad * 1000;
  state.counters["x_read_bytes"] = perLoad / baseline;
}

void BM_UsdLoadRoughnessPackage(benchmark::State& state) {
  loadModel(state, {fixture("RoughnessTest/RoughnessTest.usdz")});
}
BENCHMARK(BM_UsdLoadRoughnessPackage)->Unit(benchmark::kMillisecond);

void BM_UsdLoadTextureCoordinateText(benchmark::State& state) {
  loadModel(state, {fixture("TextureCoordinateTest/TextureCoordinateTest.usda"),
                    fixture("TextureCoordinateTest/TextureCoordinateTemplate.png")});
}
BENCHMARK(BM_UsdLoadTextureCoordinateText)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lanternfly::bench
