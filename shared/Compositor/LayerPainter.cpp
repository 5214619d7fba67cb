#include "shared/Compositor/LayerPainter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lanternfly {

using namespace CompositeGeometry;

namespace {

float aspectRatio(int width, int height) {
  return static_cast<float>(width) / static_cast<float>(std::max(height, 1));
}

ClipRect intersect(ClipRect a, ClipRect b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool isEmpty(const ClipRect& r) { return !(r.x1 > r.x0 && r.y1 > r.y0); }

// Grows a clip rectangle by `pixels` output pixels on every side.
ClipRect grow(ClipRect r, float pixels, int outWidth, int outHeight) {
  float dx = 2 * pixels / static_cast<float>(outWidth);
  float dy = 2 * pixels / static_cast<float>(outHeight);
  return {r.x0 - dx, r.y0 - dy, r.x1 + dx, r.y1 + dy};
}

// Where a whole-frame quad shows the texture's visible pixels (grown by
// `margin` texels for bilinear filtering and soft edges).
ClipRect visibleArea(const LayerTexture& t, const Quad& wholeFrame, float margin) {
  if (t.visible.isEmpty()) {
    return {0, 0, 0, 0};
  }
  const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
  return clipRectShowing(wholeFrame, (static_cast<float>(t.visible.x) - margin) / w,
                         (static_cast<float>(t.visible.y) - margin) / h,
                         (static_cast<float>(t.visible.x + t.visible.width) + margin) / w,
                         (static_cast<float>(t.visible.y + t.visible.height) + margin) / h);
}

} // namespace

LayerPainter::LayerPainter(CompositorPipelines& pipelines, int outWidth, int outHeight)
    : pipelines_(pipelines), outWidth_(outWidth), outHeight_(outHeight),
      outAspect_(aspectRatio(outWidth, outHeight)) {}

void LayerPainter::opaque(const LayerTexture& texture, const Quad& quad) {
  auto& p = pipelines_.camera;
  p.use();
  p.bindTexture("tex", texture.name);
  p.set("alpha", 1.0f);
  p.set("sourcePremultiplied", texture.premultiplied);
  pipelines_.drawQuad(p, quad);
}

void LayerPainter::copyOpaque(const LayerTexture& texture, const Quad& quad) {
  pipelines_.blitOpaque(texture.name, texture.width, texture.height, quad, outWidth_, outHeight_);
}

void LayerPainter::backdrop(const LayerTexture& blurred, const PanePlacement& pane, bool mirror, float slideAspect,
                            float cornerRadius, float opacity, const UVRect& cameraCrop) {
  auto& p = pipelines_.backdrop;
  p.use();
  p.bindTexture("blurredCam", blurred.name);
  p.setMatrix("mvp", slidePlacementMatrix(pane, mirror, slideAspect, outAspect_));
  p.set("params", std::array<float, 4>{slideAspect, cornerRadius, mirror ? 1.0f : 0.0f, opacity});
  p.set("canvasSize", std::array<float, 2>{static_cast<float>(outWidth_), static_cast<float>(outHeight_)});
  p.set("cameraInset", std::array<float, 2>{cameraCrop.u0, cameraCrop.v0});
  pipelines_.drawQuad(p, paddedQuad(false, false, 0));
}

namespace {

// The quad covering the rectangle `r` of texture coordinates of `whole` (an
// axis-aligned quad in its local space, such as paddedQuad), its corners in
// strip order. Equal coordinates give bit-equal positions, so quads that
// share an edge meet without a gap or overlap.
Quad uvQuad(const Quad& whole, const UVRect& r) {
  auto x = [&](float u) { return whole[0] + (u - whole[2]) / (whole[6] - whole[2]) * (whole[4] - whole[0]); };
  auto y = [&](float v) { return whole[1] + (v - whole[3]) / (whole[11] - whole[3]) * (whole[9] - whole[1]); };
  float x0 = x(r.u0), x1 = x(r.u1), y0 = y(r.v0), y1 = y(r.v1);
  float uLeft = r.u0, uRight = r.u1, vBottom = r.v0, vTop = r.v1;
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(uLeft, uRight);
  }
  if (y0 > y1) {
    std::swap(y0, y1);
    std::swap(vBottom, vTop);
  }
  return {x0, y0, uLeft, vBottom, x1, y0, uRight, vBottom, x0, y1, uLeft, vTop, x1, y1, uRight, vTop};
}

} // namespace

