#include "shared/Compositor/SpatialFinishing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#if defined(__x86_64__) || defined(__SSE__)
#include <immintrin.h>
#endif

#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/PremultipliedBlend.h"
#include "shared/Compositor/SpatialFinishingPixels.h"

namespace lanternfly {

namespace {

// d * (255 - a) / 255 rounded to nearest, as PremultipliedBlend computes it.
inline unsigned finishScaled(unsigned d, unsigned inverseAlpha) {
  const unsigned t = d * inverseAlpha + 128u;
  return (t + (t >> 8)) >> 8;
}

// The soft matte's reach, in pixels, for a wrap width (as the GL pass
// takes it: at least 0.010 of the longer side).
float finishMatteStep(const CompositorInputs::Spatial& s, int width, int height) {
  return std::max(s.lightWrap.width, 0.010f) * static_cast<float>(std::max(width, height));
}

// The pixels the layer may change for a model visible within `visible`: it
// grown by the matte's reach, as the GL pass draws it, within the frame.
platform::PixelRect finishRegion(const platform::PixelRect& visible, float step, int width, int height) {
  const int grow = static_cast<int>(std::ceil(1.5f * step)) + 2;
  if (visible.isEmpty()) {
    return {};
  }
  const int x0 = std::max(visible.x - grow, 0), y0 = std::max(visible.y - grow, 0);
  const int x1 = std::min(visible.x + visible.width + grow, width);
  const int y1 = std::min(visible.y + visible.height + grow, height);
  return x1 > x0 && y1 > y0 ? platform::PixelRect{x0, y0, x1 - x0, y1 - y0} : platform::PixelRect{};
}

int finishMargin(const std::vector<SpatialFinishing::Tap>& taps) {
  int margin = 0;
  for (const SpatialFinishing::Tap& t : taps) {
    margin = std::max({margin, std::abs(t.dx), std::abs(t.dy)});
  }
  return margin;
}

} // namespace

std::vector<SpatialFinishing::Tap> SpatialFinishing::matteTaps(float stepPixels) {
  // The GL pass reads the alpha at its own texel (0.20) and along eight
  // directions at half, one and one and a half steps (0.050, 0.030, 0.020
  // each), with bilinear filtering: a tap at a fractional offset weighs the
  // four pixels around it.
  std::map<std::pair<int, int>, float> weights;
  weights[{0, 0}] += 0.20f;
  const float rings[3][2] = {{0.5f, 0.050f}, {1.0f, 0.030f}, {1.5f, 0.020f}};
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * 0.78539816f;
    const float dirX = std::cos(angle), dirY = std::sin(angle);
    for (const auto& ring : rings) {
      const float ox = dirX * stepPixels * ring[0], oy = dirY * stepPixels * ring[0];
      const float ix = std::floor(ox), iy = std::floor(oy);
      const float fx = ox - ix, fy = oy - iy;
      const int x = static_cast<int>(ix), y = static_cast<int>(iy);
      weights[{x, y}] += ring[1] * (1 - fx) * (1 - fy);
      weights[{x + 1, y}] += ring[1] * fx * (1 - fy);
      weights[{x, y + 1}] += ring[1] * (1 - fx) * fy;
      weights[{x + 1, y + 1}] += ring[1] * fx * fy;
    }
  }
  std::vector<Tap> taps;
  for (const auto& [offset, weight] : weights) {
    if (weight > 0) {
      taps.push_back({offset.first, offset.second, weight});
    }
  }
  return taps;
}

#if defined(__x86_64__)
// 32 pixels of the soft matte: the taps' weighted reads summed in registers.
// `in` is the padded alpha at the run's first pixel.
static __attribute__((target("avx2,fma"))) void finishMatteRunAvx2(const float* in, size_t paddedWidth,
                                                                  const SpatialFinishing::Tap* taps, size_t tapCount,
                                                                  float* out) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  for (size_t t = 0; t < tapCount; ++t) {
    const float* at = in + static_cast<ptrdiff_t>(taps[t].dy) * static_cast<ptrdiff_t>(paddedWidth) + taps[t].dx;
    const __m256 w = _mm256_set1_ps(taps[t].weight);
    a0 = _mm256_fmadd_ps(w, _mm256_loadu_ps(at), a0);
    a1 = _mm256_fmadd_ps(w, _mm256_loadu_ps(at + 8), a1);
    a2 = _mm256_fmadd_ps(w, _mm256_loadu_ps(at + 16), a2);
    a3 = _mm256_fmadd_ps(w, _mm256_loadu_ps(at + 24), a3);
  }
  _mm256_storeu_ps(out, a0);
  _mm256_storeu_ps(out + 8, a1);
  _mm256_storeu_ps(out + 16, a2);
  _mm256_storeu_ps(out + 24, a3);
}
#endif

