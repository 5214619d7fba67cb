// Lays a rendered 3D model (premultiplied) over the frame: optional level
// match of its luminance to the room, a light wrap of the blurred
// surroundings along its silhouette, and a feathered silhouette.
uniform sampler2D modelTex;
uniform sampler2D bgTex;
uniform vec4 levelParams; // alpha, blackFloor, whiteCeiling, level-match strength
uniform vec4 wrapParams;  // wrap width (fraction of the longer side), wrap strength, edge softness, -
uniform vec2 canvasSize;  // output pixels
in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  vec4 m = texture(modelTex, uv);
  float wrapWidth = wrapParams.x;
  float wrapStrength = wrapParams.y;
  float edgeSoftness = wrapParams.z;
  if (m.a < 0.001 && wrapStrength < 0.001 && edgeSoftness < 0.001) {
    fragColor = vec4(0.0);
    return;
  }
  vec3 rgb = m.a > 0.0001 ? m.rgb / m.a : vec3(0.0);

  float s = levelParams.w;
  if (s > 0.001) {
    float blackFloor = levelParams.y;
    float whiteCeiling = levelParams.z;
    float y = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    float envelope = max(whiteCeiling - blackFloor, 0.05);
    float yMapped = blackFloor + y * envelope;
    float k = smoothstep(whiteCeiling - 0.15 * envelope, whiteCeiling, yMapped);
    yMapped = mix(yMapped, whiteCeiling, 0.3 * k);
    float yFinal = mix(y, yMapped, s);
    if (y > 0.0001) {
      rgb *= yFinal / y;
    }
  }

  // The surroundings right behind this fragment: the frame is sampled at the
  // fragment's own position, not at the model's (mirrored) texture position.
  vec3 bg = texture(bgTex, gl_FragCoord.xy / canvasSize).rgb;

  vec2 size = vec2(textureSize(modelTex, 0));
  float longer = max(size.x, size.y);
  float r = max(wrapWidth, 0.010);
  vec2 stepUV = vec2(r * longer / size.x, r * longer / size.y);
  float soft = 0.20 * m.a;
  for (int i = 0; i < 8; ++i) {
    float angle = float(i) * 0.78539816;
    vec2 dir = vec2(cos(angle), sin(angle));
    soft += 0.050 * texture(modelTex, uv + dir * stepUV * 0.5).a;
    soft += 0.030 * texture(modelTex, uv + dir * stepUV).a;
    soft += 0.020 * texture(modelTex, uv + dir * stepUV * 1.5).a;
  }

  rgb = mix(rgb, bg, (1.0 - soft) * wrapStrength);
  float a = mix(m.a, soft, edgeSoftness);
  float presence = smoothstep(0.0, 0.04, m.a);
  vec3 outColor = mix(bg, rgb, presence);
  float finalA = a * levelParams.x;
  fragColor = vec4(outColor * finalA, finalA);
}
