/*
 * Holds the GLSL text that draws a lit mesh and builds the fragment program for a given set of
 * options. The vertex stage takes positions and normals to world space. The fragment stage gathers
 * its material inputs, bends the normal, sums the directional lights, adds image-based light
 * dimmed by occlusion, then emission, and encodes to sRGB last. Its text does not compile alone,
 * because its #if tests need macros: it has to pass through fragmentSource() first, while the
 * other two stages are complete as they stand.
 */
#include "shared/Model3D/Model3DShaders.h"

#include <string>

namespace lanternfly::Model3DShaders {

// Clip y is negated so that framebuffer row 0 is the picture's top (readback
// needs no flip); front faces are then clockwise in window space.
const std::string_view vertex = R"glsl(#version 320 es
precision highp float;
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec3 aColor;
uniform mat4 uModel;
uniform mat4 uViewProjection;
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUv;
out vec3 vColor;
// The depth pass and the shading pass link this stage into different
// programs: both must place every vertex at the same depth.
invariant gl_Position;
void main() {
  vec4 world = uModel * vec4(aPosition, 1.0);
  vWorld = world.xyz;
  vNormal = mat3(uModel) * aNormal; // the model's scale is uniform
  vUv = aUv;
  vColor = aColor;
  gl_Position = uViewProjection * world;
  gl_Position.y = -gl_Position.y;
}
)glsl";

// Inputs 0..6: diffuse, emissive, metallic, roughness, opacity, occlusion,
// normal. uChannel selects a scalar input's channel (a mask); texture
// coordinates follow USD ((0, 0) the image's bottom left) and are flipped
// for images uploaded top row first. Output: premultiplied sRGB, swizzled
// to BGRA so that an RGBA readback yields BGRA bytes.
//
// The optional parts are chosen by macros (see fragmentSource), not by
// uniforms: a software rasteriser runs both sides of every branch, so a
// texture read that a uniform switched off would still be paid per pixel.
// The number of lights is one too: a loop of a fixed count is unrolled,
// where a count from a uniform costs a test and a lane mask per light.
const std::string_view fragment = R"glsl(#version 320 es
precision highp float;
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUv;
in vec3 vColor;
out vec4 fragColor;

uniform vec3 uCamera;
uniform vec3 uDiffuse;
uniform vec3 uEmissive;
uniform float uMetallic;
uniform float uRoughness;
uniform float uOpacity;
uniform float uOpacityThreshold;
uniform float uOcclusion;

uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform sampler2D uTex2;
uniform sampler2D uTex3;
uniform sampler2D uTex4;
uniform sampler2D uTex5;
uniform sampler2D uTex6;
uniform vec4 uScale[7];
uniform vec4 uBias[7];
uniform vec4 uChannel[7];
uniform vec4 uUvTransform[7]; // scale x, scale y, cos and sin of the rotation
uniform vec2 uUvTranslation[7];

uniform vec3 uLightDirection[8]; // toward the light, unit length
uniform vec3 uLightRadiance[8];

uniform float uIblIntensity;
uniform sampler2D uSpecularEnv;
uniform sampler2D uIrradianceEnv;

const float PI = 3.14159265358979;

vec4 lookUp(sampler2D tex, int i) {
  vec2 st = vUv * uUvTransform[i].xy;
  float c = uUvTransform[i].z;
  float s = uUvTransform[i].w;
  st = vec2(c * st.x - s * st.y, s * st.x + c * st.y) + uUvTranslation[i];
  return texture(tex, vec2(st.x, 1.0 - st.y)) * uScale[i] + uBias[i];
}

vec2 equirect(vec3 d) {
  return vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}

#if ENVIRONMENT_ROWS
// The environment as one value a row (see Model3DEnvironment::rows): its
// maps looked up by a direction's height alone, with the arithmetic of the
// maps' own filters (linear between the two nearest rows, edges clamped;
// linear between two specular levels). Reading a uniform by index costs a
// software rasteriser far less than a filtered texture read, and the
// longitude's arctangent is not needed at all.
uniform float uIrradianceRows[IRRADIANCE_ROWS];
uniform float uSpecularRows[2 * SPECULAR_ROWS - 2 * (SPECULAR_ROWS >> SPECULAR_LEVELS)]; // level 0's rows, then level 1's, ...

float latitude(vec3 d) {
  return acos(clamp(d.y, -1.0, 1.0)) / PI;
}

float irradianceAt(float v) {
  float t = clamp(v * float(IRRADIANCE_ROWS) - 0.5, 0.0, float(IRRADIANCE_ROWS - 1));
  int i = int(t);
  return mix(uIrradianceRows[i], uIrradianceRows[min(i + 1, IRRADIANCE_ROWS - 1)], t - float(i));
}