std::optional<LayerPainter::PaneRegions> LayerPainter::paneRegions(const Matrix& mvp, float aspect,
                                                                  const VisionOSTuning& t) const {
  // slide_fs works in a space where the pane's shorter side spans -1..1.
  const float ex = aspect >= 1 ? aspect : 1.0f, ey = aspect >= 1 ? 1.0f : 1.0f / aspect;
  // The most of that space one output pixel spans anywhere on the quad (a
  // projective map is most stretched at a corner): its edge blend reaches
  // at most twice that from the edge.
  const float extent = 1 + t.quadPad;
  float perPixel = 0;
  for (float cx : {-extent, extent}) {
    for (float cy : {-extent, extent}) {
      auto screen = [&](float lx, float ly) -> std::optional<std::array<float, 2>> {
        const float w = mvp[3] * lx + mvp[7] * ly + mvp[15];
        if (!(w > 1e-4f)) {
          return std::nullopt;
        }
        return std::array<float, 2>{(mvp[0] * lx + mvp[4] * ly + mvp[12]) / w * static_cast<float>(outWidth_) / 2,
                                    (mvp[1] * lx + mvp[5] * ly + mvp[13]) / w * static_cast<float>(outHeight_) / 2};
      };
      constexpr float step = 1e-3f;
      const auto p = screen(cx, cy), px = screen(cx + step, cy), py = screen(cx, cy + step);
      if (!p || !px || !py) {
        return std::nullopt;
      }
      // Pixels per local unit along the two local axes, inverted: local
      // units per pixel, then scaled into slide_fs's space.
      const float a = ((*px)[0] - (*p)[0]) / step, b = ((*py)[0] - (*p)[0]) / step;
      const float c = ((*px)[1] - (*p)[1]) / step, d = ((*py)[1] - (*p)[1]) / step;
      const float det = a * d - b * c;
      if (!(std::abs(det) > 1e-6f)) {
        return std::nullopt;
      }
      const float i00 = d / det * ex, i01 = -b / det * ex, i10 = -c / det * ey, i11 = a / det * ey;
      perPixel = std::max(perPixel, std::sqrt(i00 * i00 + i01 * i01 + i10 * i10 + i11 * i11));
    }
  }
  const float blend = 2 * perPixel;
  const float rim = std::abs(t.rimWidth);
  // Inside: no rim, no corner, no edge blend. Edge ring: up to where the
  // pane stops showing. Beyond the shadow ring slide_fs writes nothing.
  const float insideX = ex - std::max({t.cornerRadius, rim, blend}) - perPixel;
  const float insideY = ey - std::max({t.cornerRadius, rim, blend}) - perPixel;
  if (!(insideX > 0 && insideY > 0 && std::isfinite(perPixel)) || t.cornerRadius < 0) {
    return std::nullopt;
  }
  const float edge = blend + perPixel;
  const float shadow = std::max(t.shadowRadius, blend) + perPixel;
  const float pad = t.quadPad / 2; // texture coordinates run -pad .. 1 + pad over the drawn quad
  auto box = [&](float halfX, float halfY) {
    auto clampUV = [&](float value) { return std::clamp(value, -pad, 1 + pad); };
    return UVRect{clampUV(0.5f - halfX / (2 * ex)), clampUV(0.5f - halfY / (2 * ey)), clampUV(0.5f + halfX / (2 * ex)),
                  clampUV(0.5f + halfY / (2 * ey))};
  };
  return PaneRegions{box(insideX, insideY), box(ex + edge, ey + edge), box(ex + shadow, ey + shadow)};
}

