// The slide as a pane of glass: content inside a rounded rectangle, a rim of
// light inside the edge, a specular band, a dithered drop shadow outside.
uniform sampler2D tex;
uniform vec4 params; // alpha, aspect, corner radius, -
uniform vec4 glass;  // shadowRadius, shadowStrength, rimWidth, specularHeight
uniform vec4 glass2; // rimMin, rimMax, specularIntensity, -
uniform bool sourcePremultiplied; // the slide's colour is premultiplied already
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
  vec4 c = texture(tex, clamp(uv, 0.0, 1.0));
  if (sourcePremultiplied && c.a > 0.0) {
    c.rgb /= c.a; // alpha is applied once, below
  }
  float rimT = smoothstep(-glass.z, 0.0, rr.dist);
  float rim = rimT * mix(glass2.x, glass2.y, saturate(uv.y));
  float spec = smoothstep(1.0 - glass.w, 1.0, uv.y) * glass2.z;
  vec3 lit = c.rgb + rim + spec;
  float insideA = c.a * alpha * rr.insideMask;

  float fall = 1.0 - smoothstep(0.0, shadowRadius, max(rr.dist, 0.0));
  fall = fall * fall;
  float shadowA = fall * glass.y * alpha * (1.0 - rr.insideMask);
  float hash = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);
  shadowA = max(shadowA + (hash - 0.5) * (1.0 / 255.0), 0.0);

  fragColor = vec4(lit * insideA, insideA) + vec4(0.0, 0.0, 0.0, shadowA);
}
