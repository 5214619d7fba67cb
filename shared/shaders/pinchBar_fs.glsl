// A glass capsule with a hairline just inside its edge and a soft shadow.
uniform vec4 params; // bar aspect, opacity, -, -
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  float aspect = max(params.x, 1.0);
  float opacity = saturate(params.y);
  RoundedRect rr = roundedRect(uv, aspect, 1.0);
  float fall = 1.0 - smoothstep(0.0, 0.4, max(rr.dist, 0.0));
  float shadowA = 0.22 * fall * fall * (1.0 - rr.insideMask) * opacity;
  float band = smoothstep(-2.0 * rr.aa, -rr.aa, rr.dist) - smoothstep(-rr.aa, 0.0, rr.dist);
  float strokeA = mix(0.20, 0.42, saturate(uv.y)) * band * opacity;
  float fillA = mix(0.32, 0.46, saturate(uv.y)) * rr.insideMask * opacity;
  fragColor = vec4(vec3(0.95, 0.96, 0.98) * fillA + vec3(1.0) * strokeA, fillA + strokeA + shadowA);
}
