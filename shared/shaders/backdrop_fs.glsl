// The blurred camera exactly behind the pane, inside its rounded rectangle,
// fading with the slide.
uniform sampler2D blurredCam;
uniform vec4 params; // aspect, corner radius, mirror flag, slide opacity
uniform vec2 canvasSize;
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  RoundedRect rr = roundedRect(uv, params.x, params.y);
  if (rr.insideMask < 0.001) {
    fragColor = vec4(0.0);
    return;
  }
  vec2 screenUV = gl_FragCoord.xy / canvasSize;
  float u = params.z > 0.5 ? 1.0 - screenUV.x : screenUV.x;
  vec4 cam = texture(blurredCam, vec2(u, screenUV.y));
  float a = rr.insideMask * params.w;
  fragColor = vec4(cam.rgb * a, a);
}
