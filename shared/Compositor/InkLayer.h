#pragma once
// The ink, kept as a premultiplied layer of the output's size while it does
// not change, so that a frame pays one blend of the ink's area instead of a
// draw per stroke (500 strokes drawn one by one cost 150 ms a frame on a
// software renderer).
//
// The newest stroke of a list that keeps changing is the one being drawn: it
// is drawn into the frame on its own ("live") while every stroke before it
// stays in the layer, so a stroke in progress costs its own draw and not the
// whole layer again. Once the list holds still for a frame, the live stroke
// joins the layer. Any other change (an undo, a clear, another width,
// mirror, or a move of the slide that ink lies on) draws the layer anew.
//
// The ink's opacity is applied as the layer is laid over, so the clear's
// fade, which lowers it every frame, draws nothing again (translucent strokes
// that overlap fade as one picture). Its width is baked in: a layer that
// holds more than `redrawVertexBudget` vertices keeps the width it was drawn
// at when only the width changes. Drawing thousands of strokes again takes a
// software renderer several frames' time, and the width only changes during
// the clear's fade, which ends with the strokes gone.
//
// Thread contract: the GL context's thread only (the frame pump's queue).

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/PixelBuffer.h"
#include "platform/gl/ImageTextureCache.h"
#include "platform/gl/RenderTarget.h"
#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Compositor/CompositorPipelines.h"
#include "shared/Compositor/StrokeBatch.h"

namespace lanternfly {

class LayerPainter;

class InkLayer final {
public:
  using Batches = std::shared_ptr<const std::vector<StrokeBatch>>;
  struct Style {
    float opacity = 1;
    float widthScale = 1;
    CompositeGeometry::InkPlacement placement;
    bool operator==(const Style&) const = default;
  };

  // About what a software renderer draws again within a frame's time.
  static constexpr size_t redrawVertexBudget = 20000;

  InkLayer(int width, int height) : width_(width), height_(height) {}
  InkLayer(const InkLayer&) = delete;
  InkLayer& operator=(const InkLayer&) = delete;

  // Brings the layer up to date with `batches` drawn in `style`, drawing
  // into the layer's own target with `painter` (the framebuffer binding is
  // left undefined). Returns the strokes to draw live over the layer this
  // frame (empty or the newest one). False when the target cannot be made:
  // the caller then draws every stroke itself.
  bool update(const Batches& batches, const Style& style, LayerPainter& painter,
              std::span<const StrokeBatch>& live);

  // Frees the layer's target and its pixels read back (some 16 MB at 1080p
  // once ink was drawn), for when no stroke is left: update() makes them
  // again for the next stroke.
  void release();
  // The bytes the layer holds for its target and read-back pixels.
  size_t heldBytes() const;

  // Whether the layer holds any ink, and where (output pixels, row 0 on top).
  bool isEmpty() const { return area_.isEmpty(); }
  const platform::PixelRect& area() const { return area_; }

  // Lays the layer over the bound output target (the frame drawn on the GPU).
  void drawOver(CompositorPipelines& pipelines) const;
  // Blends the layer over `out` on the CPU (a frame made on the CPU); reads
  // the layer's area back first when it changed. False when that fails.
  bool blendOver(platform::PixelBuffer& out);

  // The output pixels `batch` may touch when drawn in `style`, grown by two
  // pixels and clipped to the output (empty when off the frame).
  static platform::PixelRect boundsOf(const StrokeBatch& batch, const Style& style, int width, int height);

private:
  // What the layer's pixels are drawn in: everything of the style but the
  // opacity.
  struct Drawn {
    float widthScale = 1;
    CompositeGeometry::InkPlacement placement;
    bool operator==(const Drawn&) const = default;
  };

  // Empties the layer, which is drawn in `drawn` from now on.
  void reset(const Drawn& drawn);
  void draw(std::span<const StrokeBatch> batches, LayerPainter& painter);
  bool sameStroke(const StrokeBatch& a, const StrokeBatch& b) const;

  const int width_;
  const int height_;
  platform::RenderTarget target_; // made on first use
  std::optional<Drawn> drawn_;
  float opacity_ = 1;
  // The list the layer was last brought up to date with, and how many of its
  // strokes the layer holds (the rest, at most one, was drawn live).
  Batches source_;
  size_t layered_ = 0;
  size_t layeredVertices_ = 0;
  platform::PixelRect area_;
  // The area's pixels for the CPU, read back when stale, and the runs of
  // each row that hold ink (area coordinates): the CPU blends those alone,
  // so a frame pays for the ink's covered pixels, not its bounding box.
  struct Run {
    int y, x, width;
  };
  void findRuns();
  std::unique_ptr<platform::PixelBuffer> pixels_;
  std::vector<Run> runs_;
  bool pixelsStale_ = true;
};

} // namespace lanternfly
