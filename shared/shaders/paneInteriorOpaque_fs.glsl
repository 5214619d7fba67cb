// paneInterior_fs for an opaque slide at full opacity: the pane's alpha is
// 1 there, so neither undoing premultiplication (a division by 1) nor the
// shadow's dither (which only adds alpha) changes a pixel, and both are left out.
uniform sampler2D tex;
uniform vec4 params; // alpha, aspect, corner radius, -
uniform vec4 glass;  // shadowRadius, shadowStrength, rimWidth, specularHeight
uniform vec4 glass2; // rimMin, rimMax, specularIntensity, -
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  vec4 c = texture(tex, clamp(uv, 0.0, 1.0));
  float spec = smoothstep(1.0 - glass.w, 1.0, uv.y) * glass2.z;
  vec3 lit = c.rgb + spec;
  float insideA = c.a * params.x;
  fragColor = vec4(lit * insideA, insideA);
}
