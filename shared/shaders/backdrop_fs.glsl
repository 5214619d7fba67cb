// The blurred camera exactly behind the pane, inside its rounded rectangle,
// fading with the slide.
uniform sampler2D blurredCam;
uniform vec4 params; // aspect, corner radius, mirror flag, slide opacity
uniform vec2 canvasSize;
// The camera layer centre-crops a camera of another shape to fill the frame;
// the backdrop reads the blurred camera through the same crop, or the blur
// inside the pane would be shifted against the camera drawn around it. The
// crop's margin on each side in u and v (0 when the camera fills the frame
// as it is).
uniform vec2 cameraInset;
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  RoundedRect rr = roundedRect(uv, params.x, params.y);
  if (rr.insideMask < 0.001) {
    fragColor = vec4(0.0);
    return;
  }
  vec2 screenUV = gl_FragCoord.xy / canvasSize;
  vec2 camUV = cameraInset + screenUV * (1.0 - 2.0 * cameraInset);
  float u = params.z > 0.5 ? 1.0 - camUV.x : camUV.x;
  vec4 cam = texture(blurredCam, vec2(u, camUV.y));
  float a = rr.insideMask * params.w;
  fragColor = vec4(cam.rgb * a, a);
}