#if defined(__x86_64__)
// Eight pixels of the soft matte the way the plain loop sums them (each
// product rounded, then the sum; no fused multiply-add), for the pixels
// past a row's last whole run.
static __attribute__((target("avx2"))) void finishMatteEightAvx2(const float* in, size_t paddedWidth,
                                                                const SpatialFinishing::Tap* taps, size_t tapCount,
                                                                float* out) {
  __m256 sum = _mm256_setzero_ps();
  for (size_t t = 0; t < tapCount; ++t) {
    const float* at = in + static_cast<ptrdiff_t>(taps[t].dy) * static_cast<ptrdiff_t>(paddedWidth) + taps[t].dx;
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(taps[t].weight), _mm256_loadu_ps(at)));
  }
  _mm256_storeu_ps(out, sum);
}
#endif

namespace {

// Each run's least and greatest byte over its columns and the margin either
// side, along one padded row.
void runExtremesPlain(const uint8_t* row, int width, int margin, int run, int blocks, uint8_t* low, uint8_t* high) {
  for (int b = 0; b < blocks; ++b) {
    const int from = b * run, to = std::min(from + run, width) + 2 * margin;
    uint8_t lo = 255, hi = 0;
    for (int i = from; i < to; ++i) {
      lo = std::min(lo, row[i]), hi = std::max(hi, row[i]);
    }
    low[b] = lo, high[b] = hi;
  }
}

#if defined(__x86_64__)
// The same 32 bytes a load (the last load of a window overlapping the one
// before: a byte seen twice changes no extreme); windows under 32 bytes
// as the plain loop.
__attribute__((target("avx2"))) void runExtremesAvx2(const uint8_t* row, int width, int margin, int run, int blocks,
                                                     uint8_t* low, uint8_t* high) {
  for (int b = 0; b < blocks; ++b) {
    const int from = b * run, to = std::min(from + run, width) + 2 * margin;
    if (to - from < 32) {
      runExtremesPlain(row + from, to - from - 2 * margin, margin, run, 1, low + b, high + b);
      continue;
    }
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + from)), hi = lo;
    for (int i = from + 32; i < to; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + std::min(i, to - 32)));
      lo = _mm256_min_epu8(lo, v), hi = _mm256_max_epu8(hi, v);
    }
    __m128i l = _mm_min_epu8(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
    __m128i h = _mm_max_epu8(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 8)), h = _mm_max_epu8(h, _mm_srli_si128(h, 8));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 4)), h = _mm_max_epu8(h, _mm_srli_si128(h, 4));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 2)), h = _mm_max_epu8(h, _mm_srli_si128(h, 2));
    l = _mm_min_epu8(l, _mm_srli_si128(l, 1)), h = _mm_max_epu8(h, _mm_srli_si128(h, 1));
    low[b] = static_cast<uint8_t>(_mm_cvtsi128_si32(l)), high[b] = static_cast<uint8_t>(_mm_cvtsi128_si32(h));
  }
}
#endif

} // namespace