float specularAt(int level, float v) {
  int rows = SPECULAR_ROWS >> level;
  int first = 2 * SPECULAR_ROWS - 2 * rows;
  float t = clamp(v * float(rows) - 0.5, 0.0, float(rows - 1));
  int i = int(t);
  return mix(uSpecularRows[first + i], uSpecularRows[first + min(i + 1, rows - 1)], t - float(i));
}
#endif

vec3 linearToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
#if HAS_TEX0
  vec3 base = lookUp(uTex0, 0).rgb;
#elif VERTEX_COLOR
  vec3 base = vColor;
#else
  vec3 base = uDiffuse;
#endif
#if HAS_TEX1
  vec3 emissive = lookUp(uTex1, 1).rgb;
#else
  vec3 emissive = uEmissive;
#endif
#if HAS_TEX2
  float metallic = clamp(dot(lookUp(uTex2, 2), uChannel[2]), 0.0, 1.0);
#else
  float metallic = clamp(uMetallic, 0.0, 1.0);
#endif
#if HAS_TEX3
  float roughness = clamp(dot(lookUp(uTex3, 3), uChannel[3]), 0.03, 1.0);
#else
  float roughness = clamp(uRoughness, 0.03, 1.0);
#endif
#if HAS_TEX4
  float opacity = clamp(dot(lookUp(uTex4, 4), uChannel[4]), 0.0, 1.0);
#else
  float opacity = clamp(uOpacity, 0.0, 1.0);
#endif

#if CUTOUT
  if (opacity < uOpacityThreshold) discard;
  opacity = 1.0;
#endif

  vec3 n = normalize(vNormal);
  if (!gl_FrontFacing) n = -n;
#if HAS_TEX6
  {
    vec4 raw = lookUp(uTex6, 6);
    // Unscaled maps are stored 0...1; scaled ones were given their own bias.
    vec3 t = (uScale[6].xyz == vec3(1.0) && uBias[6].xyz == vec3(0.0)) ? raw.xyz * 2.0 - 1.0 : raw.xyz;
    vec3 dp1 = dFdx(vWorld), dp2 = dFdy(vWorld);
    vec2 duv1 = dFdx(vUv), duv2 = dFdy(vUv);
    vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
    // Negated: window y runs opposite to clip y here.
    vec3 tangent = -(dp2perp * duv1.x + dp1perp * duv2.x);
    vec3 bitangent = -(dp2perp * duv1.y + dp1perp * duv2.y);
    float scale = max(dot(tangent, tangent), dot(bitangent, bitangent));
    if (scale > 0.0) {
      float inv = inversesqrt(scale);
      n = normalize(mat3(tangent * inv, bitangent * inv, n) * t);
    }
  }
#endif

  vec3 v = normalize(uCamera - vWorld);
  float nv = max(dot(n, v), 1e-4);
  vec3 f0 = mix(vec3(0.04), base, metallic);
  vec3 diffuse = base * (1.0 - metallic);
  float a = roughness * roughness;
  float a2 = a * a;

  vec3 color = vec3(0.0);
  for (int i = 0; i < LIGHT_COUNT; ++i) {
    vec3 l = uLightDirection[i];
    float nl = dot(n, l);
    if (nl <= 0.0) continue;
    vec3 h = normalize(l + v);
    float nh = max(dot(n, h), 0.0);
    float vh = max(dot(v, h), 0.0);
    float q = nh * nh * (a2 - 1.0) + 1.0;
    float d = a2 / (PI * q * q);
    float visibility = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
    float m = 1.0 - vh;
    float m2 = m * m;
    vec3 f = f0 + (1.0 - f0) * (m2 * m2 * m);
    color += ((1.0 - f) * diffuse / PI + d * visibility * f) * uLightRadiance[i] * nl;
  }

#if IMAGE_BASED_LIGHT
  {
#if HAS_TEX5
    float occlusion = clamp(dot(lookUp(uTex5, 5), uChannel[5]), 0.0, 1.0);
#else
    float occlusion = clamp(uOcclusion, 0.0, 1.0);
#endif
    vec3 r = reflect(-v, n);
#if ENVIRONMENT_ROWS
    vec3 irradiance = vec3(irradianceAt(latitude(n)));
    float lod = clamp(roughness * 4.0, 0.0, float(SPECULAR_LEVELS - 1));
    int level = int(lod);
    float height = latitude(r);
    vec3 prefiltered = vec3(mix(specularAt(level, height), specularAt(min(level + 1, SPECULAR_LEVELS - 1), height),
                                lod - float(level)));
#else
    vec3 irradiance = texture(uIrradianceEnv, equirect(n)).rgb;
    vec3 prefiltered = textureLod(uSpecularEnv, equirect(r), roughness * 4.0).rgb;
#endif
    // Analytic fit of the split-sum environment BRDF.
    vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 rr = roughness * c0 + c1;
    float a004 = min(rr.x * rr.x, exp2(-9.28 * nv)) * rr.x + rr.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + rr.zw;
    color += (diffuse * irradiance + prefiltered * (f0 * ab.x + ab.y)) * occlusion * uIblIntensity;
  }
