// PDF page rendering: a 16:9 vector slide drawn 1920 wide, an A4 text page
// drawn 1920 wide, and the latency from opening a deck to its first page
// image. Each reports "ms_per_page", "x_baseline" (against the frame memcpy)
// and "x_cairo_fill" (against a plain cairo fill of a surface of the same
// size, measured in the same run).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include "bench/Baseline.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/tests/TestPdf.h"
#include "shared/Slides/PDFSlideSource.h"

namespace lanternfly::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace testpdf = lanternfly::testpdf;

// A slide as presentation tools write them: a gradient, a title and body in
// two fonts, and 60 translucent circles.
void writeVectorSlide(const std::filesystem::path& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 960, 540);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 960, 540);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.2, 0.5);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.5, 0.2);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);
  cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 48);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 60, 100);
  cairo_show_text(cr, "Quarterly review: what we shipped");
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 24);
  for (int line = 0; line < 6; ++line) {
    cairo_move_to(cr, 80, 170 + 40 * line);
    cairo_show_text(cr, "A line of body text that explains one point of the slide");
  }
  for (int i = 0; i < 60; ++i) {
    cairo_set_source_rgba(cr, (i % 3) / 2.0, (i % 5) / 4.0, (i % 7) / 6.0, 0.35);
    cairo_arc(cr, 40 + (i * 97) % 900, 60 + (i * 53) % 440, 20 + i % 40, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// An A4 page of plain text.
void writeTextPage(const std::filesystem::path& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  for (int line = 0; line < 64; ++line) {
    cairo_move_to(cr, 56, 60 + 12 * line);
    cairo_show_text(cr, "The quick brown fox jumps over the lazy dog, and the text goes on to the margin.");
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Median seconds of a white cairo fill of a width x height image surface.
double cairoFillSeconds(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  std::vector<double> samples;
  for (int i = 0; i < 15; ++i) {
    auto start = Clock::now();
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  cairo_surface_destroy(surface);
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

void reportPerPage(benchmark::State& state, Clock::time_point start, int width, int height) {
  double perPage = std::chrono::duration<double>(Clock::now() - start).count() /
                   static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ms_per_page"] = perPage * 1e3;
  state.counters["x_cairo_fill"] = perPage / cairoFillSeconds(width, height);
}

void renderFirstPage1920Wide(benchmark::State& state, void (*writer)(const std::filesystem::path&)) {
  testpdf::TempDir dir;
  writer(dir / "page.pdf");
  auto opened = platform::PdfDocument::open(dir / "page.pdf");
  if (!opened.document) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  auto size = opened.document->pageSize(0);
  const double scale = 1920 / size->width;
  const int width = 1920;
  const int height = static_cast<int>(std::lround(size->height * scale));
  RatioTimer timer;
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(opened.document->renderPage(0, width, height, scale));
  }
  timer.report(state);
  reportPerPage(state, start, width, height);
}

void BM_PdfRender_VectorSlide1920(benchmark::State& state) {
  renderFirstPage1920Wide(state, writeVectorSlide);
}
BENCHMARK(BM_PdfRender_VectorSlide1920)->Unit(benchmark::kMillisecond);

void BM_PdfRender_A4Text1920(benchmark::State& state) {
  renderFirstPage1920Wide(state, writeTextPage);
}
BENCHMARK(BM_PdfRender_A4Text1920)->Unit(benchmark::kMillisecond);

struct InlineExecutor final : platform::MainExecutor {
  void post(std::function<void()> work) override { work(); }
  platform::CancelToken postAfter(Duration, Work) override { throw std::logic_error("no delayed work here"); }
  platform::CancelToken postRepeating(Duration, Work, Duration) override {
    throw std::logic_error("no repeating work here");
  }
};

// Open a deck and wait for its first page at 1920 x 1080, as going live does.
void BM_PdfFirstPageFromOpen(benchmark::State& state) {
  testpdf::TempDir dir;
  writeVectorSlide(dir / "deck.pdf");
  InlineExecutor executor;
  RatioTimer timer;
  auto start = Clock::now();
  for (auto _ : state) {
    auto source = PDFSlideSource::open(dir / "deck.pdf", executor);
    std::promise<platform::ImageRef> page;
    source->texture(0, {1920, 1080}, [&](platform::ImageRef image) { page.set_value(std::move(image)); });
    benchmark::DoNotOptimize(page.get_future().get());
  }
  timer.report(state);
  reportPerPage(state, start, 1920, 1080);
}
BENCHMARK(BM_PdfFirstPageFromOpen)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lanternfly::bench
