#pragma once
// The light rig of a 3D-model slide and how it follows the room: the four
// default directional lights, colour from a temperature, the neutral
// environment image of the image-based light, and the adaptation of the rig
// to a camera picture (a 32 x 18 area-average downsample, then one pass of
// measurements, temporal smoothing and the overall level).
//
// Plain values and free functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shared/Model3D/Model3DMath.h"
#include "shared/Tunings/Model3DLightingConfig.h"

namespace lanternfly {

// One directional light: it looks at the origin from `from` with +Y up.
struct Model3DLight {
  model3d::Vec3 color{1, 1, 1}; // sRGB, strongest channel at most 1
  float intensity = 0;          // light intensity units (see Model3DRenderer::radiancePerIntensity)
  model3d::Vec3 from{0, 0, 1};

  friend bool operator==(const Model3DLight&, const Model3DLight&) = default;
};

struct Model3DLightRig {
  Model3DLight key;
  Model3DLight fill;
  Model3DLight bounce;
  Model3DLight monitorFill;

  static constexpr std::string_view keyName = "model3d.default.key";
  static constexpr std::string_view fillName = "model3d.default.fill";
  static constexpr std::string_view bounceName = "model3d.default.bounce";
  static constexpr std::string_view monitorFillName = "model3d.default.monitorFill";

  // The rig as installed with an empty scene: 5200 K at 20000 from
  // (-1, 1, 1), 5500 K at 4000 from (1, -0.3, 1), 4800 K at 1500 from
  // (0, -1, 0.4), 6500 K at 3000 from (0, 0.2, -1).
  static Model3DLightRig defaults();
  // Re-aims the lights at a loaded model seen from `cameraPosition`:
  // colours and intensities stay.
  void aimAtCamera(model3d::Vec3 cameraPosition);

  friend bool operator==(const Model3DLightRig&, const Model3DLightRig&) = default;
};

// The smoothed measurements of the camera picture; each is empty until the
// first measurement and never cleared afterwards.
struct Model3DLightingState {
  std::optional<float> smoothedKeyR, smoothedKeyG, smoothedKeyB;
  std::optional<float> smoothedSideR, smoothedSideG, smoothedSideB;
  std::optional<float> smoothedBounceR, smoothedBounceG, smoothedBounceB;
  std::optional<float> smoothedMonitorR, smoothedMonitorG, smoothedMonitorB;
  std::optional<float> smoothedKeyNormX, smoothedKeyNormY;
  std::optional<float> smoothedSceneBrightness;
};

// A BGRA picture in memory: rows `stride` bytes apart, row 0 at the top.
struct Model3DPicture {
  const uint8_t* bgra = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;
};

namespace Model3DLighting {

inline constexpr int sampleWidth = 32;
inline constexpr int sampleHeight = 18;
inline constexpr int environmentWidth = 64;
inline constexpr int environmentHeight = 32;

// sRGB colour of a black body at `kelvin` (each channel 0...1).
model3d::Vec3 lightColor(double kelvin);

// The monitor fill's colour from the bottom of the picture: near-neutral
// colours unchanged, strongly tinted ones replaced by a grey of the same
// mean, very dark ones by (1.0, 0.99, 0.98).
model3d::Vec3 monitorFillColor(float red, float green, float blue);

// The light's colour from smoothed channels: scaled so the strongest is 1,
// white when all are at most 0.001.
model3d::Vec3 normalizedColor(float red, float green, float blue);

// 64 x 32 RGBA, 256 bytes a row, a grey sky brighter than the ground (165 in
// the top row down to 102 in the bottom row), alpha 255.
std::vector<uint8_t> makeNeutralEnvironmentImage();

// The picture reduced to 32 x 18 BGRA (128 bytes a row) by averaging the
// source pixels each output pixel covers (aspect not kept). Empty when the
// picture has no pixels.
std::vector<uint8_t> downsample(const Model3DPicture& picture);

// Steps the smoothed state with one picture and sets the rig's colours,
// intensities and directions from it. `cameraPosition` is where the camera
// stands; false (nothing changed) when it is within 0.0001 of the origin or
// the picture has no pixels.
bool adapt(const Model3DPicture& picture, const Model3DLightingConfig& config, model3d::Vec3 cameraPosition,
           Model3DLightingState& state, Model3DLightRig& rig);

// The overall level factor k for a smoothed brightness.
float levelFactor(const Model3DLightingConfig& config, float smoothedBrightness);

} // namespace Model3DLighting
} // namespace lanternfly