void SpatialFinishing::matteRuns(const uint8_t* padded, int width, int height, int margin, int run,
                                 std::vector<MatteRun>& kinds, bool vectorInstructions) {
  const int paddedWidth = width + 2 * margin, paddedHeight = height + 2 * margin;
  const int blocks = (width + run - 1) / run;
  kinds.resize(static_cast<size_t>(std::max(height, 0)) * static_cast<size_t>(std::max(blocks, 0)));
  if (width <= 0 || height <= 0) {
    return;
  }
  // Across first: each padded row's least and greatest byte over each
  // run's columns and the margin either side.
  thread_local std::vector<uint8_t> low, high;
  const size_t count = static_cast<size_t>(paddedHeight) * static_cast<size_t>(blocks);
  low.resize(count), high.resize(count);
#if defined(__x86_64__)
  const bool vector = platform::vectorpaths::avx2() && vectorInstructions;
#else
  constexpr bool vector = false;
#endif
  for (int j = 0; j < paddedHeight; ++j) {
    const uint8_t* row = padded + static_cast<size_t>(j) * static_cast<size_t>(paddedWidth);
    uint8_t* lo = low.data() + static_cast<size_t>(j) * static_cast<size_t>(blocks);
    uint8_t* hi = high.data() + static_cast<size_t>(j) * static_cast<size_t>(blocks);
#if defined(__x86_64__)
    if (vector) {
      runExtremesAvx2(row, width, margin, run, blocks, lo, hi);
      continue;
    }
#endif
    runExtremesPlain(row, width, margin, run, blocks, lo, hi);
  }
  // Then down, over the 2 * margin + 1 rows the taps reach: row j comes to
  // hold the extremes of rows [j, j + span) (span doubling while it fits),
  // and a run's rows are two such spans, overlapping.
  const int reach = 2 * margin + 1;
  int span = 1;
  for (; 2 * span <= reach; span *= 2) {
    for (int j = 0; j + 2 * span <= paddedHeight; ++j) {
      uint8_t* lo = low.data() + static_cast<size_t>(j) * static_cast<size_t>(blocks);
      uint8_t* hi = high.data() + static_cast<size_t>(j) * static_cast<size_t>(blocks);
      const size_t below = static_cast<size_t>(span) * static_cast<size_t>(blocks);
      for (int b = 0; b < blocks; ++b) {
        lo[b] = std::min(lo[b], lo[b + below]), hi[b] = std::max(hi[b], hi[b + below]);
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    const size_t top = static_cast<size_t>(y) * static_cast<size_t>(blocks);
    const size_t bottom = static_cast<size_t>(y + reach - span) * static_cast<size_t>(blocks);
    for (int b = 0; b < blocks; ++b) {
      const uint8_t lo = std::min(low[top + static_cast<size_t>(b)], low[bottom + static_cast<size_t>(b)]);
      const uint8_t hi = std::max(high[top + static_cast<size_t>(b)], high[bottom + static_cast<size_t>(b)]);
      kinds[top + static_cast<size_t>(b)] = hi == 0 ? MatteRun::clear : lo == 255 ? MatteRun::inside : MatteRun::edge;
    }
  }
}

void SpatialFinishing::matteSums(const float* in, size_t paddedWidth, const std::vector<Tap>& taps, int count,
                                 float* out, bool vectorInstructions) {
  int from = 0;
#if defined(__x86_64__)
  if (platform::vectorpaths::avx2() && vectorInstructions) {
    for (; from + 8 <= count; from += 8) {
      finishMatteEightAvx2(in + from, paddedWidth, taps.data(), taps.size(), out + from);
    }
  }
#endif
  std::fill(out + from, out + std::max(count, from), 0.0f);
  for (const Tap& t : taps) {
    const float* at = in + static_cast<ptrdiff_t>(t.dy) * static_cast<ptrdiff_t>(paddedWidth) + t.dx;
    const float w = t.weight;
    for (int x = from; x < count; ++x) {
      out[x] += w * at[x];
    }
  }
}

namespace {

// Whether row y of `model` is known to be all clear without reading it: the
// image holds nothing of it, or its producer said where it drew and y is
// outside. Such rows of a rendered model are pages nobody wrote, which a
// read would have to map in.
bool blankRow(const platform::Image& model, int y) {
  const platform::PixelRect held = model.heldArea();
  if (held.isEmpty() || y < held.y || y >= held.y + held.height) {
    return true;
  }
  const std::optional<platform::PixelRect>& drawn = model.drawnArea;
  return drawn && (drawn->isEmpty() || y < drawn->y || y >= drawn->y + drawn->height);
}

// The alpha of pixel (x, y) of `model`, 0 where it holds nothing.
uint8_t alphaAt(const platform::Image& model, int x, int y) {
  const platform::PixelRect held = model.heldArea();
  const bool inside = x >= held.x && x < held.x + held.width && y >= held.y && y < held.y + held.height;
  return inside ? model.pixel(x, y)[3] : uint8_t{0};
}

} // namespace

template <typename T>
void SpatialFinishing::sizeWorkspace(std::vector<T>& list, size_t count) {
  // Room for just as many when it must grow: resize() alone would double
  // it, and a turning model's work spaces would hold twice its largest.
  if (count > list.capacity()) {
    list.reserve(count);
  }
  list.resize(count);
}

size_t SpatialFinishing::matteStripRows(int margin, int paddedHeight, int stripRows) {
  return static_cast<size_t>(std::max(std::min(paddedHeight, 2 * margin + 1 + stripRows), 0));
}

void SpatialFinishing::padMatte(const platform::Image& model, float stepPixels) {
  taps_ = matteTaps(stepPixels);
  const int margin = finishMargin(taps_);
  margin_ = margin;
  const platform::PixelRect& r = region_;
  const int paddedWidth = r.width + 2 * margin, paddedHeight = r.height + 2 * margin;
  const size_t paddedCount = static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight);
  // The region's alpha with the margin the taps reach, edges repeated as
  // the texture's clamp repeats them. Its floats are made strip by strip
  // as the matte's rows need them.
  sizeWorkspace(paddedBytes_, paddedCount);
  sizeWorkspace(paddedAlpha_, matteStripRows(margin, paddedHeight, stripRows_) * static_cast<size_t>(paddedWidth));
  alphaTop_ = 0, alphaRows_ = 0;
  // Padded columns [inFrom, inTo] read the model's own columns; of those,
  // [heldFrom, heldTo) are columns the image holds (the rest are clear).
  const int inFrom = std::clamp(margin - r.x, 0, paddedWidth);
  const int inTo = std::clamp(model.width - 1 - r.x + margin, inFrom - 1, paddedWidth - 1);
  const platform::PixelRect held = model.heldArea();
  const int heldFrom = std::clamp(held.x - r.x + margin, inFrom, inTo + 1);
  const int heldTo = std::clamp(held.x + held.width - r.x + margin, heldFrom, inTo + 1);
  for (int j = 0; j < paddedHeight; ++j) {
    const int y = std::clamp(r.y - margin + j, 0, model.height - 1);
    uint8_t* to = paddedBytes_.data() + static_cast<size_t>(j) * static_cast<size_t>(paddedWidth);
    if (blankRow(model, y)) {
      std::fill(to, to + paddedWidth, uint8_t{0});
      continue;
    }
    // The frame's edge pixels are read only where the margin passes the
    // edge: a rendered model is mostly transparent, and the pages of its
    // edge columns, never written, would each fault in on this first read.
    if (inFrom > 0) {
      std::fill(to, to + inFrom, alphaAt(model, 0, y));
    }
    std::fill(to + inFrom, to + heldFrom, uint8_t{0});
    if (heldTo > heldFrom) {
      (vectorInstructions_ ? spatialAlphaRow : spatialAlphaRowPlain)(model.pixel(r.x - margin + heldFrom, y),
                                                                     heldTo - heldFrom, to + heldFrom, nullptr);
    }
    std::fill(to + heldTo, to + inTo + 1, uint8_t{0});
    if (inTo + 1 < paddedWidth) {
      std::fill(to + inTo + 1, to + paddedWidth, alphaAt(model, model.width - 1, y));
    }
  }
  // Which runs read one value through all their taps (the model's inside,
  // the clear around it): those take the matte's value there without them.
  matteRuns(paddedBytes_.data(), r.width, r.height, margin, matteRun, runKinds_);
}

void SpatialFinishing::slideMatteStrip(int y) {
  const int reach = 2 * margin_ + 1;
  if (y >= alphaTop_ && y + reach <= alphaTop_ + alphaRows_) {
    return;
  }
  const int paddedWidth = region_.width + 2 * margin_, paddedHeight = region_.height + 2 * margin_;
  const size_t width = static_cast<size_t>(paddedWidth);
  const int capacity = static_cast<int>(paddedAlpha_.size() / width);
  // Rows the strip already holds from y on move up to its top; the rest
  // are made from the bytes.
  const int kept = y >= alphaTop_ ? std::max(alphaTop_ + alphaRows_ - y, 0) : 0;
  if (kept > 0) {
    std::memmove(paddedAlpha_.data(), paddedAlpha_.data() + static_cast<size_t>(y - alphaTop_) * width,
                 static_cast<size_t>(kept) * width * sizeof(float));
  }
  const int rows = std::min(capacity, paddedHeight - y);
  for (int j = kept; j < rows; ++j) {
    (vectorInstructions_ ? spatialAlphaFromBytes : spatialAlphaFromBytesPlain)(
        paddedBytes_.data() + static_cast<size_t>(y + j) * width, paddedWidth,
        paddedAlpha_.data() + static_cast<size_t>(j) * width);
  }
  alphaTop_ = y, alphaRows_ = rows;
}

void SpatialFinishing::matteRow(int y, float* out) {
  const platform::PixelRect& r = region_;
  const int paddedWidth = r.width + 2 * margin_;
  float whole = 0;
  for (const Tap& t : taps_) {
    whole += t.weight;
  }
#if defined(__x86_64__)
  const bool avx2 = platform::vectorpaths::avx2Fma() && vectorInstructions_;
#else
  constexpr bool avx2 = false;
#endif
  const int blocks = (r.width + matteRun - 1) / matteRun;
  const MatteRun* kinds = runKinds_.data() + static_cast<size_t>(y) * static_cast<size_t>(blocks);
  // The strip is slid only for a row whose taps read it.
  if (std::any_of(kinds, kinds + blocks, [](MatteRun k) { return k == MatteRun::edge; })) {
    slideMatteStrip(y);
  }
  const float* in = paddedAlpha_.data() +
                    static_cast<size_t>(y + margin_ - alphaTop_) * static_cast<size_t>(paddedWidth) +
                    static_cast<size_t>(margin_);
  for (int from = 0; from < r.width; from += matteRun) {
    const int to = std::min(from + matteRun, r.width);
    const MatteRun kind = kinds[from / matteRun];
    if (kind == MatteRun::clear) {
      std::fill(out + from, out + to, 0.0f); // clear all round
      continue;
    }
    if (kind == MatteRun::inside) {
      std::fill(out + from, out + to, whole); // inside all round
      continue;
    }
#if defined(__x86_64__)
    if (avx2 && to - from == matteRun) {
      finishMatteRunAvx2(in + from, static_cast<size_t>(paddedWidth), taps_.data(), taps_.size(), out + from);
      continue;
    }
#endif
    matteSums(in + from, static_cast<size_t>(paddedWidth), taps_, to - from, out + from, vectorInstructions_);
  }
}

size_t SpatialFinishing::Workspace::bytes() const {
  return 4 * (own.capacity() + laidOut.capacity() + paddedAlpha.capacity()) + paddedBytes.capacity() +
         mixed.heldBytes();
}

SpatialFinishing::Workspace SpatialFinishing::readyWorkspace(const platform::PixelRect& drawn,
                                                             const CompositorInputs::Spatial& s, int width,
                                                             int height, bool mirror) {
  Workspace room;
  const float step = finishMatteStep(s, width, height);
  const platform::PixelRect region = finishRegion(drawn, step, width, height);
  if (region.isEmpty()) {
    return room;
  }
  const int margin = finishMargin(matteTaps(step));
  const size_t count = static_cast<size_t>(region.width) * static_cast<size_t>(region.height);
  const size_t paddedCount =
      static_cast<size_t>(region.width + 2 * margin) * static_cast<size_t>(region.height + 2 * margin);
  // resize() writes every element: each page is mapped in here.
  room.own.resize(count);
  room.paddedBytes.resize(paddedCount);
  room.paddedAlpha.resize(matteStripRows(margin, region.height + 2 * margin, defaultMatteStripRows) *
                         static_cast<size_t>(region.width + 2 * margin));
  if (mirror) {
    room.laidOut.resize(count);
  }
  // The mixed pixels' lists as prepare() reserves them. They fill only as
  // far as the light wrap and the soft band round the silhouette reach,
  // which is not known before the image is read: room for half the drawn
  // area's pixels is written ahead (a solid model filling its box mixes
  // about that many), so that a thin band does not hold memory it never
  // uses; what goes past is mapped in as it fills.
  room.mixed.reserve(count + 8);
  const int drawnWidth = std::min(drawn.x + drawn.width, width) - std::max(drawn.x, 0);
  const int drawnHeight = std::min(drawn.y + drawn.height, height) - std::max(drawn.y, 0);
  room.mixed.touch(static_cast<size_t>(std::max(drawnWidth, 0)) *
                   static_cast<size_t>(std::max(drawnHeight, 0)) / 2);
  return room;
}

void SpatialFinishing::adopt(Workspace&& workspace) {
  // Each list is taken where it offers more room than the one held (emptied:
  // prepare() sizes it anew); a larger one already held stays as it is.
  bool taken = false;
  auto take = [&taken](auto& held, auto& offered) {
    if (offered.capacity() > held.capacity()) {
      offered.clear();
      held.clear();
      held.swap(offered);
      taken = true;
    }
  };
  take(own_, workspace.own);
  take(laidOut_, workspace.laidOut);
  take(paddedBytes_, workspace.paddedBytes);
  take(paddedAlpha_, workspace.paddedAlpha);
  if (workspace.mixed.heldBytes() > mixed_.heldBytes()) {
    std::swap(mixed_, workspace.mixed);
    mixed_.clear();
    taken = true;
  }
  if (taken) {
    // What was prepared in the work spaces given up is made again.
    key_.reset();
    laidOutFor_.reset();
  }
  workspace = Workspace();
}

void SpatialFinishing::release() {
  const bool vectorInstructions = vectorInstructions_;
  const int stripRows = stripRows_;
  *this = SpatialFinishing();
  vectorInstructions_ = vectorInstructions;
  stripRows_ = stripRows;
}

void SpatialFinishing::fitWorkspace() {
  // What prepare() alone fills goes; what blendOver() reads is kept at the
  // size of the layer prepared.
  std::vector<uint8_t>().swap(paddedBytes_);
  std::vector<float>().swap(paddedAlpha_);
  std::vector<float>().swap(soft_);
  std::vector<MatteRun>().swap(runKinds_);
  std::vector<uint8_t>().swap(blankRow_);
  std::vector<uint8_t>().swap(heldRow_);
  own_.shrink_to_fit();
  laidOut_.shrink_to_fit();
  mixed_.shrinkToFit();
}

size_t SpatialFinishing::heldBytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(own_) + bytes(spans_) + bytes(taps_) + mixed_.heldBytes() + bytes(mixedRows_) + bytes(paddedBytes_) +
         bytes(paddedAlpha_) + bytes(soft_) + bytes(runKinds_) + bytes(laidOut_) + bytes(laidOutX_) + bytes(col0_) +
         bytes(col1_) + bytes(row0_) + bytes(row1_) + bytes(colF_) + bytes(rowF_) + bytes(underRow_) +
         bytes(blankRow_) + bytes(heldRow_);
}

