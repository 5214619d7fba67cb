// A texture scaled by alpha. Straight-alpha textures are premultiplied here;
// textures that are premultiplied already (captions, rendered 3D layers) are
// only scaled, so their antialiased edges are not darkened a second time.
uniform sampler2D tex;
uniform float alpha;
uniform bool sourcePremultiplied;
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  vec4 c = texture(tex, uv);
  fragColor = sourcePremultiplied ? c * alpha : vec4(c.rgb * c.a * alpha, c.a * alpha);
}
