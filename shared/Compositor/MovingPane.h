#pragma once
// The slide's pane laid over a frame made on the CPU while it moves (a tilt,
// a pinch, a fill: its place, size or tilt changing every frame, so it can
// never come from the resting pane's cache). A software renderer shading the
// pane's box costs more than the rest of such a frame, with the upload and
// readback of that box on top. Here the whole pane is shaded on the CPU in
// one pass over its box: the slide warped by the tilt's projective map and
// sampled as the GPU's linear sampler samples it, the glint, the rim, the
// antialiased rounded edge and the dithered shadow, in the pane shader's
// arithmetic, premultiplied and blended over the frame's pixels as the GPU
// blends them. Every pixel of the pane comes from the same pass, so no part
// of it meets a part drawn elsewhere.
//
// Thread contract: one instance per caller (the compositor's thread); not
// thread-safe. Its one row of scratch is kept between calls.

#include <cstdint>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"
#include "shared/Compositor/LayerPainter.h"
#include "shared/Tunings/VisionOSTuning.h"

namespace lanternfly {

class MovingPane final {
public:
  // Whether the pane can be shaded here as the GPU shades it: a slide held
  // in memory at the texture's size, whose every pixel is opaque, drawn at
  // an opacity above 0 (a pinched pane is translucent), with a glass look
  // whose ramps have a width.
  static bool handles(const platform::Image& slide, const LayerTexture& texture, float opacity,
                      const VisionOSTuning& tuning);

  // Lays the pane `geometry` (LayerPainter::paneInside) of `slide` over
  // `out` (rows of whole pixels, row 0 on top as the output target's row 0),
  // changing no pixel outside `area` (paneDrawArea). False, with `out`
  // untouched, when the placement bends the quad behind the eye or flat:
  // the caller draws the pane with GL then. A translucent pane's inside is
  // blended over `out` without the shader's dither of its alpha (under half
  // a level).
  bool draw(const platform::Image& slide, const LayerPainter::PaneInside& geometry, const VisionOSTuning& tuning,
            float opacity, const platform::PixelRect& area, platform::PixelBuffer& out);

  // The same pane alone, premultiplied, over clear pixels: `pane` is
  // `area`'s size and gets the pixels `draw` would change in `area` of a
  // frameWidth x frameHeight frame (its row 0 being the frame's row
  // area.y), to be laid over each frame while the pane rests. False, as
  // draw, when the placement needs GL, or when `pane` is not `area`'s size.
  bool drawAlone(const platform::Image& slide, const LayerPainter::PaneInside& geometry, const VisionOSTuning& tuning,
                 float opacity, const platform::PixelRect& area, int frameWidth, int frameHeight,
                 platform::PixelBuffer& pane);

  // The same for a camera frame as the pane's picture (the swap layout's
  // camera pane), taken as opaque as the camera layer takes it: no upload
  // of the whole frame to draw a pane a fraction of its size.
  static bool handlesCamera(const platform::PixelBuffer& camera, float opacity, const VisionOSTuning& tuning);
  bool draw(const platform::PixelBuffer& camera, const LayerPainter::PaneInside& geometry,
            const VisionOSTuning& tuning, float opacity, const platform::PixelRect& area, platform::PixelBuffer& out);

private:
  // Where the pixels a draw changes go: a frame of frameWidth x
  // frameHeight (which the pane's placement is relative to), whose pixel
  // (originX, originY) is at `data`; only pixels at or right of and below
  // the origin are written.
  struct Target {
    int frameWidth;
    int frameHeight;
    uint8_t* data;
    size_t stride;
    int originX;
    int originY;
    uint8_t* at(int x, int y) const {
      return data + static_cast<size_t>(y - originY) * stride + 4 * static_cast<size_t>(x - originX);
    }
  };
  static bool handlesTuning(float opacity, const VisionOSTuning& tuning);
  bool draw(const uint8_t* pixels, int width, int height, size_t stride, const LayerPainter::PaneInside& geometry,
            const VisionOSTuning& tuning, float opacity, const platform::PixelRect& area, const Target& out);

  std::vector<uint8_t> row_; // one row's premultiplied pane pixels, to blend
  // A pane neither tilted nor turned samples the picture at the same texel
  // columns in every row: worked out once a draw, not at every pixel.
  std::vector<int32_t> columnTaps_;

  // A pane that rests (the swap layout's camera pane, most frames) is drawn
  // again and again at one placement over a new picture: the pixels around
  // it beyond its edge blend's reach hold its shadow alone, which no pixel
  // of the picture reaches, so they are kept from the third draw at a
  // placement and laid from there. Their shading (a square root, divisions
  // and a hash a pixel) was a twelfth of the swap layout's CPU.
  struct AroundRow {
    int q0 = 0, q1 = 0; // the quad's span in the row
    int i0 = 0, i1 = 0; // the inside's span (i0 == i1 == q1 when none)
    // The pixels around the inside whose shading reads the picture (its
    // edge blend and rim), shaded at every draw; empty when live0 == live1.
    int live0 = 0, live1 = 0;
    size_t kept = 0; // where [q0, i0) then [i1, q1) start in keptAround_
  };
  std::vector<double> placement_; // everything but the picture the last draw was shaded from
  int restingDraws_ = 0;          // draws since the placement last changed, up to 2
  bool aroundKept_ = false;       // whether aroundRows_ and keptAround_ hold that placement's
  std::vector<AroundRow> aroundRows_; // one a row of the area
  std::vector<uint8_t> keptAround_;   // the shaded pixels around the inside, premultiplied
};

} // namespace lanternfly
