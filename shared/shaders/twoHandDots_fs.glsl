// Two soft round dots at given centres (normalised device units, +y up).
uniform vec4 params;  // left centre xy, right centre xy
uniform vec4 params2; // left opacity, right opacity, radius, frame aspect
uniform vec4 tint;    // rgb, soft-edge width
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  float aspect = params2.w;
  vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  vec2 p = vec2(ndc.x * aspect, ndc.y);
  float dL = distance(p, vec2(params.x * aspect, params.y));
  float dR = distance(p, vec2(params.z * aspect, params.w));
  float radius = params2.z;
  float aa = tint.w;
  float aL = (1.0 - smoothstep(radius - aa, radius + aa, dL)) * params2.x;
  float aR = (1.0 - smoothstep(radius - aa, radius + aa, dR)) * params2.y;
  float a = max(aL, aR);
  if (a < 0.001) {
    discard;
  }
  fragColor = vec4(tint.rgb * a, a);
}
