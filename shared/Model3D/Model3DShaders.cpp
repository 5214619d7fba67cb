#include "shared/Model3D/Model3DShaders.h"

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
uniform bool uVertexColor;

uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform sampler2D uTex2;
uniform sampler2D uTex3;
uniform sampler2D uTex4;
uniform sampler2D uTex5;
uniform sampler2D uTex6;
uniform int uHas[7];
uniform vec4 uScale[7];
uniform vec4 uBias[7];
uniform vec4 uChannel[7];
uniform vec4 uUvTransform[7]; // scale x, scale y, rotation (radians), unused
uniform vec2 uUvTranslation[7];

uniform int uLightCount;
uniform vec3 uLightDirection[8]; // toward the light
uniform vec3 uLightRadiance[8];

uniform float uIblIntensity;
uniform sampler2D uSpecularEnv;
uniform sampler2D uIrradianceEnv;

const float PI = 3.14159265358979;

vec4 lookUp(sampler2D tex, int i) {
  vec2 st = vUv * uUvTransform[i].xy;
  float c = cos(uUvTransform[i].z);
  float s = sin(uUvTransform[i].z);
  st = vec2(c * st.x - s * st.y, s * st.x + c * st.y) + uUvTranslation[i];
  return texture(tex, vec2(st.x, 1.0 - st.y)) * uScale[i] + uBias[i];
}

float scalarInput(sampler2D tex, int i, float constant) {
  if (uHas[i] == 0) return constant;
  return dot(lookUp(tex, i), uChannel[i]);
}

vec2 equirect(vec3 d) {
  return vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}

vec3 linearToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
  vec3 base = uHas[0] != 0 ? lookUp(uTex0, 0).rgb : (uVertexColor ? vColor : uDiffuse);
  vec3 emissive = uHas[1] != 0 ? lookUp(uTex1, 1).rgb : uEmissive;
  float metallic = clamp(scalarInput(uTex2, 2, uMetallic), 0.0, 1.0);
  float roughness = clamp(scalarInput(uTex3, 3, uRoughness), 0.03, 1.0);
  float opacity = clamp(scalarInput(uTex4, 4, uOpacity), 0.0, 1.0);
  float occlusion = clamp(scalarInput(uTex5, 5, uOcclusion), 0.0, 1.0);

  if (uOpacityThreshold > 0.0) {
    if (opacity < uOpacityThreshold) discard;
    opacity = 1.0;
  }

  vec3 n = normalize(vNormal);
  if (!gl_FrontFacing) n = -n;
  if (uHas[6] != 0) {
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

  vec3 v = normalize(uCamera - vWorld);
  float nv = max(dot(n, v), 1e-4);
  vec3 f0 = mix(vec3(0.04), base, metallic);
  vec3 diffuse = base * (1.0 - metallic);
  float a = roughness * roughness;
  float a2 = a * a;

  vec3 color = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    if (i >= uLightCount) break;
    vec3 l = normalize(uLightDirection[i]);
    float nl = dot(n, l);
    if (nl <= 0.0) continue;
    vec3 h = normalize(l + v);
    float nh = max(dot(n, h), 0.0);
    float vh = max(dot(v, h), 0.0);
    float d = a2 / (PI * pow(nh * nh * (a2 - 1.0) + 1.0, 2.0));
    float visibility = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
    vec3 f = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
    color += ((1.0 - f) * diffuse / PI + d * visibility * f) * uLightRadiance[i] * nl;
  }

  if (uIblIntensity > 0.0) {
    vec3 r = reflect(-v, n);
    vec3 irradiance = texture(uIrradianceEnv, equirect(n)).rgb;
    vec3 prefiltered = textureLod(uSpecularEnv, equirect(r), roughness * 4.0).rgb;
    // Analytic fit of the split-sum environment BRDF.
    vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 rr = roughness * c0 + c1;
    float a004 = min(rr.x * rr.x, exp2(-9.28 * nv)) * rr.x + rr.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + rr.zw;
    color += (diffuse * irradiance + prefiltered * (f0 * ab.x + ab.y)) * occlusion * uIblIntensity;
  }
  color += emissive;

  vec3 encoded = linearToSrgb(color) * opacity;
  fragColor = vec4(encoded.b, encoded.g, encoded.r, opacity);
}
)glsl";

} // namespace lanternfly::Model3DShaders
