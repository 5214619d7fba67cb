// Feathered ink: a solid core and a soft edge decided from the interpolated
// distance to the stroke's centre line.
uniform vec4 color;      // straight-alpha RGBA
uniform float widthScale; // multiplier on the core half width
in float coreOffset;
in float coreHalfWidth;
in float featherHalfWidth;
in float envelopeAlpha;
layout(location = 0) out vec4 fragColor;

void main() {
  float dist = abs(coreOffset);
  float core = coreHalfWidth * widthScale;
  float span = max(featherHalfWidth - coreHalfWidth, 0.001);
  float coverage = 1.0 - smoothstep(core, core + span, dist);
  float a = color.a * envelopeAlpha * coverage;
  fragColor = vec4(color.rgb * a, a);
}