void LayerPainter::pane(const LayerTexture& texture, const PanePlacement& pane, bool mirror, bool flipV, bool flipU,
                        const VisionOSTuning& t, float opacity) {
  const float aspect = aspectRatio(texture.width, texture.height);
  const Matrix mvp = slidePlacementMatrix(pane, mirror, aspect, outAspect_);
  auto start = [&](platform::GlPipeline& p) {
    p.use();
    p.bindTexture("tex", texture.name);
    p.set("sourcePremultiplied", texture.premultiplied);
    p.setMatrix("mvp", mvp);
    p.set("params", std::array<float, 4>{opacity, aspect, t.cornerRadius, 0});
    p.set("glass", std::array<float, 4>{t.shadowRadius, t.shadowStrength, t.rimWidth, t.specularHeight});
    p.set("glass2", std::array<float, 4>{t.rimMin, t.rimMax, t.specularIntensity, 0});
  };
  const Quad whole = paddedQuad(flipV, flipU, t.quadPad);
  const std::optional<PaneRegions> regions = paneRegions(mvp, aspect, t);
  if (!regions) {
    start(pipelines_.overlay);
    pipelines_.drawQuad(pipelines_.overlay, whole);
    return;
  }
  // Each region with the cheapest shader that gives slide_fs's pixels there:
  // the slide and its glint inside, the whole glass look over the edge, the
  // shadow alone outside; nothing beyond the shadow's reach. The regions are
  // cut into one grid of cells, so that every cell meets its neighbours
  // corner to corner: an edge that ran past another quad's corner (a
  // T-junction) could leave a crack of single pixels between them.
  const std::array<float, 6> us{regions->shadow.u0, regions->edge.u0, regions->inside.u0,
                                regions->inside.u1, regions->edge.u1, regions->shadow.u1};
  const std::array<float, 6> vs{regions->shadow.v0, regions->edge.v0, regions->inside.v0,
                                regions->inside.v1, regions->edge.v1, regions->shadow.v1};
  // 0 for the inside cell, 1 for the edge ring's, 2 for the shadow ring's.
  auto ring = [](size_t i, size_t j) {
    auto from = [](size_t k) { return k < 2 ? 2 - k : k > 2 ? k - 2 : 0; };
    return std::max(from(i), from(j));
  };
  platform::GlPipeline& inside =
      texture.opaque && opacity >= 1 ? pipelines_.paneInteriorOpaque : pipelines_.paneInterior;
  platform::GlPipeline* pipelines[] = {&inside, &pipelines_.overlay, &pipelines_.paneShadow};
  for (size_t r = 0; r < 3; ++r) {
    start(*pipelines[r]);
    for (size_t i = 0; i < 5; ++i) {
      for (size_t j = 0; j < 5; ++j) {
        const UVRect cell{us[i], vs[j], us[i + 1], vs[j + 1]};
        if (ring(i, j) == r && cell.u1 > cell.u0 && cell.v1 > cell.v0) {
          pipelines_.drawQuad(*pipelines[r], uvQuad(whole, cell));
        }
      }
    }
  }
}

std::optional<LayerPainter::PaneInside> LayerPainter::paneInside(int textureWidth, int textureHeight,
                                                                 const PanePlacement& pane, bool mirror, bool flipV,
                                                                 bool flipU, const VisionOSTuning& t) const {
  const float aspect = aspectRatio(textureWidth, textureHeight);
  const Matrix mvp = slidePlacementMatrix(pane, mirror, aspect, outAspect_);
  const std::optional<PaneRegions> regions = paneRegions(mvp, aspect, t);
  if (!regions) {
    return std::nullopt;
  }
  return PaneInside{mvp, paddedQuad(flipV, flipU, t.quadPad), regions->inside};
}

ClipRect LayerPainter::overlayArea(const LayerTexture& texture, const Quad& wholeFrame) const {
  return intersect(visibleArea(texture, wholeFrame, 1), {});
}

void LayerPainter::overlay(const LayerTexture& texture, const Quad& wholeFrame, float alpha) {
  ClipRect area = overlayArea(texture, wholeFrame);
  if (isEmpty(area)) {
    return;
  }
  auto& p = pipelines_.annotation;
  p.use();
  p.bindTexture("tex", texture.name);
  p.set("alpha", alpha);
  p.set("sourcePremultiplied", texture.premultiplied);
  pipelines_.drawQuad(p, subQuad(wholeFrame, area));
}

ClipRect LayerPainter::spatialArea(const LayerTexture& model, bool mirror, const CompositorInputs::Spatial& s) const {
  // The soft matte reaches 1.5 steps of max(wrap width, 0.010) of the longer side.
  const float reach = 1.5f * std::max(s.lightWrap.width, 0.010f) * static_cast<float>(std::max(model.width, model.height));
  return intersect(visibleArea(model, fullFrameQuadFlippingU(mirror), std::ceil(reach) + 2), {});
}

void LayerPainter::spatial(const LayerTexture& model, const LayerTexture& background,
                           const CompositorInputs::Spatial& s, bool mirror, const ClipRect& area) {
  if (isEmpty(area)) {
    return;
  }
  auto& p = pipelines_.spatial;
  p.use();
  p.bindTexture("modelTex", model.name);
  p.bindTexture("bgTex", background.name);
  p.set("levelParams", std::array<float, 4>{s.opacity, s.levelMatch.blackFloor, s.levelMatch.whiteCeiling,
                                            s.levelMatch.strength});
  p.set("wrapParams", std::array<float, 4>{s.lightWrap.width, s.lightWrap.strength, s.edgeSoftnessAmount, 0});
  p.set("canvasSize", std::array<float, 2>{static_cast<float>(outWidth_), static_cast<float>(outHeight_)});
  pipelines_.drawQuad(p, subQuad(fullFrameQuadFlippingU(mirror), area));
}

