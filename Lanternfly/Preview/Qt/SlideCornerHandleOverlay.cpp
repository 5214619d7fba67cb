/*
 * Draws a bracket glyph with a blurred shadow at a slide corner, following two corner values
 * observed on the controller. When the corner to show changes, cornersChanged() hands the old one
 * to leaving_, restarts the clock and sets the frame timer going. Each tick requests a repaint of
 * the glyphs' rectangle, and paintEvent() cross-fades the two corners by fadeProgress(). Corner
 * points are fetched anew for each tick and paint, so the glyph keeps up with a moving slide;
 * their y counts upwards and is flipped for the widget.
 */
#include "Lanternfly/Preview/Qt/SlideCornerHandleOverlay.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Lanternfly/Preview/Model/SlideCornerGlyph.h"

namespace lanternfly::preview {

namespace {

constexpr int frameIntervalMs = 16; // at most 60 redraws a second

QPainterPath arcPath(const SlideCornerGlyph::Shape& shape, QPointF origin) {
  QPainterPath path;
  path.moveTo(origin + QPointF(shape.arc[0].x, shape.arc[0].y));
  for (size_t i = 1; i < shape.arc.size(); ++i) {
    path.lineTo(origin + QPointF(shape.arc[i].x, shape.arc[i].y));
  }
  return path;
}

QPen glyphPen(const QColor& colour) {
  QPen pen(colour, SlideCornerGlyph::lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  return pen;
}

// Three box passes of radius 1 on the alpha channel: close to a Gaussian of
// sigma 1.4, the softness of a shadow of radius 3 (in device pixels at the
// image's own scale).
void blurAlpha(QImage& image) {
  // Pixels are read as 32-bit QRgb, so the image must use such a format. Beyond the border the
  // border pixel itself is repeated, and each division rounds down: a lone alpha of 255 becomes 85
  // in three pixels of its row, then 28 in a 3 x 3 block after the first pass.
  const int w = image.width();
  const int h = image.height();
  std::vector<int> alpha(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      alpha[static_cast<size_t>(y * w + x)] = qAlpha(row[x]);
    }
  }
  std::vector<int> tmp(alpha.size());
  const auto at = [w](int x, int y) { return static_cast<size_t>(y * w + x); };
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int l = alpha[at(std::max(x - 1, 0), y)];
        const int r = alpha[at(std::min(x + 1, w - 1), y)];
        tmp[at(x, y)] = (l + alpha[at(x, y)] + r) / 3;
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int u = tmp[at(x, std::max(y - 1, 0))];
        const int d = tmp[at(x, std::min(y + 1, h - 1))];
        alpha[at(x, y)] = (u + tmp[at(x, y)] + d) / 3;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      row[x] = qRgba(0, 0, 0, alpha[at(x, y)]); // premultiplied black
    }
  }
}

constexpr int shadowPad = 6; // room for the blur around the glyph's frame

} // namespace

SlideCornerHandleOverlay::SlideCornerHandleOverlay(PreviewController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  frameTimer_.setInterval(frameIntervalMs);
  QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { tick(); });
  // The controller tells on the main thread, where it is driven.
  hoveredSubscription_ = controller_.hoveredCorner.observe([this](const auto&) { cornersChanged(); });
  activeSubscription_ = controller_.activeResizeCorner.observe([this](const auto&) { cornersChanged(); });
}

SlideCornerHandleOverlay::~SlideCornerHandleOverlay() {
  // Both callbacks capture this, and the members they use are destroyed before the subscriptions
  // are, so the callbacks are cut off first.
  hoveredSubscription_.cancel();
  activeSubscription_.cancel();
}

void SlideCornerHandleOverlay::cornersChanged() {
  std::optional<SlideCorner> corner = controller_.activeResizeCorner.get();
  if (!corner) {
    corner = controller_.hoveredCorner.get();
  }
  // A hovered corner that starts being dragged is still the same corner, so its fade is not
  // restarted.
  if (corner == shown_) {
    return;
  }
  leaving_ = shown_;
  shown_ = corner;
  sinceChange_.restart();
  if (!frameTimer_.isActive()) {
    frameTimer_.start();
  }
  repaintGlyphs();
}

double SlideCornerHandleOverlay::fadeProgress() const {
  if (!sinceChange_.isValid()) {
    return 1;
  }
  // Halfway through the change t is 0.5 and the result 1 - 0.125 = 0.875.
  const double t = std::clamp(sinceChange_.elapsed() / 1000.0 / SlideCornerGlyph::changeSeconds, 0.0, 1.0);
  return 1 - std::pow(1 - t, 3); // ease-out
}

void SlideCornerHandleOverlay::tick() {
  // While a corner shows, the timer runs on after the fade, because the slide may still move. Once
  // none shows and the fade is over, leaving_ is cleared before repaintGlyphs(), which then finds
  // an empty area and erases the last glyph through its old rectangle.
  if (!shown_ && fadeProgress() >= 1) {
    leaving_.reset();
    frameTimer_.stop();
  }
  repaintGlyphs();
}

