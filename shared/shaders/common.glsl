// Shared by every fragment function. Conventions of all compositor shaders:
// vertex functions negate clip y, so framebuffer row 0 is the top of the
// picture, gl_FragCoord has its origin at the top left, and textures uploaded
// from top-down buffers are sampled with v = 0 at the top. Every fragment
// function emits premultiplied colour.

float saturate(float x) { return clamp(x, 0.0, 1.0); }

// Signed distance to a rounded rectangle in a local space where the shorter
// side spans -1..1 (negative inside, 0 on the edge), with the distance one
// pixel covers and a mask that cross-fades over that pixel. The slide, the
// backdrop and the pinch bar share this arithmetic so that their edges land
// on the same pixels under the same placement.
struct RoundedRect {
  float dist;
  float aa;
  float insideMask;
};

RoundedRect roundedRect(vec2 uv, float aspect, float radius) {
  vec2 e = aspect >= 1.0 ? vec2(aspect, 1.0) : vec2(1.0, 1.0 / aspect);
  vec2 p = (uv - 0.5) * 2.0 * e;
  vec2 d = abs(p) - (e - radius);
  float dist = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - radius;
  float aa = max(fwidth(dist), 0.00001);
  return RoundedRect(dist, aa, 1.0 - smoothstep(-aa, aa, dist));
}
