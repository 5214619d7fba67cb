// The inside of the glass pane, away from its rim and rounded corners
// (where slide_fs adds no rim, no edge and no shadow): the slide with the
// specular crescent, in the same arithmetic as slide_fs, so the pane can be
// drawn as this inner quad and a ring of slide_fs around it.
uniform sampler2D tex;
uniform vec4 params; // alpha, aspect, corner radius, -
uniform vec4 glass;  // shadowRadius, shadowStrength, rimWidth, specularHeight
uniform vec4 glass2; // rimMin, rimMax, specularIntensity, -
uniform bool sourcePremultiplied; // the slide's colour is premultiplied already
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  float alpha = params.x;
  vec4 c = texture(tex, uv);
  if (sourcePremultiplied && c.a > 0.0) {
    c.rgb /= c.a; // alpha is applied once, below
  }
  float spec = smoothstep(1.0 - glass.w, 1.0, uv.y) * glass2.z;
  vec3 lit = c.rgb + spec;
  float insideA = c.a * alpha;
  // slide_fs's dither of the shadow's alpha reaches in here too; it only
  // shows where the pane is not opaque.
  float shadowA = 0.0;
  if (insideA < 1.0) {
    float hash = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);
    shadowA = max((hash - 0.5) * (1.0 / 255.0), 0.0);
  }
  fragColor = vec4(lit * insideA, insideA) + vec4(0.0, 0.0, 0.0, shadowA);
}
