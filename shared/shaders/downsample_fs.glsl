// Box-averages factor x factor source texels into one: each bilinear tap at
// the corner shared by four texels averages those four, so factor / 2 taps a
// side cover the block exactly (factor 1 is a plain copy).
uniform sampler2D tex;
uniform vec2 sourceTexel; // 1 / source size
uniform int factor;       // 1, 2, 4, 8 ...
layout(location = 0) out vec4 fragColor;

void main() {
  vec2 blockOrigin = floor(gl_FragCoord.xy) * float(factor);
  if (factor == 1) {
    fragColor = texture(tex, (blockOrigin + 0.5) * sourceTexel);
    return;
  }
  int taps = factor / 2;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < taps; ++j) {
    for (int i = 0; i < taps; ++i) {
      sum += texture(tex, (blockOrigin + vec2(float(2 * i + 1), float(2 * j + 1))) * sourceTexel);
    }
  }
  fragColor = sum / float(taps * taps);
}
