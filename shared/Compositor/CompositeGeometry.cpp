/*
 * Works out where the camera, slide, pane and ink land in the frame, as vertex quads, crops and
 * column-major matrices. Clip space runs from -1 to 1 with y up, while authoring pixels run from
 * the top left with y down, so the ink code flips y between them. The ink path builds on the
 * slide's own matrix: slideMatrix places a unit quad, slideInkProjection puts viewport pixels onto
 * it, and slideInkPointAt inverts the same matrix to turn a frame point back into a pixel. Nothing
 * here keeps state between calls.
 */
#include "shared/Compositor/CompositeGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shared/Model3D/Model3DMath.h"

namespace lanternfly::CompositeGeometry {

namespace {

// Four vertices of x, y, u, v in the order bottom-left, bottom-right, top-left, top-right. subQuad
// and clipRectShowing read u and v by index from this layout, so the order can't change alone.
Quad quad(float hx, float hy, float uLeft, float uRight, float vBottom, float vTop) {
  return {-hx, -hy, uLeft, vBottom, hx, -hy, uRight, vBottom, -hx, hy, uLeft, vTop, hx, hy, uRight, vTop};
}

double aspectOf(int width, int height) { return static_cast<double>(width) / std::max(height, 1); }

} // namespace

// Keeps the output's aspect by trimming one axis equally on both sides. A 1920x1080 camera on a
// 1080x1080 output gives r = 0.5625, so u runs from 0.21875 to 0.78125 and v stays 0 to 1.
UVRect cameraFillCrop(int cameraWidth, int cameraHeight, int outWidth, int outHeight) {
  const double r = aspectOf(outWidth, outHeight) / aspectOf(cameraWidth, cameraHeight);
  double uMin = 0, uMax = 1, vMin = 0, vMax = 1;
  if (r < 1) {
    uMin = 0.5 - 0.5 * r;
    uMax = 0.5 + 0.5 * r;
  } else if (r > 1) {
    vMin = 0.5 - 0.5 / r;
    vMax = 0.5 + 0.5 / r;
  }
  return {static_cast<float>(uMin), static_cast<float>(vMin), static_cast<float>(uMax), static_cast<float>(vMax)};
}

Quad cameraFillQuad(int cameraWidth, int cameraHeight, int outWidth, int outHeight, bool mirror) {
  const UVRect c = cameraFillCrop(cameraWidth, cameraHeight, outWidth, outHeight);
  return mirror ? quad(1, 1, c.u1, c.u0, c.v1, c.v0) : quad(1, 1, c.u0, c.u1, c.v1, c.v0);
}

// `box` is in fractions of the output. With a crop of u 0.21875 to 0.78125, a box over the left
// half (0 to 0.5) gives 0.21875 to 0.5, or mirrored 0.5 to 0.78125; the ends trade places so that
// u0 stays the smaller.
UVRect cameraRectUnder(const UVRect& box, const UVRect& crop, bool mirror) {
  auto u = [&](float x) { return crop.u0 + x * (crop.u1 - crop.u0); };
  auto v = [&](float y) { return crop.v0 + y * (crop.v1 - crop.v0); };
  UVRect r{u(box.u0), v(box.v0), u(box.u1), v(box.v1)};
  if (mirror) {
    r = {1 - r.u1, r.v0, 1 - r.u0, r.v1}; // the crop is centred, so mirroring it is 1 - u
  }
  return r;
}

Quad swapContentQuad(int slideWidth, int slideHeight, int outWidth, int outHeight, SwapFillMode fillMode,
                     bool originTopLeft) {
  const double slideA = aspectOf(slideWidth, slideHeight);
  const double outA = aspectOf(outWidth, outHeight);
  double hx = 1, hy = 1, uMin = 0, uMax = 1, vMin = 0, vMax = 1;
  // Filling keeps the quad full size and trims the texture; fitting keeps the whole texture and
  // shrinks the quad. A 4:3 slide on a 16:9 output gives v 0.125 to 0.875 when filling, hx = 0.75
  // when fitting.
  if (fillMode == SwapFillMode::fill) {
    if (slideA > outA) {
      double k = 0.5 * outA / slideA;
      uMin = 0.5 - k;
      uMax = 0.5 + k;
    } else if (slideA < outA) {
      double k = 0.5 * slideA / outA;
      vMin = 0.5 - k;
      vMax = 0.5 + k;
    }
  } else if (slideA > outA) {
    hy = outA / slideA;
  } else if (slideA < outA) {
    hx = slideA / outA;
  }
  double vBottom = originTopLeft ? vMax : vMin;
  double vTop = originTopLeft ? vMin : vMax;
  return quad(static_cast<float>(hx), static_cast<float>(hy), static_cast<float>(uMin), static_cast<float>(uMax),
              static_cast<float>(vBottom), static_cast<float>(vTop));
}

Quad fullFrameQuadFlippingU(bool mirror) { return mirror ? quad(1, 1, 1, 0, 1, 0) : quad(1, 1, 0, 1, 1, 0); }

Quad fullFrameQuadFlippingV(bool originTopLeft) {
  return originTopLeft ? quad(1, 1, 0, 1, 1, 0) : quad(1, 1, 0, 1, 0, 1);
}

Quad twoHandDotsQuad() { return quad(1, 1, 0, 1, 1, 0); }

Quad veilQuad() { return quad(1, 1, 0, 1, 0, 1); }

// Interpolates the texture coordinates from the corners of `q` but never reads its positions: `q`
// must span the full frame, -1 to 1 on both axes.
Quad subQuad(const Quad& q, ClipRect r) {
  // Vertex 0 is bottom-left (-1, -1), 1 bottom-right, 2 top-left.
  auto u = [&](float x) { return q[2] + (x + 1) / 2 * (q[6] - q[2]); };
  auto v = [&](float y) { return q[3] + (y + 1) / 2 * (q[11] - q[3]); };
  return {r.x0, r.y0, u(r.x0), v(r.y0), r.x1, r.y0, u(r.x1), v(r.y0),
          r.x0, r.y1, u(r.x0), v(r.y1), r.x1, r.y1, u(r.x1), v(r.y1)};
}

// The inverse of subQuad's mapping, under the same full-frame condition; the u and v spans of `q`
// must not be zero. A flipped axis swaps the ends, hence the min and max.
ClipRect clipRectShowing(const Quad& q, float u0, float v0, float u1, float v1) {
  auto x = [&](float u) { return -1 + 2 * (u - q[2]) / (q[6] - q[2]); };
  auto y = [&](float v) { return -1 + 2 * (v - q[3]) / (q[11] - q[3]); };
  return {std::min(x(u0), x(u1)), std::min(y(v0), y(v1)), std::max(x(u0), x(u1)), std::max(y(v0), y(v1))};
}

Quad paddedQuad(bool flipV, bool flipU, float pad) {
  const float s = 1 + pad;
  // Clip space is 2 wide and texture space 1, so half the pad in u and v keeps the picture's 0 to
  // 1 exactly on -1 to 1. A pad of 0.2 gives positions to 1.2 and coordinates from -0.1 to 1.1.
  const float h = pad / 2;
  float uLeft = -h, uRight = 1 + h, vBottom = 1 + h, vTop = -h;
  if (flipU) {
    std::swap(uLeft, uRight);
  }
  if (flipV) {
    std::swap(vBottom, vTop);
  }
  return quad(s, s, uLeft, uRight, vBottom, vTop);
}

Matrix slidePlacementMatrix(const PanePlacement& pane, bool mirror, float aspect, float outAspect) {
  // Mirroring negates the sideways position and the tilt about y, and leaves the slide's content
  // readable.
  const float m = mirror ? -1.0f : 1.0f;
  // The float constant 3.1415925 (not 3.1415927) is part of the placement's arithmetic.
  const float a = pane.tiltXDegrees * 3.1415925f / 180.0f;
  const float b = m * pane.tiltYDegrees * 3.1415925f / 180.0f;
  const float sx = pane.scale;
  // Undoes the frame's stretch so the slide keeps its aspect: scale 0.5 with a 4:3 slide on 16:9
  // gives sy = 0.667.
  const float sy = pane.scale * outAspect / std::max(0.01f, aspect);
  const float tx = 2 * m * pane.positionX;
  const float ty = 2 * pane.positionY;
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // The w row is 0.8 times the z row, plus 1 from the translation, which gives the perspective.
  // The pane's centre has w = 1, so it lands on (tx, ty) whatever the tilt.
  return {sx * cb,  sx * sa * sb,  sx * -ca * sb, sx * -0.8f * ca * sb, // column 0
          0,        sy * ca,       sy * sa,       sy * 0.8f * sa,       // column 1
          sb,       -sa * cb,      ca * cb,       0.8f * ca * cb,       // column 2
          tx,       ty,            0,             1};                   // column 3
}

PinchBarGeometry pinchBarGeometry(const PanePlacement& pane, bool mirror, int slideWidth, int slideHeight,
                                  float outAspect) {
  const float m = mirror ? -1.0f : 1.0f;
  const float slideA = static_cast<float>(slideWidth) / static_cast<float>(std::max(slideHeight, 1));
  const float paneHalfHeight = pane.scale * outAspect / std::max(0.01f, slideA);
  const float hw = 0.18f * pane.scale;
  const float hh = 0.0117f * pane.scale * outAspect;
  const float gap = 0.025f * pane.scale * outAspect;
  const float cx = 2 * m * pane.positionX;
  // Clip y points up, so the bar's top edge sits `gap` below the pane's bottom edge, taken without
  // tilt.
  const float cy = 2 * pane.positionY - paneHalfHeight - gap - hh;
  return {{hw, 0, 0, 0, 0, hh, 0, 0, 0, 0, 1, 0, cx, cy, 0, 1}, hw / std::max(0.0001f, hh) * outAspect};
}

Matrix strokeProjection(float viewportWidthPX, float viewportHeightPX, bool mirrorsWithCamera, bool mirror) {
  const float w = viewportWidthPX > 1 ? viewportWidthPX : 1;
  const float h = viewportHeightPX > 1 ? viewportHeightPX : 1;
  const float sign = (mirrorsWithCamera && mirror) ? -1.0f : 1.0f;
  // Pixel (0, 0) goes to the top left and (w, h) to the bottom right; a negative sign swaps left
  // and right.
  return {sign * 2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, 1, 0, -sign, 1, 0, 1};
}

namespace {

// Half-width and half-height (in units of the box's own half sizes) of a
// rectangle of aspect `aspect` fitted (or, with `cover`, filling) a box of
// aspect `boxAspect`, centred.
std::pair<double, double> fitted(double aspect, double boxAspect, bool cover) {
  const double r = std::max(aspect, 0.01) / std::max(boxAspect, 0.01);
  const bool wider = r > 1;
  if (cover) {
    return wider ? std::pair{r, 1.0} : std::pair{1.0, 1 / r};
  }
  return wider ? std::pair{1.0, 1 / r} : std::pair{r, 1.0};
}

// Authoring pixels of the viewport to the slide's unit quad, and back.
struct SlideInViewport {
  double centreX, centreY, halfWidth, halfHeight;
};
SlideInViewport slideInViewport(float viewportWidthPX, float viewportHeightPX, float slideAspect) {
  const double w = viewportWidthPX > 1 ? viewportWidthPX : 1;
  const double h = viewportHeightPX > 1 ? viewportHeightPX : 1;
  const auto [fx, fy] = fitted(slideAspect, w / h, false);
  return {w / 2, h / 2, w / 2 * fx, h / 2 * fy};
}

} // namespace

Matrix slideMatrix(const SlideOnFrame& slide) {
  if (!slide.swapped) {
    return slidePlacementMatrix(slide.pane, slide.mirror, slide.slideAspect, slide.outAspect);
  }
  // A swapped slide lies flat and centred, ignoring pane and mirror. When filling, a half size may
  // pass 1: 4:3 on 16:9 gives hy = 1.333, whose visible part is the same 0.125 to 0.875 that
  // swapContentQuad crops to.
  const auto [hx, hy] = fitted(slide.slideAspect, slide.outAspect, slide.fillMode == SwapFillMode::fill);
  return {static_cast<float>(hx), 0, 0, 0, 0, static_cast<float>(hy), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix slideInkProjection(float viewportWidthPX, float viewportHeightPX, const SlideOnFrame& slide) {
  const SlideInViewport v = slideInViewport(viewportWidthPX, viewportHeightPX, slide.slideAspect);
  const auto f = [](double d) { return static_cast<float>(d); };
  const Matrix toUnitQuad{f(1 / v.halfWidth), 0, 0, 0, 0, f(-1 / v.halfHeight), 0, 0, 0, 0, 1, 0,
                          f(-v.centreX / v.halfWidth), f(v.centreY / v.halfHeight), 0, 1};
  Matrix m = model3d::multiply(slideMatrix(slide), toUnitQuad);
  // Clears the depth row so that a tilted slide's ink isn't clipped by depth; w is kept, and with
  // it the perspective.
  m[2] = m[6] = m[10] = m[14] = 0;
  return m;
}

std::optional<SlideInkPoint> slideInkPointAt(double clipX, double clipY, float viewportWidthPX,
                                             float viewportHeightPX, const SlideOnFrame& slide) {
  // The slide's plane is a homography of its unit quad (x, y and w rows).
  const Matrix s = slideMatrix(slide);
  // The z column is left out because the unit quad lies at z = 0, which leaves a 3 x 3 matrix to
  // invert.
  const double a = s[0], b = s[4], c = s[12], d = s[1], e = s[5], f = s[13], g = s[3], h = s[7], i = s[15];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // Near zero the slide is seen edge-on and no single point answers; written as a negation, the
  // test also rejects NaN.
  if (!(std::abs(det) > 1e-12)) {
    return std::nullopt;
  }
  const double qx = ((e * i - f * h) * clipX + (c * h - b * i) * clipY + (b * f - c * e)) / det;
  const double qy = ((f * g - d * i) * clipX + (a * i - c * g) * clipY + (c * d - a * f)) / det;
  const double qw = ((d * h - e * g) * clipX + (b * g - a * h) * clipY + (a * e - b * d)) / det;
  // qw is the reciprocal of the point's w in the slide's matrix, so its sign tells front from
  // back.
  if (!(qw > 0)) {
    return std::nullopt; // behind the eye
  }
  const double unitX = qx / qw, unitY = qy / qw;
  const SlideInViewport v = slideInViewport(viewportWidthPX, viewportHeightPX, slide.slideAspect);
  // A point off the slide is still returned, with the third value false.
  SlideInkPoint point{v.centreX + unitX * v.halfWidth, v.centreY - unitY * v.halfHeight,
                      std::abs(unitX) <= 1 && std::abs(unitY) <= 1, 1};
  // How the frame stretches an authoring pixel there: the mean of the two
  // directions (the square root of the area's scale).
  const Matrix m = slideInkProjection(viewportWidthPX, viewportHeightPX, slide);
  // Leaves out the offset to the frame's corner, since only differences between points are used.
  auto frameAt = [&](double x, double y) {
    const double w = m[3] * x + m[7] * y + m[15];
    return std::pair{(m[0] * x + m[4] * y + m[12]) / w * viewportWidthPX / 2,
                     (m[1] * x + m[5] * y + m[13]) / w * viewportHeightPX / 2};
  };
  const auto [x0, y0] = frameAt(point.x, point.y);
  const auto [x1, y1] = frameAt(point.x + 1, point.y);
  const auto [x2, y2] = frameAt(point.x, point.y + 1);
  const double area = std::abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0));
  if (area > 1e-12 && std::isfinite(area)) {
    // A slide drawn at half size has area 0.25 and so a factor of 2; an unusable area leaves the
    // factor at 1.
    point.widthFactor = 1 / std::sqrt(area);
  }
  return point;
}

std::optional<Matrix> inkProjection(float viewportWidthPX, float viewportHeightPX, bool cameraLocked, bool onSlide,
                                    const InkPlacement& placement) {
  // The camera lock wins over `onSlide`: locked ink takes the viewport projection and mirrors with
  // the camera. Unlocked slide ink without a slide has no projection.
  if (onSlide && !cameraLocked) {
    if (!placement.slide) {
      return std::nullopt;
    }
    return slideInkProjection(viewportWidthPX, viewportHeightPX, *placement.slide);
  }
  return strokeProjection(viewportWidthPX, viewportHeightPX, true, placement.mirror);
}

} // namespace lanternfly::CompositeGeometry