#endif
  color += emissive;

  vec3 encoded = linearToSrgb(color) * opacity;
  fragColor = vec4(encoded.b, encoded.g, encoded.r, opacity);
}
)glsl";

// Depth comes from the rasterised position alone. Nothing is discarded, so a surface drawn with
// this stage writes depth over its whole area, including where a cutout variant would leave holes.
const std::string_view depthOnlyFragment = R"glsl(#version 320 es
precision highp float;
void main() {}
)glsl";

// Turns a variant into a block of #define lines and splices it into a copy of the fragment text.
// Equal variants give identical text, so one compiled program can serve them.
std::string fragmentSource(const Variant& variant) {
  // Switches that are off are written as 0 rather than left out, because GLSL ES rejects an
  // undefined name in an #if expression.
  std::string defines;
  // The index is also the slot in uScale, uBias, uChannel, uUvTransform and uUvTranslation, so a
  // new input needs those arrays, a sampler and an #if branch to grow along with InputCount.
  for (int i = 0; i < InputCount; ++i) {
    // With textures = 5 (binary 101), HAS_TEX0 and HAS_TEX2 are 1, so base colour and metallic
    // come from uTex0 and uTex2. The normal has no uniform to fall back on: without HAS_TEX6 the
    // interpolated one is used.
    defines += "#define HAS_TEX" + std::to_string(i) + ((variant.textures >> i) & 1u ? " 1\n" : " 0\n");
  }
  // Takes effect only when HAS_TEX0 is 0, since the shader tests the diffuse texture first; with
  // neither, uDiffuse is the base colour.
  defines += variant.vertexColor ? "#define VERTEX_COLOR 1\n" : "#define VERTEX_COLOR 0\n";
  // With a threshold of 0.5, a cutout discards opacity 0.4 and draws 0.6 as 1.0. Without it,
  // opacity multiplies the encoded colour and goes out as alpha, so blending has to expect
  // premultiplied colour.
  defines += variant.cutout ? "#define CUTOUT 1\n" : "#define CUTOUT 0\n";
  // Occlusion is read inside this block alone: with the switch at 0, neither uOcclusion nor
  // HAS_TEX5 changes the picture, and the directional lights are not dimmed by it in either case.
  defines += variant.imageBasedLight ? "#define IMAGE_BASED_LIGHT 1\n" : "#define IMAGE_BASED_LIGHT 0\n";
  // The count is not clamped here, so it must stay within maxLights, the size of the shader's two
  // light arrays. With 0 the loop body never runs, and only image-based light and emission remain.
  defines += "#define LIGHT_COUNT " + std::to_string(variant.lights) + "\n";
  // All three must be positive, because they size uniform arrays and set the last level's index;
  // one missing value sends the shader back to the two environment maps.
  const bool rows = variant.irradianceRows > 0 && variant.specularRows > 0 && variant.specularLevels > 0;
  defines += rows ? "#define ENVIRONMENT_ROWS 1\n" : "#define ENVIRONMENT_ROWS 0\n";
  if (rows) {
    // A height v from 0 to 1 lands at v * rows - 0.5, which puts row centres on whole numbers.
    // With 32 rows, v = 0.5 gives 15.5, an even mix of rows 15 and 16, and v = 1 gives 31.5,
    // clamped to 31.
    defines += "#define IRRADIANCE_ROWS " + std::to_string(variant.irradianceRows) + "\n";
    // Levels halve and lie end to end, so level k starts at 2 * rows - 2 * (rows >> k). With 64
    // rows and 5 levels they hold 64, 32, 16, 8 and 4 values, 124 in all, and level 2 starts at
    // 96. Whatever fills the array has to use the same layout.
    defines += "#define SPECULAR_ROWS " + std::to_string(variant.specularRows) + "\n";
    // Roughness times 4 picks the level, limited to the last one. With 5 levels, roughness 0.6
    // gives 2.4: 60 percent of level 2 and 40 percent of level 3.
    defines += "#define SPECULAR_LEVELS " + std::to_string(variant.specularLevels) + "\n";
  }
  std::string source(fragment);
  // Macros go after the #version line, which must come first.
  source.insert(source.find('\n') + 1, defines);
  return source;
}

} // namespace lanternfly::Model3DShaders