bool SpatialFinishing::prepare(const platform::ImageRef& model, const platform::PixelRect& visible,
                               const CompositorInputs::Spatial& s, int width, int height) {
  if (!model || model->width != width || model->height != height || width <= 0 || height <= 0 ||
      !model->holdsItsArea()) {
    key_.reset();
    return false;
  }
  const Key key{model->identity, model->generation, model.get(), visible, s.opacity, s.levelMatch, s.lightWrap,
                s.edgeSoftnessAmount, width, height};
  if (key_ && *key_ == key) {
    return true;
  }
  key_ = key;
  ++prepared_;
  width_ = width;
  const float step = finishMatteStep(s, width, height);
  region_ = finishRegion(visible, step, width, height);
  const size_t count = static_cast<size_t>(region_.width) * static_cast<size_t>(std::max(region_.height, 0));
  sizeWorkspace(own_, count); // every pixel written below
  spans_.assign(static_cast<size_t>(std::max(region_.height, 0)), {0, 0});
  mixed_.clear();
  mixedRows_.assign(static_cast<size_t>(std::max(region_.height, 0)) + 1, 0);
  if (count == 0) {
    return true;
  }
  padMatte(*model, step);
  // Room for every pixel of the region to be mixed, taken without being
  // written: only the pages the mixed pixels fill are ever touched, and the
  // lists are not moved and grown row after row as they fill.
  mixed_.reserve(count + 8);

  const SpatialPixelParams params = SpatialPixelParams::from(s);
  // The soft matte is made a row at a time, just before the row it finishes.
  soft_.resize(static_cast<size_t>(region_.width));
  if (blankRow(*model, region_.y) || blankRow(*model, region_.y + region_.height - 1)) {
    blankRow_.assign(4 * static_cast<size_t>(region_.width), uint8_t{0});
  }
  // Where the image holds only some of the region's columns (a render kept
  // as its box), each row is read through a copy, clear beyond them.
  const platform::PixelRect held = model->heldArea();
  const int heldFrom = std::clamp(held.x - region_.x, 0, region_.width);
  const int heldTo = std::clamp(held.x + held.width - region_.x, heldFrom, region_.width);
  const bool partlyHeld = heldFrom > 0 || heldTo < region_.width;
  if (partlyHeld) {
    heldRow_.assign(4 * static_cast<size_t>(region_.width), uint8_t{0});
  }
  for (int y = 0; y < region_.height; ++y) {
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(region_.width);
    matteRow(y, soft_.data());
    const uint8_t* pixels = nullptr;
    if (blankRow(*model, region_.y + y)) {
      pixels = blankRow_.data();
    } else if (partlyHeld) {
      if (heldTo > heldFrom) {
        std::memcpy(heldRow_.data() + 4 * static_cast<size_t>(heldFrom),
                    model->pixel(region_.x + heldFrom, region_.y + y), 4 * static_cast<size_t>(heldTo - heldFrom));
      }
      pixels = heldRow_.data();
    } else {
      pixels = model->pixel(region_.x, region_.y + y);
    }
    const auto [first, last] = (vectorInstructions_ ? finishSpatialRow : finishSpatialRowPlain)(
        params, pixels, soft_.data(), region_.width, own_.data() + base, mixed_);
    spans_[static_cast<size_t>(y)] = first < last ? std::pair(first, last) : std::pair(0, 0);
    mixedRows_[static_cast<size_t>(y) + 1] = mixed_.size();
  }
  return true;
}

