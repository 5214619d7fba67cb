#include "shared/Compositor/SpatialFinishing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace lanternfly {

namespace {

float finishSmoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

float finishMix(float x, float y, float a) { return x * (1 - a) + y * a; }

// A float in 0...255 to a byte, to nearest as the GPU writes an 8-bit target.
inline unsigned finishByte(float v) { return static_cast<unsigned>(std::lrint(std::clamp(v, 0.0f, 255.0f))); }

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

void SpatialFinishing::computeMatte(const platform::Image& model, float stepPixels) {
  const std::vector<Tap> taps = matteTaps(stepPixels);
  int margin = 0;
  for (const Tap& t : taps) {
    margin = std::max({margin, std::abs(t.dx), std::abs(t.dy)});
  }
  const platform::PixelRect& r = region_;
  const int paddedWidth = r.width + 2 * margin, paddedHeight = r.height + 2 * margin;
  // The region's alpha with the margin the taps reach, edges repeated as
  // the texture's clamp repeats them.
  paddedAlpha_.resize(static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight));
  for (int j = 0; j < paddedHeight; ++j) {
    const int y = std::clamp(r.y - margin + j, 0, model.height - 1);
    const uint8_t* row = model.bgra.data() + model.stride * static_cast<size_t>(y);
    float* to = paddedAlpha_.data() + static_cast<size_t>(j) * static_cast<size_t>(paddedWidth);
    for (int i = 0; i < paddedWidth; ++i) {
      const int x = std::clamp(r.x - margin + i, 0, model.width - 1);
      to[i] = static_cast<float>(row[4 * x + 3]) * (1.0f / 255.0f);
    }
  }
  // Sums of the padded alpha over every rectangle from its top left corner:
  // a run of pixels whose taps all read one value (the model's inside, the
  // clear around it) takes the matte's value there without its taps.
  const size_t sumWidth = static_cast<size_t>(paddedWidth) + 1;
  sums_.assign(sumWidth * (static_cast<size_t>(paddedHeight) + 1), 0.0);
  for (int j = 0; j < paddedHeight; ++j) {
    const float* in = paddedAlpha_.data() + static_cast<size_t>(j) * static_cast<size_t>(paddedWidth);
    double row = 0;
    for (int i = 0; i < paddedWidth; ++i) {
      row += in[i];
      sums_[(static_cast<size_t>(j) + 1) * sumWidth + static_cast<size_t>(i) + 1] =
          sums_[static_cast<size_t>(j) * sumWidth + static_cast<size_t>(i) + 1] + row;
    }
  }
  auto sumOver = [&](int x0, int y0, int x1, int y1) { // half-open, padded coordinates
    return sums_[static_cast<size_t>(y1) * sumWidth + static_cast<size_t>(x1)] -
           sums_[static_cast<size_t>(y0) * sumWidth + static_cast<size_t>(x1)] -
           sums_[static_cast<size_t>(y1) * sumWidth + static_cast<size_t>(x0)] +
           sums_[static_cast<size_t>(y0) * sumWidth + static_cast<size_t>(x0)];
  };
  float whole = 0;
  for (const Tap& t : taps) {
    whole += t.weight;
  }
  constexpr int run = 32;
  soft_.assign(static_cast<size_t>(r.width) * static_cast<size_t>(r.height), 0.0f);
  for (int y = 0; y < r.height; ++y) {
    float* out = soft_.data() + static_cast<size_t>(y) * static_cast<size_t>(r.width);
    for (int from = 0; from < r.width; from += run) {
      const int to = std::min(from + run, r.width);
      // Every tap of the run lies in this rectangle of the padded plane.
      const double area = static_cast<double>(to - from + 2 * margin) * static_cast<double>(2 * margin + 1);
      const double sum = sumOver(from, y, to + 2 * margin, y + 2 * margin + 1);
      if (sum <= 0) {
        continue; // clear all round: 0
      }
      if (sum >= area - 1e-3) {
        std::fill(out + from, out + to, whole); // inside all round
        continue;
      }
      for (const Tap& t : taps) {
        const float* in = paddedAlpha_.data() +
                          static_cast<size_t>(y + margin + t.dy) * static_cast<size_t>(paddedWidth) +
                          static_cast<size_t>(margin + t.dx);
        const float w = t.weight;
        for (int x = from; x < to; ++x) {
          out[x] += w * in[x];
        }
      }
    }
  }
}