void LayerPainter::strokes(std::span<const StrokeBatch> batches, float opacity, float widthScale,
                           const InkPlacement& placement) {
  auto& p = pipelines_.stroke;
  p.use();
  p.set("widthScale", widthScale);
  // Everything the uniforms below are made of: strokes alike in it share one draw.
  auto drawsAlike = [](const StrokeBatch& a, const StrokeBatch& b) {
    return a.color == b.color && a.viewportWidthPX == b.viewportWidthPX && a.viewportHeightPX == b.viewportHeightPX &&
           a.cameraLocked == b.cameraLocked && a.onSlide == b.onSlide;
  };
  pipelines_.drawStrokeStrips(batches, drawsAlike, [&](const StrokeBatch& batch) {
    const std::optional<Matrix> projection =
        inkProjection(batch.viewportWidthPX, batch.viewportHeightPX, batch.cameraLocked, batch.onSlide, placement);
    if (!projection) {
      return false;
    }
    const float alpha = opacity * (batch.onSlide && !batch.cameraLocked ? placement.slideOpacity : 1.0f);
    p.setMatrix("mvp", *projection);
    p.set("color", std::array<float, 4>{batch.color[0], batch.color[1], batch.color[2], batch.color[3] * alpha});
    return true;
  });
}

void LayerPainter::pinchBar(const PanePlacement& pane, bool mirror, int slideWidth, int slideHeight, float opacity) {
  PinchBarGeometry bar = pinchBarGeometry(pane, mirror, slideWidth, slideHeight, outAspect_);
  auto& p = pipelines_.pinchIndicator;
  p.use();
  p.setMatrix("mvp", bar.matrix);
  p.set("params", std::array<float, 4>{bar.barAspect, opacity, 0, 0});
  pipelines_.drawQuad(p, paddedQuad(false, false, 0.55f));
}

namespace {
constexpr float dotRadius = 0.011f;
constexpr float dotEdge = 0.0015f;
} // namespace

std::vector<ClipRect> LayerPainter::dotSquares(const TwoHandDiscoverabilityState& d) const {
  // Each dot's square (radius and soft edge, in both axes' units, plus two
  // pixels); one square for both when they overlap, so no pixel blends twice.
  auto square = [&](Float2 centre) {
    ClipRect r{-centre.x - (dotRadius + dotEdge) / outAspect_, centre.y - (dotRadius + dotEdge),
               -centre.x + (dotRadius + dotEdge) / outAspect_, centre.y + (dotRadius + dotEdge)};
    return intersect(grow(r, 2, outWidth_, outHeight_), {});
  };
  std::vector<ClipRect> areas;
  if (d.leftDotOpacity > 0) areas.push_back(square(d.leftDotPosition));
  if (d.rightDotOpacity > 0) areas.push_back(square(d.rightDotPosition));
  if (areas.size() == 2 && !isEmpty(intersect(areas[0], areas[1]))) {
    areas = {ClipRect{std::min(areas[0].x0, areas[1].x0), std::min(areas[0].y0, areas[1].y0),
                      std::max(areas[0].x1, areas[1].x1), std::max(areas[0].y1, areas[1].y1)}};
  }
  return areas;
}

std::vector<platform::PixelRect> LayerPainter::twoHandDotsAreas(const TwoHandDiscoverabilityState& d) const {
  std::vector<platform::PixelRect> areas;
  for (const ClipRect& square : dotSquares(d)) {
    if (const platform::PixelRect pixels = pixelsOf(square); !pixels.isEmpty()) {
      areas.push_back(pixels);
    }
  }
  return areas;
}

void LayerPainter::twoHandDots(const TwoHandDiscoverabilityState& d) {
  auto& p = pipelines_.twoHandDots;
  p.use();
  p.set("params", std::array<float, 4>{-d.leftDotPosition.x, d.leftDotPosition.y, -d.rightDotPosition.x,
                                       d.rightDotPosition.y});
  p.set("params2", std::array<float, 4>{d.leftDotOpacity, d.rightDotOpacity, dotRadius, outAspect_});
  p.set("tint", std::array<float, 4>{0.722f, 0.831f, 1.0f, dotEdge});
  for (const ClipRect& area : dotSquares(d)) {
    if (!isEmpty(area)) {
      pipelines_.drawQuad(p, subQuad(twoHandDotsQuad(), area));
    }
  }
}

