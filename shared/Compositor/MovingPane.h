#pragma once
// The slide's pane laid over a frame made on the CPU while it moves (a tilt,
// a pinch, a fill: its place, size or tilt changing every frame, so it can
// never come from the resting pane's cache). A software renderer shading the
// pane's whole box costs more than the rest of such a frame, and most of the
// box is the pane's inside: the slide and its glint, a projective warp of the
// slide. That part is shaded here on the CPU, straight from the slide's
// pixels, in the arithmetic of the GPU's linear sampler and inside shader;
// GL draws only the bands around it (rim, rounded corners, edge blend,
// shadow) over the frame's pixels there, uploaded and read back.
//
// Thread contract: the GL context's thread only (the frame pump's queue).
// Buffers are kept between calls.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"
#include "platform/gl/RenderTarget.h"
#include "shared/Compositor/LayerPainter.h"

namespace lanternfly {

class MovingPane final {
public:
  // Whether the inside can be shaded here as the GPU shades it: a slide
  // whose every pixel is opaque, drawn at full opacity, so that the inside
  // replaces the frame's pixels under it, whatever GL drew there (a
  // translucent pane's inside, with its dithered alpha, is left to GL).
  static bool handles(const platform::Image& slide, const LayerTexture& texture, float opacity);

  // Lays the pane over `out` (the compositor's size, rows of whole pixels,
  // row 0 on top as the target's row 0) in `area` (paneDrawArea): the
  // greater part of its inside (`geometry`, of the slide's texture) shaded
  // from `slide`'s pixels with `tuning`'s glint; the rest drawn by
  // `drawPaneAround` (the pane without the hole it is given, into the bound
  // `target`) over the same pixels of `out` uploaded into the target, and
  // read back. False when GL reports an error; `out` may then hold part of
  // the pane.
  bool draw(const platform::Image& slide, const LayerPainter::PaneInside& geometry, const VisionOSTuning& tuning,
            const platform::PixelRect& area, platform::RenderTarget& target,
            const std::function<void(const CompositeGeometry::UVRect& hole)>& drawPaneAround,
            platform::PixelBuffer& out);

private:
  // Columns [x0, x1) of one row of the area that are shaded on the CPU.
  struct Span {
    int x0 = 0, x1 = 0;
  };
  // GL's part: `draw` over the pixels of `area` outside the spans of rows
  // firstRow ... lastRow (of the area; none when lastRow < 0).
  bool drawBands(const platform::PixelRect& area, int firstRow, int lastRow, platform::RenderTarget& target,
                 const std::function<void()>& draw, platform::PixelBuffer& out);

  std::vector<Span> spans_;               // one per row of the area
  std::vector<platform::PixelRect> bands_; // what GL draws, in output pixels
};

} // namespace lanternfly