QRect SlideCornerHandleOverlay::glyphArea() const {
  const auto points = controller_.currentCornerPoints({static_cast<double>(width()), static_cast<double>(height())});
  if (!points) {
    return {};
  }
  const PreviewPoint& tl = (*points)[0].point;
  const PreviewPoint& tr = (*points)[1].point;
  const double radius = SlideCornerGlyph::bracketRadius(std::hypot(tr.x - tl.x, tr.y - tl.y));
  // The reach on each side takes in the shadow's padding and its downward shift, and
  // toAlignedRect() rounds outwards. Anything drawn beyond this rectangle could leave traces when
  // the glyph moves or goes.
  const double half = 0.9 * radius + 2.75 + shadowPad + SlideCornerGlyph::shadowOffsetY + 1;
  QRect area;
  for (const auto& corner : {shown_, leaving_}) {
    if (corner) {
      const PreviewPoint p = (*points)[static_cast<size_t>(*corner)].point;
      const QPointF centre(p.x, height() - p.y);
      area |= QRectF(centre - QPointF(half, half), centre + QPointF(half, half)).toAlignedRect();
    }
  }
  return area;
}

void SlideCornerHandleOverlay::repaintGlyphs() {
  const QRect now = glyphArea();
  const QRect dirty = lastGlyphArea_ | now;
  lastGlyphArea_ = now;
  if (!dirty.isEmpty()) {
    update(dirty);
  }
}

void SlideCornerHandleOverlay::paintEvent(QPaintEvent*) {
  if (!shown_ && !leaving_) {
    return;
  }
  const auto points = controller_.currentCornerPoints({static_cast<double>(width()), static_cast<double>(height())});
  if (!points) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Read once, so both opacities belong to the same moment: at 0.875 the leaving glyph gets 0.125.
  const double e = fadeProgress();
  if (leaving_ && e < 1) {
    paintGlyph(painter, *leaving_, *points, 1 - e);
  }
  if (shown_) {
    paintGlyph(painter, *shown_, *points, e);
  }
}

void SlideCornerHandleOverlay::paintGlyph(QPainter& painter, SlideCorner corner, const SlideCornerPoints& points,
                                          double opacity) {
  const PreviewPoint& tl = points[0].point;
  const PreviewPoint& tr = points[1].point;
  const double slideWidth = std::hypot(tr.x - tl.x, tr.y - tl.y);
  const PreviewPoint p = points[static_cast<size_t>(corner)].point;
  const SlideCornerGlyph::Shape shape = SlideCornerGlyph::shape(corner, slideWidth);
  // The glyph's frame is centred on the corner, in the widget's top-down points.
  const QPointF origin(p.x - shape.frameSide / 2, (height() - p.y) - shape.frameSide / 2);
  painter.save();
  painter.setOpacity(opacity * SlideCornerGlyph::shadowOpacity);
  // The image holds the glyph shadowPad in from its top left corner, so stepping back by that much
  // puts the shadow under the stroke, shifted only by its offset. It is drawn first to lie
  // beneath.
  painter.drawImage(origin + QPointF(-shadowPad, -shadowPad + SlideCornerGlyph::shadowOffsetY),
                    shadowImage(corner, shape.radius));
  painter.setOpacity(opacity);
  painter.setPen(glyphPen(QColor::fromRgbF(1, 1, 1, SlideCornerGlyph::strokeOpacity)));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(arcPath(shape, origin));
  painter.restore();
}

// The returned reference points into the hash, where a later insert may move entries, so the
// caller must finish with it before asking for another shadow.
const QImage& SlideCornerHandleOverlay::shadowImage(SlideCorner corner, double radius) {
  const qreal dpr = devicePixelRatioF();
  // Ratio and radius are stored in hundredths, 24 bits apart: 1.5 and 12.34 become 150 and 1234.
  // Radii that round to the same hundredth share one image, while another screen scale gets its
  // own.
  const quint64 key = (static_cast<quint64>(corner) << 48) | (static_cast<quint64>(std::lround(dpr * 100)) << 24) |
                      static_cast<quint64>(std::lround(radius * 100));
  auto found = shadows_.constFind(key);
  if (found != shadows_.constEnd()) {
    return *found;
  }
  // The shape depends on the radius only; any width giving that radius will do.
  const SlideCornerGlyph::Shape shape = SlideCornerGlyph::shape(corner, radius / 0.025);
  const double side = shape.frameSide + 2 * shadowPad;
  QImage image(QSize(static_cast<int>(std::ceil(side * dpr)), static_cast<int>(std::ceil(side * dpr))),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    // The block ends the painter before blurAlpha() reads and rewrites the pixels.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(glyphPen(Qt::black));
    p.drawPath(arcPath(shape, QPointF(shadowPad, shadowPad)));
  }
  blurAlpha(image);
  return *shadows_.insert(key, image);
}

} // namespace lanternfly::preview
