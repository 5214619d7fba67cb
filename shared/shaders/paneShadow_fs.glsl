// The glass pane's drop shadow beyond its edge, where slide_fs shows no
// slide: its shadow and dither alone, in the same arithmetic, without
// reading the slide.
uniform vec4 params; // alpha, aspect, corner radius, -
uniform vec4 glass;  // shadowRadius, shadowStrength, rimWidth, specularHeight
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  float alpha = params.x;
  RoundedRect rr = roundedRect(uv, params.y, params.z);
  float shadowRadius = glass.x;
  if (rr.insideMask < 0.001 && rr.dist > shadowRadius) {
    fragColor = vec4(0.0);
    return;
  }
  float fall = 1.0 - smoothstep(0.0, shadowRadius, max(rr.dist, 0.0));
  fall = fall * fall;
  float shadowA = fall * glass.y * alpha * (1.0 - rr.insideMask);
  float hash = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);
  shadowA = max(shadowA + (hash - 0.5) * (1.0 / 255.0), 0.0);
  fragColor = vec4(0.0, 0.0, 0.0, shadowA);
}
