// A quad already in clip space (+y up): four vertices of x, y, u, v picked by
// the vertex index of a four-vertex triangle strip.
uniform vec4 verts[4];
out vec2 uv;

void main() {
  vec4 v = verts[gl_VertexID];
  gl_Position = vec4(v.x, -v.y, 0.0, 1.0);
  uv = v.zw;
}