#if defined(__x86_64__)
namespace {

// d * (255 - a) / 255 rounded as finishScaled() does, eight lanes (each a
// byte's value in a 32-bit lane: the 16-bit product cannot overflow).
inline __attribute__((target("avx2"), always_inline)) __m256i finishScaledAvx2(__m256i d, __m256i inverse) {
  const __m256i t = _mm256_add_epi32(_mm256_mullo_epi16(d, inverse), _mm256_set1_epi32(128));
  return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

inline __attribute__((target("avx2"), always_inline)) __m256 finishMixAvx2(__m256 x, __m256 y, __m256 a) {
  return _mm256_add_ps(_mm256_mul_ps(x, _mm256_sub_ps(_mm256_set1_ps(1.0f), a)), _mm256_mul_ps(y, a));
}

// The mixed pixels, a list per field, and where each column reads the
// underlay (see SpatialFinishing::blendOver).
struct MixedPixelsAvx2 {
  const int* columns;
  const float *blue, *green, *red, *k;
  const uint32_t* alpha;
  const int *col0, *col1;
  const float* colF;
  int regionWidth;
};

// The mixed pixels [begin, end) of one row, eight at a time, written over
// the row: the very float operations of the plain loop in blendOver(), in
// the same order and without fused multiply-adds, so the same bytes. A
// group of eight neighbours (the usual case: the band round the silhouette)
// reads and writes the row and the sampling tables straight; others gather.
// Returns the first pixel left for the plain loop.
__attribute__((target("avx2"))) size_t mixRowAvx2(const MixedPixelsAvx2& p, size_t begin, size_t end, uint8_t* row,
                                                  bool mirror, const float* under) {
  const int regionWidth = p.regionWidth;
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i byteMask = _mm256_set1_epi32(0xff), byteMaxI = _mm256_set1_epi32(255);
  const __m256 zero = _mm256_setzero_ps(), byteMax = _mm256_set1_ps(255.0f);
  size_t m = begin;
  for (; m + 8 <= end; m += 8) {
    const int* xs = p.columns + m;
    const bool neighbours = xs[7] - xs[0] == 7;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i at = mirror ? _mm256_sub_epi32(_mm256_set1_epi32(regionWidth - 1), x) : x;
    const int firstAt = mirror ? regionWidth - 1 - xs[7] : xs[0];
    __m256i d;
    if (neighbours) {
      d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * static_cast<size_t>(firstAt)));
      if (mirror) {
        d = _mm256_permutevar8x32_epi32(d, reverse);
      }
    } else {
      d = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), at, 4);
    }
    const __m256i dc[3] = {_mm256_and_si256(d, byteMask), _mm256_and_si256(_mm256_srli_epi32(d, 8), byteMask),
                           _mm256_and_si256(_mm256_srli_epi32(d, 16), byteMask)};
    __m256 bg[3];
    if (under) {
      __m256i c0, c1;
      __m256 fx;
      if (neighbours) {
        c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.col0 + xs[0]));
        c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.col1 + xs[0]));
        fx = _mm256_loadu_ps(p.colF + xs[0]);
      } else {
        c0 = _mm256_i32gather_epi32(p.col0, x, 4);
        c1 = _mm256_i32gather_epi32(p.col1, x, 4);
        fx = _mm256_i32gather_ps(p.colF, x, 4);
      }
      const __m256i i0 = _mm256_add_epi32(c0, _mm256_add_epi32(c0, c0));
      const __m256i i1 = _mm256_add_epi32(c1, _mm256_add_epi32(c1, c1));
      for (int c = 0; c < 3; ++c) {
        bg[c] = finishMixAvx2(_mm256_i32gather_ps(under + c, i0, 4), _mm256_i32gather_ps(under + c, i1, 4), fx);
      }
    } else {
      for (int c = 0; c < 3; ++c) {
        bg[c] = _mm256_cvtepi32_ps(dc[c]);
      }
    }
    const __m256i alpha = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.alpha + m));
    const __m256i inverse = _mm256_sub_epi32(byteMaxI, alpha);
    const __m256 k = _mm256_loadu_ps(p.k + m);
    const float* own[3] = {p.blue + m, p.green + m, p.red + m};
    __m256i result = _mm256_slli_epi32(
        _mm256_min_epu32(byteMaxI, _mm256_add_epi32(alpha, finishScaledAvx2(_mm256_srli_epi32(d, 24), inverse))), 24);
    for (int c = 0; c < 3; ++c) {
      const __m256 v = _mm256_add_ps(_mm256_loadu_ps(own[c]), _mm256_mul_ps(k, bg[c]));
      const __m256i byte = _mm256_cvtps_epi32(_mm256_min_ps(byteMax, _mm256_max_ps(zero, v)));
      const __m256i sum = _mm256_min_epu32(byteMaxI, _mm256_add_epi32(byte, finishScaledAvx2(dc[c], inverse)));
      result = _mm256_or_si256(result, _mm256_slli_epi32(sum, 8 * c));
    }
    if (neighbours) {
      if (mirror) {
        result = _mm256_permutevar8x32_epi32(result, reverse);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * static_cast<size_t>(firstAt)), result);
    } else {
      alignas(32) uint32_t lanes[8];
      alignas(32) int ats[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), result);
      _mm256_store_si256(reinterpret_cast<__m256i*>(ats), at);
      for (int lane = 0; lane < 8; ++lane) {
        std::memcpy(row + 4 * static_cast<size_t>(ats[lane]), &lanes[lane], 4);
      }
    }
  }
  return m;
}

} // namespace
#endif

