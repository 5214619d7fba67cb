// One ink stroke as a triangle strip; mvp maps authoring-viewport pixels
// (+y down) to clip space (+y up).
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 ribData; // coreOffset, coreHalfWidth, featherHalfWidth, alpha
uniform mat4 mvp;
out float coreOffset;
out float coreHalfWidth;
out float featherHalfWidth;
out float envelopeAlpha;

void main() {
  vec4 p = mvp * vec4(position, 0.0, 1.0);
  gl_Position = vec4(p.x, -p.y, p.z, p.w);
  coreOffset = ribData.x;
  coreHalfWidth = ribData.y;
  featherHalfWidth = ribData.z;
  envelopeAlpha = ribData.w;
}
