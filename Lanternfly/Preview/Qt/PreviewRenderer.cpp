#include "Lanternfly/Preview/Qt/PreviewRenderer.h"

#include <cstring>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Lanternfly/Preview/Model/PreviewFit.h"
#include "shared/Compositor/BilinearScaler.h"

namespace lanternfly::preview {

// libyuv's ARGB scaler weighs its two columns out of 127 rather than 128 at
// any ratio but an exact half, so a white frame came out 253 and its alpha
// 253 (the preview darker and see-through by a percent). Enlargements go
// through the compositor's scaler, whose weights sum exactly; reductions by
// an exact half keep libyuv's exact box; other reductions take Qt's smooth
// scaling, once per frame.
void PreviewRenderer::scaleFrame(const platform::PixelBuffer& frame, int width, int height) const {
  if (scaled_.width() != width || scaled_.height() != height) {
    scaled_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  }
  const BilinearScaler::Geometry g{frame.width(), frame.height(), {0.f, 0.f, 1.f, 1.f}, false, width, height};
  if (BilinearScaler::handles(g) && height >= frame.height() &&
      enlarger_.scale(g, frame.data(), frame.stride(), scaled_.bits(), static_cast<size_t>(scaled_.bytesPerLine()))) {
    return;
  }
  if (width * 2 == frame.width() && height * 2 == frame.height()) {
    libyuv::ARGBScale(frame.data(), static_cast<int>(frame.stride()), frame.width(), frame.height(), scaled_.bits(),
                      static_cast<int>(scaled_.bytesPerLine()), width, height, libyuv::kFilterBox);
    return;
  }
  const QImage whole(frame.data(), frame.width(), frame.height(), static_cast<qsizetype>(frame.stride()),
                     QImage::Format_ARGB32_Premultiplied);
  scaled_ = whole.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool PreviewRenderer::enlargeIntoDevice(QPainter& painter, const platform::PixelBuffer& frame, QPointF at, int width,
                                        int height) const {
  const BilinearScaler::Geometry g{frame.width(), frame.height(), {0.f, 0.f, 1.f, 1.f}, false, width, height};
  if (!BilinearScaler::handles(g) || height < frame.height() || painter.hasClipping() || painter.opacity() < 1) {
    return false;
  }
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
      engine->paintDevice()->devType() != QInternal::Image) {
    return false;
  }
  // A window's widgets paint into its buffer through the engine, whose
  // device is that buffer; the painter maps the widget's logical pixels to
  // it. The buffer must not share its pixels: writing would copy them away
  // from where the engine draws.
  auto* image = static_cast<QImage*>(engine->paintDevice());
  if (!image->isDetached() || (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32 &&
                               image->format() != QImage::Format_ARGB32_Premultiplied)) {
    return false;
  }
  const QTransform& t = painter.deviceTransform();
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  if (t.type() > QTransform::TxScale || std::abs(t.m11() - ratio) > 1e-9 || std::abs(t.m22() - ratio) > 1e-9) {
    return false;
  }
  const QPointF corner = t.map(at);
  const int x = static_cast<int>(std::lround(corner.x()));
  const int y = static_cast<int>(std::lround(corner.y()));
  if (std::abs(corner.x() - x) > 1e-3 || std::abs(corner.y() - y) > 1e-3) {
    return false;
  }
  const QRect target(x, y, width, height);
  // The paint's region (the system clip, in device pixels; none when the
  // whole device is painted) must hold every pixel written.
  const QRegion region = engine->systemClip();
  if (!image->rect().contains(target) || (!region.isEmpty() && !(QRegion(target) - region).isEmpty())) {
    return false;
  }
  const auto stride = static_cast<size_t>(image->bytesPerLine());
  uint8_t* out = image->scanLine(y) + 4 * static_cast<size_t>(x);
  return enlarger_.scale(g, frame.data(), frame.stride(), out, stride);
}

namespace {

bool samePublication(const std::weak_ptr<platform::PixelBuffer>& seen, const platform::PixelBufferRef& frame) {
  return !seen.owner_before(frame) && !frame.owner_before(seen);
}

} // namespace

bool PreviewRenderer::isOpaque(const platform::PixelBufferRef& frame) const {
  if (!samePublication(checkedFrom_, frame)) {
    checkedFrom_ = frame;
    checkedOpaque_ = true;
    const platform::PixelBuffer& f = *frame;
    // Two pixels at a time, ANDed together (the alpha bytes one by one
    // cost 7% of this thread's time): this runs on the GUI thread for every
    // new preview frame.
    constexpr uint64_t alphas = 0xff000000ff000000u;
    const int pairs = f.width() / 2;
    for (int y = 0; y < f.height() && checkedOpaque_; ++y) {
      const uint8_t* row = f.row(y);
      uint64_t both = ~uint64_t{0};
      for (int i = 0; i < pairs; ++i) {
        uint64_t two;
        std::memcpy(&two, row + 8 * static_cast<size_t>(i), sizeof two);
        both &= two;
      }
      const bool lastOpaque = f.width() % 2 == 0 || row[4 * static_cast<size_t>(f.width() - 1) + 3] == 0xff;
      checkedOpaque_ = (both & alphas) == alphas && lastOpaque;
    }
  }
  return checkedOpaque_;
}

bool PreviewRenderer::draw(QPainter& painter, const QRect& area) const {
  lastCoveredArea_ = false;
  const platform::PixelBufferRef frame = preview_.latest();
  if (!frame || frame->width() <= 0 || frame->height() <= 0 || area.isEmpty()) {
    return false;
  }
  const PreviewFit fit = PreviewFit::of(area.width(), area.height(), frame->width(), frame->height());
  const FitRect r = fitRect(area.width(), area.height(), fit);
  // The size in the device's pixels, so that Qt lays the picture down
  // without scaling it again.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const int width = std::max(1, static_cast<int>(std::lround(r.width * ratio)));
  const int height = std::max(1, static_cast<int>(std::lround(r.height * ratio)));
  // Centred on whole device pixels, which is where Qt lays an unscaled
  // picture down anyway. A fit that misses the area by less than a pixel
  // (a 16:9 frame in 1178 x 663 is 662.6 high) then starts at its corner and
  // covers it, and the widgets behind are not painted again under every
  // frame for a band no pixel shows.
  const int areaWidth = static_cast<int>(std::lround(area.width() * ratio));
  const int areaHeight = static_cast<int>(std::lround(area.height() * ratio));
  const int dx = std::max(0, areaWidth - width) / 2;
  const int dy = std::max(0, areaHeight - height) / 2;
  const QPointF at(area.x() + dx / ratio, area.y() + dy / ratio);
  const bool opaque = isOpaque(frame);
  if (opaque && (width != frame->width() || height != frame->height()) &&
      enlargeIntoDevice(painter, *frame, at, width, height)) {
    lastCoveredArea_ = dx == 0 && dy == 0 && width >= areaWidth && height >= areaHeight;
    return true;
  }
  const uchar* bits = nullptr;
  qsizetype bytesPerLine = 0;
  if (width == frame->width() && height == frame->height()) {
    // Borrowed; `frame` keeps the bytes alive until the paint is done.
    bits = std::as_const(*frame).data();
    bytesPerLine = static_cast<qsizetype>(frame->stride());
  } else {
    if (!samePublication(scaledFrom_, frame) || scaled_.width() != width || scaled_.height() != height) {
      scaleFrame(*frame, width, height);
      scaledFrom_ = frame;
    }
    bits = scaled_.constBits();
    bytesPerLine = scaled_.bytesPerLine();
  }
  // BGRA bytes are Qt's 32-bit ARGB words on a little-endian machine; the
  // composite is premultiplied. An opaque picture says so: Qt then copies it
  // into the window's buffer instead of blending it over the widgets behind
  // (a blend that Qt also spreads over its thread pool, a wake-up per band
  // of rows). Scaling keeps an opaque picture opaque.
  QImage image(bits, width, height, bytesPerLine,
               opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  // Drawn at its own size: no smooth-scaling hint, which would keep Qt off
  // its direct copy even at one to one.
  painter.drawImage(at, image);
  lastCoveredArea_ = opaque && dx == 0 && dy == 0 && width >= areaWidth && height >= areaHeight;
  return true;
}

} // namespace lanternfly::preview