bool SpatialFinishing::prepare(const platform::ImageRef& model, const platform::PixelRect& visible,
                               const CompositorInputs::Spatial& s, int width, int height) {
  if (!model || model->width != width || model->height != height || width <= 0 || height <= 0 ||
      model->stride % 4 != 0 || model->stride < static_cast<size_t>(width) * 4 ||
      model->bgra.size() < model->stride * static_cast<size_t>(height)) {
    key_.reset();
    return false;
  }
  const Key key{model->identity, model->generation, model.get(), visible, s.opacity, s.levelMatch, s.lightWrap,
                s.edgeSoftnessAmount, width, height};
  if (key_ && *key_ == key) {
    return true;
  }
  key_ = key;
  width_ = width;
  const float step = finishMatteStep(s, width, height);
  // The GL pass draws the visible model grown by the matte's reach.
  const int grow = static_cast<int>(std::ceil(1.5f * step)) + 2;
  region_ = {};
  if (!visible.isEmpty()) {
    const int x0 = std::max(visible.x - grow, 0), y0 = std::max(visible.y - grow, 0);
    const int x1 = std::min(visible.x + visible.width + grow, width);
    const int y1 = std::min(visible.y + visible.height + grow, height);
    if (x1 > x0 && y1 > y0) {
      region_ = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  const size_t count = static_cast<size_t>(region_.width) * static_cast<size_t>(std::max(region_.height, 0));
  blue_.resize(count), green_.resize(count), red_.resize(count), k_.resize(count), alpha_.resize(count);
  if (count == 0) {
    return true;
  }
  computeMatte(*model, step);

  const float opacity = s.opacity;
  const float wrapStrength = s.lightWrap.strength;
  const float edgeSoftness = s.edgeSoftnessAmount;
  const float levelStrength = s.levelMatch.strength;
  const float blackFloor = s.levelMatch.blackFloor, whiteCeiling = s.levelMatch.whiteCeiling;
  const float envelope = std::max(whiteCeiling - blackFloor, 0.05f);
  for (int y = 0; y < region_.height; ++y) {
    const uint8_t* row = model->pixel(region_.x, region_.y + y);
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(region_.width);
    for (int x = 0; x < region_.width; ++x) {
      const size_t i = base + static_cast<size_t>(x);
      const uint8_t* p = row + 4 * x;
      const float a = static_cast<float>(p[3]) * (1.0f / 255.0f);
      // Clear, and nothing of the model within the matte's reach (or no
      // finishing that reaches past the model): the frame stays as it is.
      if (a < 0.001f && (soft_[i] == 0 || (wrapStrength < 0.001f && edgeSoftness < 0.001f))) {
        blue_[i] = green_[i] = red_[i] = k_[i] = 0;
        alpha_[i] = 0;
        continue;
      }
      float r = 0, g = 0, b = 0;
      if (a > 0.0001f) {
        r = static_cast<float>(p[2]) * (1.0f / 255.0f) / a;
        g = static_cast<float>(p[1]) * (1.0f / 255.0f) / a;
        b = static_cast<float>(p[0]) * (1.0f / 255.0f) / a;
      }
      if (levelStrength > 0.001f) {
        const float luma = r * 0.2126f + g * 0.7152f + b * 0.0722f;
        float mapped = blackFloor + luma * envelope;
        const float knee = finishSmoothstep(whiteCeiling - 0.15f * envelope, whiteCeiling, mapped);
        mapped = finishMix(mapped, whiteCeiling, 0.3f * knee);
        const float final = finishMix(luma, mapped, levelStrength);
        if (luma > 0.0001f) {
          const float gain = final / luma;
          r *= gain, g *= gain, b *= gain;
        }
      }
      const float soft = soft_[i];
      const float wrap = (1 - soft) * wrapStrength;    // how much of the underlay the colour takes
      const float layerAlpha = finishMix(a, soft, edgeSoftness) * opacity;
      const float presence = finishSmoothstep(0.0f, 0.04f, a); // how much of the colour shows over the underlay
      const float own = presence * (1 - wrap) * layerAlpha * 255.0f;
      red_[i] = r * own, green_[i] = g * own, blue_[i] = b * own;
      k_[i] = layerAlpha * (1 - presence * (1 - wrap));
      alpha_[i] = static_cast<uint8_t>(finishByte(layerAlpha * 255.0f));
    }
  }
  return true;
}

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

void SpatialFinishing::blendOver(platform::PixelBuffer& out, bool mirror, const Underlay* underlay) const {
  if (!key_ || region_.isEmpty() || out.width() != width_) {
    return;
  }
  const int frameHeight = out.height();
  // Where each column and row of the region reads the low-resolution
  // underlay: the texel below and the weight of the next, edges clamped.
  std::vector<int> col0, col1, row0, row1;
  std::vector<float> colF, rowF;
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
    sampling(region_.width, width_, underlay->width, underlay->x, underlay->heldWidth,
             [&](int n) { return mirror ? width_ - 1 - (region_.x + n) : region_.x + n; }, col0, col1, colF);
    sampling(region_.height, frameHeight, underlay->height, underlay->y, underlay->heldHeight,
             [&](int n) { return region_.y + n; }, row0, row1, rowF);
  }
  for (int y = 0; y < region_.height; ++y) {
    const int frameY = region_.y + y;
    uint8_t* row = out.row(frameY);
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(region_.width);
    const uint8_t* under0 = nullptr;
    const uint8_t* under1 = nullptr;
    float fy = 0;
    if (underlay) {
      under0 = underlay->pixels + underlay->stride * static_cast<size_t>(row0[static_cast<size_t>(y)]);
      under1 = underlay->pixels + underlay->stride * static_cast<size_t>(row1[static_cast<size_t>(y)]);
      fy = rowF[static_cast<size_t>(y)];
    }
    for (int x = 0; x < region_.width; ++x) {
      const size_t i = base + static_cast<size_t>(x);
      const int frameX = mirror ? width_ - 1 - (region_.x + x) : region_.x + x;
      uint8_t* d = row + 4 * static_cast<size_t>(frameX);
      const unsigned inverse = 255u - alpha_[i];
      const float k = k_[i];
      float bg[3] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
      if (underlay && k != 0) {
        const size_t a0 = 4 * static_cast<size_t>(col0[static_cast<size_t>(x)]);
        const size_t a1 = 4 * static_cast<size_t>(col1[static_cast<size_t>(x)]);
        const float fx = colF[static_cast<size_t>(x)];
        for (int c = 0; c < 3; ++c) {
          const float top = finishMix(static_cast<float>(under0[a0 + c]), static_cast<float>(under0[a1 + c]), fx);
          const float bottom = finishMix(static_cast<float>(under1[a0 + c]), static_cast<float>(under1[a1 + c]), fx);
          bg[c] = finishMix(top, bottom, fy);
        }
      }
      const float own[3] = {blue_[i], green_[i], red_[i]};
      for (int c = 0; c < 3; ++c) {
        d[c] = static_cast<uint8_t>(std::min(255u, finishByte(own[c] + k * bg[c]) + finishScaled(d[c], inverse)));
      }
      d[3] = static_cast<uint8_t>(std::min(255u, alpha_[i] + finishScaled(d[3], inverse)));
    }
  }
}

} // namespace lanternfly
