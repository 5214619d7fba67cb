/*
 * Turns an sRGB panorama into the light maps for image-based lighting. prefilter first decodes the
 * image into linear colour with a direction and solid angle per texel, then convolve sums over
 * those texels for each blurred specular level and for the irradiance map. rows goes the other
 * way: it checks that finished maps are grey and constant along each row and reduces them to one
 * value per row.
 */
#include "shared/Model3D/Model3DEnvironment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lanternfly {

namespace {

using Dir = std::array<float, 3>;

float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// The direction at the centre of texel (x, y) of a width x height
// equirectangular image; matches the renderer's lookup.
Dir direction(float u, float v) {
  const float phi = (u - 0.5f) * 2 * std::numbers::pi_v<float>;
  const float theta = v * std::numbers::pi_v<float>;
  return {std::sin(theta) * std::sin(phi), std::cos(theta), -std::sin(theta) * std::cos(phi)};
}

// Parallel arrays in row order: texel i is y * width + x, with three floats in rgb.
struct Source {
  int width, height;
  std::vector<float> rgb;        // linear
  std::vector<Dir> directions;   // per texel
  std::vector<float> solidAngle; // per texel
};

// Visits each source texel for each output texel, so the cost is the product of both image sizes.
// With `cosine` set, `exponent` is ignored.
Model3DEnvironment::Level convolve(const Source& src, int width, int height, float exponent, bool cosine) {
  Model3DEnvironment::Level level{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Dir n = direction((x + 0.5f) / width, (y + 0.5f) / height);
      float sum[3] = {0, 0, 0};
      float weights = 0;
      for (size_t i = 0; i < src.directions.size(); ++i) {
        const Dir& l = src.directions[i];
        const float c = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
        // Light from behind adds nothing, and pow of a negative base with a fractional exponent
        // would be NaN.
        if (c <= 0) {
          continue;
        }
        const float w = (cosine ? c : std::pow(c, exponent)) * src.solidAngle[i];
        for (int k = 0; k < 3; ++k) {
          sum[k] += src.rgb[i * 3 + k] * w;
        }
        weights += w;
      }
      float* out = level.rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      // Irradiance over pi is the cosine-weighted integral over pi; the
      // specular lobe is a normalised average.
      const float norm = cosine ? 1.0f / std::numbers::pi_v<float> : (weights > 0 ? 1.0f / weights : 0.0f);
      for (int k = 0; k < 3; ++k) {
        out[k] = sum[k] * norm;
      }
      out[3] = 1;
    }
  }
  return level;
}

} // namespace

// `rgba` must hold width * height * 4 bytes and both sizes must be positive. The source's alpha is
// not read.
Model3DEnvironment Model3DEnvironment::prefilter(const std::vector<uint8_t>& rgba, int width, int height) {
  Source src{width, height, {}, {}, {}};
  const size_t count = static_cast<size_t>(width) * height;
  src.rgb.resize(count * 3);
  src.directions.resize(count);
  src.solidAngle.resize(count);
  const float texelArea = (2 * std::numbers::pi_v<float> / width) * (std::numbers::pi_v<float> / height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      for (int k = 0; k < 3; ++k) {
        src.rgb[i * 3 + k] = srgbToLinear(rgba[i * 4 + k] / 255.0f);
      }
      const float v = (y + 0.5f) / height;
      src.directions[i] = direction((x + 0.5f) / width, v);
      // Rows near the poles cover less of the sphere; without the sine they would count as much as
      // rows at the horizon.
      src.solidAngle[i] = texelArea * std::sin(v * std::numbers::pi_v<float>);
    }
  }
  Model3DEnvironment env;
  // Level 0 is the decoded image without blur, for mirror-like reflection.
  Level base{width, height, std::vector<float>(count * 4)};
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) {
      base.rgba[i * 4 + k] = src.rgb[i * 3 + k];
    }
    base.rgba[i * 4 + 3] = 1;
  }
  env.specular.push_back(std::move(base));
  for (int level = 1; level < specularLevels; ++level) {
    const float roughness = static_cast<float>(level) / (specularLevels - 1);
    const float alpha = roughness * roughness;
    // The Phong exponent whose lobe matches a GGX lobe of this roughness.
    const float exponent = std::max(2.0f / (alpha * alpha) - 2.0f, 0.0f);
    // Each level is blurred from the full source, not from the level before, so blurs do not add
    // up.
    env.specular.push_back(convolve(src, std::max(width >> level, 1), std::max(height >> level, 1), exponent, false));
  }
  env.irradiance = convolve(src, 16, 8, 1, true);
  return env;
}

std::optional<Model3DEnvironment::Rows> Model3DEnvironment::rows() const {
  // Far below an 8-bit level: the prefilter's sums differ along a row only
  // by their order of addition.
  constexpr float tolerance = 1e-5f;
  // Appends one value per row to `out`. It may fail after appending some, which is harmless
  // because the caller then drops the whole result.
  const auto take = [&](const Level& level, std::vector<float>& out) {
    if (level.width < 1 || level.height < 1 ||
        level.rgba.size() < 4 * static_cast<size_t>(level.width) * static_cast<size_t>(level.height)) {
      return false;
    }
    for (int y = 0; y < level.height; ++y) {
      const float* row = level.rgba.data() + 4 * static_cast<size_t>(y) * static_cast<size_t>(level.width);
      const float value = row[0];
      for (int x = 0; x < level.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Comparing each channel with the row's first red value tests greyness and constancy
          // together. The negated form also rejects NaN.
          if (!(std::abs(row[4 * x + c] - value) <= tolerance)) {
            return false;
          }
        }
      }
      out.push_back(value);
    }
    return true;
  };
  Rows rows;
  if (specular.empty() || !take(irradiance, rows.irradiance)) {
    return std::nullopt;
  }
  rows.specularRows = specular.front().height;
  for (size_t level = 0; level < specular.size(); ++level) {
    // A first level of 16 rows gives 16, 8, 4, 2, 1. With 8 rows the fifth level would need 8 >> 4
    // = 0 rows, so the answer is nothing.
    if ((rows.specularRows >> level) < 1 || specular[level].height != rows.specularRows >> level ||
        !take(specular[level], rows.specular)) {
      return std::nullopt;
    }
  }
  rows.specularLevels = static_cast<int>(specular.size());
  return rows;
}

} // namespace lanternfly