void LayerPainter::veil(GLuint black, float darken) {
  auto& p = pipelines_.annotation;
  p.use();
  p.bindTexture("tex", black);
  p.set("alpha", darken);
  p.set("sourcePremultiplied", false);
  pipelines_.drawQuad(p, veilQuad());
}

namespace {

// The normalised frame box (v = 0 at the top) of the local square of half
// extent `extent` under `m`; nothing when a corner is behind the eye.
std::optional<UVRect> screenBox(const Matrix& m, float extent) {
  float x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  for (float cx : {-extent, extent}) {
    for (float cy : {-extent, extent}) {
      float x = m[0] * cx + m[4] * cy + m[12];
      float y = m[1] * cx + m[5] * cy + m[13];
      float w = m[3] * cx + m[7] * cy + m[15];
      if (!(w > 1e-4f)) {
        return std::nullopt;
      }
      float u = (x / w + 1) / 2, v = (1 - y / w) / 2;
      x0 = std::min(x0, u);
      x1 = std::max(x1, u);
      y0 = std::min(y0, v);
      y1 = std::max(y1, v);
    }
  }
  return UVRect{x0, y0, x1, y1};
}

} // namespace

UVRect LayerPainter::paneBox(const PanePlacement& pane, bool mirror, float aspect) const {
  const std::optional<UVRect> box = screenBox(slidePlacementMatrix(pane, mirror, aspect, outAspect_), 1);
  if (!box) {
    return {}; // a corner behind the eye: take the whole frame
  }
  return {std::clamp(box->u0, 0.0f, 1.0f), std::clamp(box->v0, 0.0f, 1.0f), std::clamp(box->u1, 0.0f, 1.0f),
          std::clamp(box->v1, 0.0f, 1.0f)};
}

platform::PixelRect LayerPainter::paneDrawArea(const PanePlacement& pane, bool mirror, float aspect,
                                               float quadPad) const {
  const platform::PixelRect whole{0, 0, outWidth_, outHeight_};
  const std::optional<UVRect> box = screenBox(slidePlacementMatrix(pane, mirror, aspect, outAspect_), 1 + quadPad);
  if (!box) {
    return whole;
  }
  const float w = static_cast<float>(outWidth_), h = static_cast<float>(outHeight_);
  const int x0 = static_cast<int>(std::clamp(std::floor(box->u0 * w) - 1, 0.0f, w));
  const int y0 = static_cast<int>(std::clamp(std::floor(box->v0 * h) - 1, 0.0f, h));
  const int x1 = static_cast<int>(std::clamp(std::ceil(box->u1 * w) + 1, 0.0f, w));
  const int y1 = static_cast<int>(std::clamp(std::ceil(box->v1 * h) + 1, 0.0f, h));
  return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

platform::PixelRect LayerPainter::pinchBarArea(const PanePlacement& pane, bool mirror, int slideWidth,
                                               int slideHeight) const {
  const PinchBarGeometry bar = pinchBarGeometry(pane, mirror, slideWidth, slideHeight, outAspect_);
  // pinchBar() draws paddedQuad(..., 0.55): the local square of half extent 1.55.
  const std::optional<UVRect> box = screenBox(bar.matrix, 1.55f);
  if (!box) {
    return {0, 0, outWidth_, outHeight_};
  }
  return pixelsOf({2 * box->u0 - 1, 1 - 2 * box->v1, 2 * box->u1 - 1, 1 - 2 * box->v0});
}

platform::PixelRect LayerPainter::pixelsOf(const ClipRect& r) const {
  if (isEmpty(r)) {
    return {};
  }
  // Clip y runs up; output row 0 is at the top (clip y = 1).
  const float w = static_cast<float>(outWidth_), h = static_cast<float>(outHeight_);
  const int x0 = static_cast<int>(std::clamp(std::floor((r.x0 + 1) / 2 * w) - 1, 0.0f, w));
  const int x1 = static_cast<int>(std::clamp(std::ceil((r.x1 + 1) / 2 * w) + 1, 0.0f, w));
  const int y0 = static_cast<int>(std::clamp(std::floor((1 - r.y1) / 2 * h) - 1, 0.0f, h));
  const int y1 = static_cast<int>(std::clamp(std::ceil((1 - r.y0) / 2 * h) + 1, 0.0f, h));
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace lanternfly
