#pragma once
// Draws the composite's layers into the bound output target, one call per
// layer, with the uniforms, quads and matrices each layer's shader takes.
// Layers that cover little of the frame (the caption, the 3D layer, the
// two-hand dots) are drawn as quads of their own bounds, which gives the
// same pixels as a whole-frame quad: outside those bounds the shaders emit
// nothing.
//
// Thread contract: the GL context's thread only (the frame pump's queue).

#include <optional>
#include <span>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/gl/ImageTextureCache.h"
#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Compositor/CompositorInputs.h"
#include "shared/Compositor/CompositorPipelines.h"

namespace lanternfly {

// A texture with what its shaders need to know about it.
struct LayerTexture {
  GLuint name = 0;
  int width = 0;
  int height = 0;
  bool premultiplied = false;
  // The part of the texture that is not transparent (whole when unknown).
  platform::PixelRect visible;
  bool opaque = false; // every pixel's alpha is 1 (false when unknown)
};

class LayerPainter final {
public:
  LayerPainter(CompositorPipelines& pipelines, int outWidth, int outHeight);

  // Unblended whole-frame draw: the slide content (swap layout).
  void opaque(const LayerTexture& texture, const CompositeGeometry::Quad& quad);
  // An opaque texture (the camera; an opaque slide in the swap layout)
  // copied where `quad` would draw it, cropped and mirrored as it says.
  void copyOpaque(const LayerTexture& texture, const CompositeGeometry::Quad& quad);
  // The frosted backdrop behind the pane; `cameraCrop` is the part of the
  // camera the camera layer shows (cameraFillCrop).
  void backdrop(const LayerTexture& blurred, const CompositeGeometry::PanePlacement& pane, bool mirror,
                float slideAspect, float cornerRadius, float opacity, const CompositeGeometry::UVRect& cameraCrop);
  // The glass pane carrying `texture` (the slide, or the camera in the swap layout).
  void pane(const LayerTexture& texture, const CompositeGeometry::PanePlacement& pane, bool mirror, bool flipV,
            bool flipU, const VisionOSTuning& tuning, float opacity);
  // A straight or premultiplied texture over the frame, drawn only where it is visible.
  void overlay(const LayerTexture& texture, const CompositeGeometry::Quad& wholeFrame, float alpha);
  // The 3D layer with its finishing; `background` is the frame under it.
  void spatial(const LayerTexture& model, const LayerTexture& background, const CompositorInputs::Spatial& s,
               bool mirror, const CompositeGeometry::ClipRect& area);
  // Each stroke where `placement` lays it; ink on the slide also takes the
  // slide's opacity.
  void strokes(std::span<const StrokeBatch> batches, float opacity, float widthScale,
               const CompositeGeometry::InkPlacement& placement);
  void pinchBar(const CompositeGeometry::PanePlacement& pane, bool mirror, int slideWidth, int slideHeight,
                float opacity);
  void twoHandDots(const TwoHandDiscoverabilityState& dots);
  void veil(GLuint black, float darken);

  // Where the 3D layer's finishing pass draws (the visible model plus the
  // reach of its soft matte), in clip space.
  CompositeGeometry::ClipRect spatialArea(const LayerTexture& model, bool mirror,
                                          const CompositorInputs::Spatial& s) const;
  // The pane's screen box in normalised frame coordinates (v = 0 at the top).
  CompositeGeometry::UVRect paneBox(const CompositeGeometry::PanePlacement& pane, bool mirror,
                                      float aspect) const;
  // The output pixels pane() may change (its quad grown by `quadPad`, plus a
  // pixel for rasterisation), top row 0; the whole frame when a corner of
  // the quad is behind the eye.
  platform::PixelRect paneDrawArea(const CompositeGeometry::PanePlacement& pane, bool mirror, float aspect,
                                   float quadPad) const;
  // What pane() draws, for a caller that shades the pane itself: the
  // placement matrix, the drawn quad (its local x, y and texture
  // coordinates, see paddedQuad) and the rectangle of those texture
  // coordinates its inside shader covers (no rim, corner or edge blend
  // there). Nothing when pane() draws the quad whole (too small, or bent
  // too far).
  struct PaneInside {
    CompositeGeometry::Matrix mvp;
    CompositeGeometry::Quad quad;
    CompositeGeometry::UVRect inside;
  };
  std::optional<PaneInside> paneInside(int textureWidth, int textureHeight,
                                       const CompositeGeometry::PanePlacement& pane, bool mirror, bool flipV,
                                       bool flipU, const VisionOSTuning& tuning) const;
  // Where overlay() draws `texture` laid over the frame by `wholeFrame`, in clip space.
  CompositeGeometry::ClipRect overlayArea(const LayerTexture& texture, const CompositeGeometry::Quad& wholeFrame) const;
  // The output pixels pinchBar() may change, as paneDrawArea() says it.
  platform::PixelRect pinchBarArea(const CompositeGeometry::PanePlacement& pane, bool mirror, int slideWidth,
                                   int slideHeight) const;
  // The output pixels twoHandDots() may change: one rectangle a dot, or one
  // for both where they overlap.
  std::vector<platform::PixelRect> twoHandDotsAreas(const TwoHandDiscoverabilityState& dots) const;
  // The output pixels a draw inside the clip rectangle `r` may change (grown
  // by a pixel for rasterisation), top row 0; empty when `r` is.
  platform::PixelRect pixelsOf(const CompositeGeometry::ClipRect& r) const;

  float outAspect() const { return outAspect_; }

private:
  // The pane's regions in its texture coordinates (-quadPad/2 .. 1 +
  // quadPad/2 over the drawn quad), each holding the one before: inside the
  // rim, rounded corners and edge blend; up to where the slide stops
  // showing; up to the reach of the shadow. Nothing when the quad is too
  // small or bent too far for the bounds to hold (it is then drawn whole).
  struct PaneRegions {
    CompositeGeometry::UVRect inside, edge, shadow;
  };
  // The squares of the dots that show, in clip space.
  std::vector<CompositeGeometry::ClipRect> dotSquares(const TwoHandDiscoverabilityState& dots) const;
  std::optional<PaneRegions> paneRegions(const CompositeGeometry::Matrix& mvp, float aspect,
                                         const VisionOSTuning& t) const;

  CompositorPipelines& pipelines_;
  const int outWidth_;
  const int outHeight_;
  const float outAspect_;
};

} // namespace lanternfly