platform::PixelRect SpatialFinishing::area(bool mirror) const {
  if (!key_ || region_.isEmpty()) {
    return {};
  }
  platform::PixelRect a = region_;
  if (mirror) {
    a.x = width_ - region_.x - region_.width;
  }
  return a;
}

void SpatialFinishing::layOut(int width, bool mirror) const {
  if (!mirror || (laidOutFor_ && *laidOutFor_ == std::pair(prepared_, mirror))) {
    return;
  }
  // Rows reversed, as the mirrored frame reads them.
  sizeWorkspace(laidOut_, own_.size());
  for (int y = 0; y < region_.height; ++y) {
    const uint32_t* from = own_.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    std::reverse_copy(from, from + width, laidOut_.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
  }
  laidOutFor_ = std::pair(prepared_, mirror);
}

void SpatialFinishing::blendOver(platform::PixelBuffer& out, bool mirror, const Underlay* underlay) const {
  if (!key_ || region_.isEmpty() || out.width() != width_) {
    return;
  }
  const int frameHeight = out.height();
  const int regionWidth = region_.width;
  layOut(regionWidth, mirror);
  const uint32_t* laid = mirror ? laidOut_.data() : own_.data();
  // Where each column and row of the region reads the low-resolution
  // underlay: the texel below and the weight of the next, edges clamped.
  if (underlay) {
    // Texel indices are made relative to the held texels (and kept among them).
    auto sampling = [](int count, int extent, int lowExtent, int held0, int heldCount, auto at, std::vector<int>& i0,
                       std::vector<int>& i1, std::vector<float>& f) {
      i0.resize(static_cast<size_t>(count)), i1.resize(static_cast<size_t>(count)), f.resize(static_cast<size_t>(count));
      const auto texel = [&](int i) { return std::clamp(std::clamp(i, 0, lowExtent - 1) - held0, 0, heldCount - 1); };
      for (int n = 0; n < count; ++n) {
        const float t = (static_cast<float>(at(n)) + 0.5f) / static_cast<float>(extent) * static_cast<float>(lowExtent) - 0.5f;
        const float lo = std::floor(t);
        f[static_cast<size_t>(n)] = t - lo;
        i0[static_cast<size_t>(n)] = texel(static_cast<int>(lo));
        i1[static_cast<size_t>(n)] = texel(static_cast<int>(lo) + 1);
      }
    };
    sampling(regionWidth, width_, underlay->width, underlay->x, underlay->heldWidth,
             [&](int n) { return mirror ? width_ - 1 - (region_.x + n) : region_.x + n; }, col0_, col1_, colF_);
    sampling(region_.height, frameHeight, underlay->height, underlay->y, underlay->heldHeight,
             [&](int n) { return region_.y + n; }, row0_, row1_, rowF_);
    underRow_.resize(3 * static_cast<size_t>(underlay->heldWidth));
  }
  const int areaX = mirror ? width_ - region_.x - regionWidth : region_.x;
  for (int y = 0; y < region_.height; ++y) {
    const auto [first, last] = spans_[static_cast<size_t>(y)];
    if (first >= last) {
      continue;
    }
    uint8_t* row = out.row(region_.y + y) + 4 * static_cast<size_t>(areaX);
    // The pixels that take some of the underlay, worked out from the frame
    // as it stands before the row is blended.
    const size_t mixedCount = mixedRows_[static_cast<size_t>(y) + 1] - mixedRows_[static_cast<size_t>(y)];
    if (mixedCount > 0) {
      const float* under = nullptr;
      if (underlay) {
        // The underlay's two texel rows mixed down to this row once.
        const uint8_t* under0 = underlay->pixels + underlay->stride * static_cast<size_t>(row0_[static_cast<size_t>(y)]);
        const uint8_t* under1 = underlay->pixels + underlay->stride * static_cast<size_t>(row1_[static_cast<size_t>(y)]);
        const float fy = rowF_[static_cast<size_t>(y)];
        for (int t = 0; t < underlay->heldWidth; ++t) {
          for (int c = 0; c < 3; ++c) {
            underRow_[3 * static_cast<size_t>(t) + static_cast<size_t>(c)] =
                finishMix(static_cast<float>(under0[4 * t + c]), static_cast<float>(under1[4 * t + c]), fy);
          }
        }
        under = underRow_.data();
      }
      // Each mixed pixel reads only its own frame pixel, and the blend
      // below leaves it as it is (it lays 0 there): written in place.
      const size_t begin = mixedRows_[static_cast<size_t>(y)], end = mixedRows_[static_cast<size_t>(y) + 1];
      size_t m = begin;
#if defined(__x86_64__)
      if (platform::vectorpaths::avx2() && vectorInstructions_) {
        const MixedPixelsAvx2 pixels{mixed_.x(),     mixed_.blue(), mixed_.green(), mixed_.red(), mixed_.k(),
                                     mixed_.alpha(), col0_.data(),  col1_.data(),   colF_.data(), regionWidth};
        m = mixRowAvx2(pixels, begin, end, row, mirror, under);
      }
#endif
      for (; m < end; ++m) {
        const int column = mixed_.x()[m];
        const uint32_t alpha = mixed_.alpha()[m];
        const float k = mixed_.k()[m];
        const int at = mirror ? regionWidth - 1 - column : column;
        uint8_t* d = row + 4 * static_cast<size_t>(at);
        float bg[3];
        if (under) {
          const float* u0 = under + 3 * static_cast<size_t>(col0_[static_cast<size_t>(column)]);
          const float* u1 = under + 3 * static_cast<size_t>(col1_[static_cast<size_t>(column)]);
          const float fx = colF_[static_cast<size_t>(column)];
          bg[0] = finishMix(u0[0], u1[0], fx), bg[1] = finishMix(u0[1], u1[1], fx), bg[2] = finishMix(u0[2], u1[2], fx);
        } else {
          bg[0] = d[0], bg[1] = d[1], bg[2] = d[2];
        }
        const unsigned inverse = 255u - alpha;
        const float own[3] = {mixed_.blue()[m], mixed_.green()[m], mixed_.red()[m]};
        uint32_t result = std::min(255u, alpha + finishScaled(d[3], inverse)) << 24;
        for (int c = 0; c < 3; ++c) {
          result |= std::min(255u, finishByte(own[c] + k * bg[c]) + finishScaled(d[c], inverse)) << (8 * c);
        }
        std::memcpy(d, &result, 4);
      }
    }
    // The rest as a premultiplied layer (the mixed pixels hold 0: unchanged).
    const int from = mirror ? regionWidth - last : first, to = mirror ? regionWidth - first : last;
    blendPremultipliedRow(reinterpret_cast<const uint8_t*>(laid + static_cast<size_t>(y) * static_cast<size_t>(regionWidth) +
                                                           static_cast<size_t>(from)),
                          row + 4 * static_cast<size_t>(from), to - from);
  }
}

} // namespace lanternfly
