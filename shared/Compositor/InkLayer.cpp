/*
 * Keeps finished ink strokes rasterised in one frame-sized transparent target, so a frame lays
 * down one picture instead of drawing each stroke again. update() comes first: it compares the new
 * stroke list with the one it last saw, draws settled strokes into the target and hands back those
 * still to be drawn live. Then drawOver() blends the target with GL, or blendOver() reads it back
 * and blends it on the CPU. They share area_, the box that holds all layered ink, which limits
 * clearing, drawing and readback. pixelsStale_ marks when the CPU copy no longer matches the
 * target.
 */
#include "shared/Compositor/InkLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Compositor/LayerPainter.h"
#include "shared/Compositor/PremultipliedBlend.h"

namespace lanternfly {

namespace {

// An empty box is skipped, or its 0,0 origin would stretch the result to the corner. {10,10,5,5}
// with {20,12,10,4} gives {10,10,20,6}.
platform::PixelRect unite(const platform::PixelRect& a, const platform::PixelRect& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

platform::PixelRect InkLayer::boundsOf(const StrokeBatch& batch, const Style& style, int width, int height) {
  if (!batch.isDrawable()) {
    return {};
  }
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  const size_t count = static_cast<size_t>(batch.triangleStripVertexCount);
  for (size_t i = 0; i < count; ++i) {
    const float x = batch.vertexBuffer[i * StrokeBatch::floatsPerVertex];
    const float y = batch.vertexBuffer[i * StrokeBatch::floatsPerVertex + 1];
    // std::min and std::max keep their first argument when the second is NaN, so a NaN coordinate
    // leaves the box as it was.
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  if (!(minX <= maxX && minY <= maxY)) {
    return {}; // no finite vertex
  }
  // The corners through the stroke's projection, as its vertex stage maps
  // them (clip y negated, framebuffer row 0 on top).
  const std::optional<CompositeGeometry::Matrix> projection = CompositeGeometry::inkProjection(
      batch.viewportWidthPX, batch.viewportHeightPX, batch.cameraLocked, batch.onSlide, style.placement);
  if (!projection) {
    return {};
  }
  const CompositeGeometry::Matrix& m = *projection;
  // Four corners are enough: while w is positive at each of them, the projection keeps every point
  // of the box inside the quad they map to.
  float left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
  for (float x : {minX, maxX}) {
    for (float y : {minY, maxY}) {
      const float w = m[3] * x + m[7] * y + m[15];
      if (!(w > 0)) {
        return {0, 0, width, height}; // behind the eye: take the whole frame
      }
      const float cx = (m[0] * x + m[4] * y + m[12]) / w;
      const float cy = -(m[1] * x + m[5] * y + m[13]) / w;
      const float column = (cx + 1) / 2 * static_cast<float>(width);
      const float row = (cy + 1) / 2 * static_cast<float>(height);
      left = std::min(left, column), right = std::max(right, column);
      top = std::min(top, row), bottom = std::max(bottom, row);
    }
  }
  // Two spare pixels each side leave room for edge rounding: left 10.3 gives 8, right 20.1 gives
  // 23. A box wholly off the frame clamps to zero width or height and comes out empty.
  const int x0 = std::clamp(static_cast<int>(std::floor(left)) - 2, 0, width);
  const int x1 = std::clamp(static_cast<int>(std::ceil(right)) + 2, 0, width);
  const int y0 = std::clamp(static_cast<int>(std::floor(top)) - 2, 0, height);
  const int y1 = std::clamp(static_cast<int>(std::ceil(bottom)) + 2, 0, height);
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Compares vertices byte by byte, after the sizes are known to match so that memcmp stays inside
// both buffers. A false mismatch, such as 0 against -0, costs only a redraw.
bool InkLayer::sameStroke(const StrokeBatch& a, const StrokeBatch& b) const {
  return a.triangleStripVertexCount == b.triangleStripVertexCount && a.color == b.color &&
         a.viewportWidthPX == b.viewportWidthPX && a.viewportHeightPX == b.viewportHeightPX &&
         a.cameraLocked == b.cameraLocked && a.onSlide == b.onSlide && a.vertexBuffer.size() == b.vertexBuffer.size() &&
         std::memcmp(a.vertexBuffer.data(), b.vertexBuffer.data(), a.vertexBuffer.size() * sizeof(float)) == 0;
}

// Clears only area_, since the target is still transparent outside it, and must do so before area_
// is emptied. The target's storage is kept for the next strokes.
void InkLayer::reset(const Drawn& drawn) {
  drawn_ = drawn;
  layered_ = 0;
  layeredVertices_ = 0;
  source_ = nullptr;
  if (!area_.isEmpty()) {
    target_.bindForDrawing();
    glEnable(GL_SCISSOR_TEST);
    glScissor(area_.x, area_.y, area_.width, area_.height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  area_ = {};
  pixelsStale_ = true;
}

// With drawn_ empty, the next update() makes a new target and starts the layer from nothing.
void InkLayer::release() {
  target_ = {};
  pixels_.reset();
  runs_ = {};
  drawn_.reset();
  source_ = nullptr;
  layered_ = 0;
  layeredVertices_ = 0;
  area_ = {};
  pixelsStale_ = true;
}

size_t InkLayer::heldBytes() const {
  // Four bytes a pixel: 8,294,400 for a 1920x1080 target. The CPU copy adds only the ink's box.
  const size_t target = target_ ? 4 * static_cast<size_t>(width_) * static_cast<size_t>(height_) : 0;
  return target + (pixels_ ? pixels_->stride() * static_cast<size_t>(pixels_->height()) : 0);
}

void InkLayer::draw(std::span<const StrokeBatch> batches, LayerPainter& painter) {
  // Strokes go in at full opacity and the layer is faded as it is laid over, so a fade needs no
  // redraw. The width is the layer's own, which may lag behind the requested one.
  const Style style{1, drawn_->widthScale, drawn_->placement};
  platform::PixelRect added;
  for (const StrokeBatch& batch : batches) {
    added = unite(added, boundsOf(batch, style, width_, height_));
    layeredVertices_ += static_cast<size_t>(std::max(batch.triangleStripVertexCount, 0));
  }
  if (added.isEmpty()) {
    return;
  }
  target_.bindForDrawing();
  painter.strokes(batches, style.opacity, style.widthScale, style.placement);
  area_ = unite(area_, added);
  pixelsStale_ = true;
}

bool InkLayer::update(const Batches& batches, const Style& style, LayerPainter& painter,
                      std::span<const StrokeBatch>& live) {
  live = {};
  if (!target_) {
    target_ = platform::RenderTarget::create(width_, height_);
    if (!target_) {
      return false;
    }
    target_.bindForDrawing();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const std::vector<StrokeBatch> none;
  const std::vector<StrokeBatch>& list = batches ? *batches : none;
  opacity_ = style.opacity;
  const Drawn wanted{style.widthScale, style.placement};
  if (drawn_ != wanted) {
    const bool widthAlone = drawn_ && drawn_->placement == wanted.placement;
    // A new placement always redraws. A new width alone does so only within the vertex budget;
    // beyond it the layer keeps its old width until something else resets it.
    if (!widthAlone || layeredVertices_ <= redrawVertexBudget) {
      reset(wanted);
    }
  }
  if (batches == source_) {
    // The list held still since the last frame: the stroke drawn live is done.
    if (layered_ < list.size()) {
      draw(std::span(list).subspan(layered_), painter);
      layered_ = list.size();
    }
    return true;
  }
  // A list that starts with every stroke the layer holds only adds strokes;
  // anything else (an undo, a clear, a stroke that changed) draws it anew.
  bool extends = source_ && layered_ <= list.size();
  for (size_t i = 0; extends && i < layered_; ++i) {
    extends = sameStroke(list[i], (*source_)[i]);
  }
  if (!extends) {
    reset(wanted);
  }
  // Set only after the comparison above, which still needs the previous list, and after reset(),
  // which clears it.
  source_ = batches;
  if (list.empty()) {
    return true;
  }
  // Every stroke but the newest joins the layer; the newest may still grow.
  if (layered_ + 1 < list.size()) {
    // With four strokes in a first list, three are layered and the fourth is live. If the same
    // list comes again, the fourth joins too; if a new list has it longer, only the three layered
    // ones are compared and it stays live.
    draw(std::span(list).subspan(layered_, list.size() - 1 - layered_), painter);
    layered_ = list.size() - 1;
  }
  // This span points into the caller's list, so it is valid only as long as that list is.
  live = std::span(list).subspan(layered_);
  return true;
}

void InkLayer::drawOver(CompositorPipelines& pipelines) const {
  if (area_.isEmpty() || !(opacity_ > 0)) {
    return;
  }
  const float w = static_cast<float>(width_), h = static_cast<float>(height_);
  // An area at x 480, 960 wide in a 1920 frame, gives u from 0.25 to 0.75 and clip x from -0.5 to
  // 0.5.
  const float u0 = static_cast<float>(area_.x) / w, u1 = static_cast<float>(area_.x + area_.width) / w;
  const float v0 = static_cast<float>(area_.y) / h, v1 = static_cast<float>(area_.y + area_.height) / h;
  // Clip x and y of the area's edges (y up, row 0 on top), texel for pixel.
  const float x0 = 2 * u0 - 1, x1 = 2 * u1 - 1;
  const float top = 1 - 2 * v0, bottom = 1 - 2 * v1;
  auto& p = pipelines.annotation;
  p.use();
  p.bindTexture("tex", target_.texture().name());
  p.set("alpha", std::min(opacity_, 1.0f));
  p.set("sourcePremultiplied", true);
  pipelines.drawQuad(p, {x0, bottom, u0, v1, x1, bottom, u1, v1, x0, top, u0, v0, x1, top, u1, v0});
}

bool InkLayer::blendOver(platform::PixelBuffer& out) {
  if (area_.isEmpty() || !(opacity_ > 0)) {
    return true;
  }
  if (pixelsStale_) {
    if (!pixels_ || pixels_->width() != area_.width || pixels_->height() != area_.height) {
      pixels_ = std::make_unique<platform::PixelBuffer>(area_.width, area_.height);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_.framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, so the stride is divided by 4; this keeps any row
    // padding intact.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pixels_->stride() / 4));
    glReadPixels(area_.x, area_.y, area_.width, area_.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels_->data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
      // pixelsStale_ stays true here, so the next call reads the target again.
      return false;
    }
    findRuns();
    pixelsStale_ = false;
  }
  const bool faded = opacity_ < 1;
  for (const Run& run : runs_) {
    const uint8_t* src = pixels_->row(run.y) + 4 * static_cast<size_t>(run.x);
    // Runs are relative to the area: with the area at (100, 50), a run at row 3, column 8 lands on
    // output row 53, column 108.
    uint8_t* dst = out.row(area_.y + run.y) + 4 * static_cast<size_t>(area_.x + run.x);
    if (faded) {
      blendPremultipliedRowFaded(src, dst, run.width, opacity_);
    } else {
      blendPremultipliedRow(src, dst, run.width);
    }
  }
  return true;
}

void InkLayer::findRuns() {
  // Gaps shorter than this are blended through: a call per short gap costs
  // more than blending its transparent pixels.
  constexpr int shortGap = 16;
  runs_.clear();
  for (int y = 0; y < pixels_->height(); ++y) {
    const uint8_t* row = pixels_->row(y);
    const int width = pixels_->width();
    // A pixel adds nothing only when all four of its bytes are 0.
    auto covered = [row](int at) {
      uint32_t pixel;
      std::memcpy(&pixel, row + 4 * static_cast<size_t>(at), 4);
      return pixel != 0;
    };
    int x = 0;
    while (x < width) {
      while (x < width && !covered(x)) {
        ++x;
      }
      if (x == width) {
        break;
      }
      const int start = x;
      int end = x; // one past the last covered pixel seen
      // Looks past the last covered pixel until 16 clear ones follow. With pixels 0 to 3 covered,
      // ink at 19 joins the run, while ink at 20 starts another.
      while (x < width && x - end < shortGap) {
        if (covered(x)) {
          end = x + 1;
        }
        ++x;
      }
      // The run stops at the last covered pixel, so the clear pixels scanned after it are not
      // blended.
      runs_.push_back({y, start, end - start});
      x = end;
    }
  }
}

} // namespace lanternfly
