/*
 * Lights the model with four lights, either fixed or adapted to a picture. adapt shrinks the
 * picture to a small grid, measures colours, brightness and the brightest spot there, and blends
 * these into the state the caller keeps between calls. From the smoothed values it then rebuilds
 * the rig: colours are scaled to full strength, and levelFactor sets the overall level through the
 * intensities. The remaining functions supply colour temperatures and a neutral environment image.
 */
#include "shared/Model3D/Model3DLighting.h"

#include <algorithm>
#include <cmath>

namespace lanternfly {

using model3d::Vec3;

Model3DLightRig Model3DLightRig::defaults() {
  using Model3DLighting::lightColor;
  // Each light is its colour, its intensity and the direction it comes from; the directions are
  // not unit length.
  return {{lightColor(5200), 20000, {-1, 1, 1}},
          {lightColor(5500), 4000, {1, -0.3f, 1}},
          {lightColor(4800), 1500, {0, -1, 0.4f}},
          {lightColor(6500), 3000, {0, 0.2f, -1}}};
}

// Changes directions only; colours and intensities stay. With the camera practically at the origin
// there is no direction to normalise, so monitorFill keeps its old one.
void Model3DLightRig::aimAtCamera(Vec3 camera) {
  key.from = {0, 0.3f, 0.8f};
  fill.from = {0, -0.12f, 0.6f};
  bounce.from = {0, -1, 0.4f};
  if (model3d::length(camera) > 0.0001f) {
    monitorFill.from = model3d::normalize(camera) * 1.2f + Vec3{0, 0.2f, 0};
  }
}

namespace Model3DLighting {

namespace {
double unit(double value) { return std::clamp(value / 255.0, 0.0, 1.0); }
} // namespace

// A curve fit in hundreds of kelvin, with separate branches on either side of 6600 K. At 5200 K, t
// = 52 gives red 255, green about 231.9 and blue about 212.7, so roughly (1, 0.91, 0.83). The blue
// branch for t <= 19 also keeps log(t - 10) away from arguments of 0 and below.
Vec3 lightColor(double kelvin) {
  const double t = kelvin / 100.0;
  double red = t <= 66 ? 255.0 : 329.698727446 * std::pow(t - 60, -0.1332047592);
  double green = t <= 66 ? 99.4708025861 * std::log(t) - 161.1195681661
                         : 288.1221695283 * std::pow(t - 60, -0.0755148492);
  double blue = t >= 66 ? 255.0 : t <= 19 ? 0.0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
  return {static_cast<float>(unit(red)), static_cast<float>(unit(green)), static_cast<float>(unit(blue))};
}

// Passes a colour on only if its blue and red are close relative to its largest channel; a
// stronger cast becomes a slightly warm grey of the same mean. For (0.2, 0.4, 0.8) the difference
// is 1 - 0.25 = 0.75, so the result is about (0.467, 0.462, 0.457). Near black the ratios mean
// little, so a fixed near-white is used.
Vec3 monitorFillColor(float r, float g, float b) {
  const float m = std::max({r, g, b});
  if (m <= 0.02f) {
    return {1.0f, 0.99f, 0.98f};
  }
  const float d = b / m - r / m;
  if (d >= -0.15f && d <= 0.1f) {
    return {r, g, b};
  }
  const float v = (r + g + b) / 3.0f;
  return {v, 0.99f * v, 0.98f * v};
}

// Scales the largest channel to 1, so that brightness is carried by the intensity alone. Near
// black gives white instead of a division by almost 0.
Vec3 normalizedColor(float r, float g, float b) {
  const float m = std::max({r, g, b});
  return m > 0.001f ? Vec3{r / m, g / m, b / m} : Vec3{1, 1, 1};
}

// Grey and constant along each row, the form that Model3DEnvironment::rows can reduce. The top row
// is 255 * 0.65 = 165.75, cut to 165.
std::vector<uint8_t> makeNeutralEnvironmentImage() {
  std::vector<uint8_t> rgba(static_cast<size_t>(environmentWidth) * environmentHeight * 4);
  const float span = 0.65f - 0.4f; // 0.24999997 in single precision, as the sky was tuned with
  for (int y = 0; y < environmentHeight; ++y) {
    const float value = 255.0f * (0.65f - span * static_cast<float>(y) / 31.0f);
    const auto v = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
    for (int x = 0; x < environmentWidth; ++x) {
      uint8_t* p = rgba.data() + (static_cast<size_t>(y) * environmentWidth + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return rgba;
}

// Averages the block of source pixels under each grid cell and keeps the BGRA order. An unusable
// picture gives an empty result, which adapt takes as failure.
std::vector<uint8_t> downsample(const Model3DPicture& picture) {
  if (!picture.bgra || picture.width < 1 || picture.height < 1) {
    return {};
  }
  std::vector<uint8_t> out(static_cast<size_t>(sampleWidth) * sampleHeight * 4);
  for (int oy = 0; oy < sampleHeight; ++oy) {
    const int y0 = oy * picture.height / sampleHeight;
    // A picture with fewer rows than the grid would give empty blocks and a division by 0; at
    // least one row is read, so small pictures repeat rows.
    const int y1 = std::max(y0 + 1, (oy + 1) * picture.height / sampleHeight);
    for (int ox = 0; ox < sampleWidth; ++ox) {
      const int x0 = ox * picture.width / sampleWidth;
      const int x1 = std::max(x0 + 1, (ox + 1) * picture.width / sampleWidth);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* row = picture.bgra + picture.stride * static_cast<size_t>(y);
        for (int x = x0; x < x1; ++x) {
          for (int c = 0; c < 4; ++c) {
            sum[c] += row[4 * x + c];
          }
        }
      }
      const uint64_t count = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
      uint8_t* p = out.data() + (static_cast<size_t>(oy) * sampleWidth + ox) * 4;
      for (int c = 0; c < 4; ++c) {
        // Adding half the count rounds to nearest: a sum of 3 over 2 pixels gives 2.
        p[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
      }
    }
  }
  return out;
}

// Finds the factor that brings the summed intensities to a target that grows with the square root
// of brightness. With a total of 10000, targets 5000 to 15000 and brightness 0.25, the target is
// 10000 and the factor 1. The result stays within 0.05 to 2, and NaN becomes 0.05.
float levelFactor(const Model3DLightingConfig& config, float smoothedBrightness) {
  const float total = config.keyIntensity + config.sideIntensity + config.bounceIntensity + config.monitorFillIntensity;
  const float b = std::clamp(smoothedBrightness, 0.0f, 1.0f);
  const float target = config.masterTargetMin + (config.masterTargetMax - config.masterTargetMin) * std::sqrt(b);
  float k = total >= 1 ? target / total : target;
  if (k >= 2) {
    k = 2;
  } else if (k < 0.05f || std::isnan(k)) {
    k = 0.05f;
  }
  return k;
}

namespace {

struct Measurement {
  Vec3 key, fill, bounce, monitor;
  float normX = 0, normY = 0, brightness = 0;
};

Measurement measure(const std::vector<uint8_t>& small) {
  float largest = 0;
  // Used when the picture is all black: almost centred (x about 0.03) and above the middle (y
  // about 0.53).
  int brightRow = 4, brightColumn = 16;
  Vec3 brightest{0, 0, 0};
  Vec3 sum{0, 0, 0}, top{0, 0, 0}, bottom{0, 0, 0};
  int topCount = 0, bottomCount = 0;
  for (int row = 0; row < sampleHeight; ++row) {
    for (int column = 0; column < sampleWidth; ++column) {
      const uint8_t* p = small.data() + (static_cast<size_t>(row) * sampleWidth + column) * 4;
      // The grid is BGRA, so red is byte 2.
      const Vec3 rgb{p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
      const float luminance = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
      // Strictly greater, so among equally bright cells the first in row order wins.
      if (luminance > largest) {
        largest = luminance;
        brightRow = row;
        brightColumn = column;
        brightest = rgb;
      }
      sum = sum + rgb;
      if (row <= 3) {
        top = top + rgb;
        ++topCount;
      }
      if (row >= 13) {
        bottom = bottom + rgb;
        ++bottomCount;
      }
    }
  }
  Measurement m;
  const Vec3 mean = sum * (1.0f / (sampleWidth * sampleHeight));
  const Vec3 topMean = topCount > 0 ? top * (1.0f / static_cast<float>(topCount)) : mean;
  const Vec3 bottomMean = bottomCount > 0 ? bottom * (1.0f / static_cast<float>(bottomCount)) : mean;
  for (int c = 0; c < 3; ++c) {
    // Taken per channel, so the key can mix the brightest cell with the mean of the top rows.
    m.key[c] = std::max(brightest[c], topMean[c]);
  }
  m.fill = mean;
  m.bounce = bottomMean;
  m.monitor = monitorFillColor(bottomMean[0], bottomMean[1], bottomMean[2]);
  // Maps columns 0..31 to -1..1 and rows 0..17 to 1..-1, because picture rows run downwards.
  m.normX = 2.0f * static_cast<float>(brightColumn) / 31.0f - 1.0f;
  m.normY = 1.0f - 2.0f * static_cast<float>(brightRow) / 17.0f;
  m.brightness = (mean[0] + mean[1] + mean[2]) / 3.0f;
  return m;
}

// The first measurement is taken whole, so the lights do not fade in from black. After that a =
// 0.25 moves 1 towards 0 as far as 0.75.
void blend(std::optional<float>& value, float measured, float a) {
  value = value ? (1 - a) * *value + a * measured : measured;
}

} // namespace

// Both failure returns come before the first write, so `s` and `rig` are unchanged when the result
// is false.
bool adapt(const Model3DPicture& picture, const Model3DLightingConfig& config, Vec3 camera,
           Model3DLightingState& s, Model3DLightRig& rig) {
  const std::vector<uint8_t> small = downsample(picture);
  if (small.empty()) {
    return false;
  }
  const float cameraDistance = model3d::length(camera);
  // The negated test also catches a NaN length, and it guards the division by cameraDistance
  // below.
  if (!(cameraDistance > 0.0001f)) {
    return false;
  }
  const Measurement m = measure(small);
  float a = config.temporalSmoothingAlpha;
  // clamp would let NaN through, and one NaN blend would stay in the state for good. An alpha of 0
  // holds the earlier values instead.
  a = std::isnan(a) ? 0 : std::clamp(a, 0.0f, 1.0f);
  blend(s.smoothedKeyR, m.key[0], a);
  blend(s.smoothedKeyG, m.key[1], a);
  blend(s.smoothedKeyB, m.key[2], a);
  blend(s.smoothedSideR, m.fill[0], a);
  blend(s.smoothedSideG, m.fill[1], a);
  blend(s.smoothedSideB, m.fill[2], a);
  blend(s.smoothedBounceR, m.bounce[0], a);
  blend(s.smoothedBounceG, m.bounce[1], a);
  blend(s.smoothedBounceB, m.bounce[2], a);
  blend(s.smoothedMonitorR, m.monitor[0], a);
  blend(s.smoothedMonitorG, m.monitor[1], a);
  blend(s.smoothedMonitorB, m.monitor[2], a);
  blend(s.smoothedKeyNormX, m.normX, a);
  blend(s.smoothedKeyNormY, m.normY, a);
  blend(s.smoothedSceneBrightness, m.brightness, a);

  // The blends above have filled each optional, so they can be dereferenced from here on.
  const float k = levelFactor(config, *s.smoothedSceneBrightness);
  const float x = *s.smoothedKeyNormX, y = *s.smoothedKeyNormY;
  rig.key = {normalizedColor(*s.smoothedKeyR, *s.smoothedKeyG, *s.smoothedKeyB), config.keyIntensity * k, {x, y, 0.8f}};
  // The fill comes from the side opposite the key, with its height reversed and reduced to 0.4.
  rig.fill = {normalizedColor(*s.smoothedSideR, *s.smoothedSideG, *s.smoothedSideB), config.sideIntensity * k,
              {-x, -0.4f * y, 0.6f}};
  rig.bounce = {normalizedColor(*s.smoothedBounceR, *s.smoothedBounceG, *s.smoothedBounceB),
                config.bounceIntensity * k, {0, -1, 0.4f}};
  rig.monitorFill = {normalizedColor(*s.smoothedMonitorR, *s.smoothedMonitorG, *s.smoothedMonitorB),
                     config.monitorFillIntensity * k, camera * (1.2f / cameraDistance) + Vec3{0, 0.2f, 0}};
  return true;
}

} // namespace Model3DLighting
} // namespace lanternfly
