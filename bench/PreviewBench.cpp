// The live preview's paint: the newest 960x540 preview frame drawn
// aspect-fit and smoothed into a 1280x720 widget-sized image, as the widget
// does on every repaint, against a plain memcpy of that frame measured in
// the same run.

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Lanternfly/FramePump/CompositePreview.h"
#include "Lanternfly/Preview/Qt/PreviewRenderer.h"
#include "bench/Baseline.h"

namespace {

using namespace lanternfly;

platform::PixelBufferRef previewFrame() {
  auto frame = std::make_shared<platform::PixelBuffer>(960, 540);
  for (int y = 0; y < frame->height(); ++y) {
    uint8_t* row = frame->row(y);
    for (int x = 0; x < frame->width(); ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x);
      row[4 * x + 1] = static_cast<uint8_t>(y);
      row[4 * x + 2] = static_cast<uint8_t>(x + y);
      row[4 * x + 3] = 255;
    }
  }
  return frame;
}

// Median seconds of one memcpy of the preview frame's bytes.
double frameCopySeconds(const platform::PixelBuffer& frame) {
  std::vector<uint8_t> destination(frame.byteSize());
  std::vector<double> samples;
  for (int i = 0; i < 51; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(destination.data(), frame.data(), frame.byteSize());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(samples.begin(), samples.begin() + 25, samples.end());
  return samples[25];
}

void BM_PreviewPaint960x540Into1280x720(benchmark::State& state) {
  CompositePreview mailbox;
  const platform::PixelBufferRef frame = previewFrame();
  mailbox.publish(frame);
  const double baseline = frameCopySeconds(*frame);
  preview::PreviewRenderer renderer(mailbox);
  QImage widget(1280, 720, QImage::Format_ARGB32_Premultiplied);
  widget.fill(Qt::transparent);
  lanternfly::bench::RatioTimer timer;
  for (auto _ : state) {
    QPainter painter(&widget);
    renderer.draw(painter, widget.rect());
    painter.end();
    benchmark::DoNotOptimize(widget.constBits());
  }
  timer.report(state, baseline);
  state.counters["memcpy_us"] = baseline * 1e6;
}
BENCHMARK(BM_PreviewPaint960x540Into1280x720)->Unit(benchmark::kMillisecond);

} // namespace
