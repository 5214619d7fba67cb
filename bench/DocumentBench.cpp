// Reading back a ZEPH document of 100,000 caption layers (one array of
// 100,000 objects, as the writer makes it; "bytes" gives its size). Reported as
// "x_baseline" = time per decode / time to read the document's bytes from
// its file (measured in the same run), so a reader that rescans what it has
// already read shows as a ratio that grows with the number of layers.

#include <algorithm>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Baseline.h"
#include "document-format/Manifest.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/RegularFile.h"

namespace lanternfly::bench {
namespace {

std::string manyLayers(int count) {
  std::vector<zeph::Layer> layers;
  layers.reserve(count);
  for (int i = 0; i < count; ++i) {
    layers.push_back({"layer-" + std::to_string(i),
                      zeph::LayerType::caption,
                      zeph::Placement::anchored(zeph::Anchor::center),
                      zeph::DeviceAffinity::primary,
                      zeph::VisibilityControl::creator,
                      {},
                      {"lanternfly.local", std::nullopt, zeph::AuthorKind::human},
                      zeph::CaptionContent{"caption " + std::to_string(i)},
                      false});
  }
  return zeph::encode({"1.2", "lfy_session_bench", zeph::Date{}, std::move(layers)});
}

void BM_ZephDecodeHundredThousandLayers(benchmark::State& state) {
  const std::string text = manyLayers(100'000);
  const auto file =
      std::filesystem::temp_directory_path() / ("lf-bench-layers-" + std::to_string(::getpid()));
  if (platform::AtomicFile::write(file, text)) {
    state.SkipWithError("cannot write the document");
    return;
  }
  std::vector<double> samples;
  for (int i = 0; i < 5; ++i) {
    std::string bytes;
    auto start = std::chrono::steady_clock::now();
    (void)platform::RegularFile::read(file, bytes, text.size());
    benchmark::DoNotOptimize(bytes.data());
    samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::filesystem::remove(file);
  std::sort(samples.begin(), samples.end());
  RatioTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zeph::decodeManifest(text));
  }
  timer.report(state, samples[samples.size() / 2]);
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ZephDecodeHundredThousandLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace lanternfly::bench
