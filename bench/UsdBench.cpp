// Opening a USD model and extracting its scene: RoughnessTest.usdz (a
// package with a binary layer and two textures) and
// TextureCoordinateTest.usda (a text layer with a texture beside it). Each
// reports "ms_per_load" and "x_read_bytes": its time as a ratio to reading
// the model's files from disk, measured in the same run. Skipped when the
// fixtures are absent.
//
// BM_UsdComposeProperties opens a text layer of one prim with 10k, 30k and
// 100k properties: composition must stay linear, so its x_read_bytes stays
// about the same from one size to the next. The 1M case is beyond the
// property bound: it reports how soon the file is refused ("refused" 1).
// The process's CPU time per property is the steadier figure on a loaded
// machine ("us_cpu_per_property"); most of it is the first touch of the
// memory the specs fill, so sizes whose memory the allocator keeps between
// iterations (10k) cost less than those that need fresh pages each time.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/usd/UsdError.h"
#include "platform/usd/UsdSceneExtractor.h"
#include "platform/usd/UsdStage.h"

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

void BM_UsdComposeProperties(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("lf-bench-properties-" + std::to_string(count) + ".usda");
  {
    std::ofstream out(file);
    out << "#usda 1.0\ndef \"P\" {\n";
    for (size_t i = 0; i < count; ++i) out << "  float a" << i << " = 1\n";
    out << "}\n";
  }
  const double baseline = readSeconds({file});
  bool refused = false;
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    try {
      auto stage = platform::UsdStage::open(file.string());
      benchmark::DoNotOptimize(stage->primAt("/P"));
    } catch (const platform::UsdError&) {
      refused = true;
    }
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double perLoad = std::chrono::duration<double>(Clock::now() - start).count() / iterations;
  const double cpuPerLoad = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / iterations;
  state.counters["ms_per_load"] = perLoad * 1000;
  state.counters["x_read_bytes"] = perLoad / baseline;
  state.counters["us_cpu_per_property"] = cpuPerLoad * 1e6 / static_cast<double>(count);
  state.counters["refused"] = refused ? 1 : 0;
  std::filesystem::remove(file);
}
BENCHMARK(BM_UsdComposeProperties)->Arg(10'000)->Arg(30'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lanternfly::bench
