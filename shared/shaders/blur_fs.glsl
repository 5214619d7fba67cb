// One pass of a separable Gaussian: the centre tap plus symmetric pairs of
// bilinear taps, each standing for two adjacent texels. Weights and offsets
// are uniforms, so one program serves every sigma.
uniform sampler2D tex;
uniform vec2 texelStep; // one texel along the pass's direction, in texture units
uniform int tapCount;   // the centre tap plus the pairs, at most 16
uniform float weights[16];
uniform float offsets[16];
layout(location = 0) out vec4 fragColor;

void main() {
  vec2 uv = gl_FragCoord.xy / vec2(textureSize(tex, 0));
  vec4 sum = texture(tex, uv) * weights[0];
  for (int i = 1; i < tapCount; ++i) {
    vec2 d = texelStep * offsets[i];
    sum += (texture(tex, uv + d) + texture(tex, uv - d)) * weights[i];
  }
  fragColor = sum;
}
