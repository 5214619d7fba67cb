// Sessions: drawing a four-line caption into the full 1920 x 1080 canvas (a
// fresh 8.3 MB buffer, layout and drawing of every line), reported as
// "x_baseline" against the frame memcpy.
#include <cstdlib>

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include "Lanternfly/Sessions/CaptionRasterizer.h"
#include "bench/Baseline.h"

namespace lanternfly::bench {
namespace {

void ensureGuiApplication() {
  static int argc = 1;
  static char name[] = "lanternfly-bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

void BM_CaptionRenderFourLines(benchmark::State& state) {
  ensureGuiApplication();
  const std::string caption = "Quarterly results\nRevenue up 12%\nNew markets: 3\nQuestions?";
  const auto color = sessions::annotationTextDefaultColor();
  RatioTimer timer;
  for (auto _ : state) {
    auto image = sessions::renderAnnotationTexture(caption, 1920, 1080, color);
    benchmark::DoNotOptimize(image);
  }
  timer.report(state);
}
BENCHMARK(BM_CaptionRenderFourLines)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lanternfly::bench
