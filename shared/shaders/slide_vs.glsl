// A local quad placed, tilted and put in perspective by mvp. Clip z is pinned
// to 0, the middle of GL's -w..w depth range, so no part of a tilted pane is
// lost to depth clipping (no depth buffer is used).
uniform vec4 verts[4];
uniform mat4 mvp;
out vec2 uv;

void main() {
  vec4 v = verts[gl_VertexID];
  vec4 p = mvp * vec4(v.xy, 0.0, 1.0);
  gl_Position = vec4(p.x, -p.y, 0.0, p.w);
  uv = v.zw;
}
