#pragma once
// The 3D layer's render as the preview compositor gets it. Renders are made
// at the virtual camera's size; the preview is a quarter of that. A render of
// another size than its compositor's is drawn by GL, and on a software
// renderer the pump's GL work waits behind the renderer's own drawing: at
// the preview's size the preview compositor finishes the layer on the CPU,
// as the output's does. Only where the renderer drew is scaled and held (the
// rest is clear), with a box filter: at half size, the average of four texels that
// the GPU's filtered read of the whole render gave.
//
// previewModelAt is a free function: safe on any thread. PreviewModelCopies
// is used by one thread at a time.

#include <memory>

#include "platform/ImageRef.h"
#include "platform/KeptImages.h"

namespace lanternfly {

// `model` scaled to width x height, keeping its identity, generation and
// premultiplication and saying where it drew; `model` itself when it is of
// that size, null or cannot be scaled.
// `reuse`, when given, is an image of width x height nobody else holds: the
// copy is made in its pixels (where they are large enough) instead of new
// ones.
platform::ImageRef previewModelAt(const platform::ImageRef& model, int width, int height,
                                  std::shared_ptr<platform::Image> reuse = nullptr);

// Where previewModelAt draws, in its width x height copy, a model of
// modelWidth x modelHeight drawn within `drawn`: a rect as near as whole
// pixels allow at a whole shrink factor, else the whole copy.
platform::PixelRect previewDrawnArea(const platform::PixelRect& drawn, int modelWidth, int modelHeight,
                                     int width, int height);

// The copies for one preview, made in a few images kept for it: a render a
// frame would otherwise cost a new preview-sized image every time.
class PreviewModelCopies final {
public:
  platform::ImageRef at(const platform::ImageRef& model, int width, int height);
  // After a burst of renders: the images nobody holds go.
  void releaseUnheld() { images_.releaseUnheld(); }

private:
  // Enough for the copy the preview compositor still holds, the one the
  // pump keeps and the one being made.
  platform::KeptImages images_{3};
};

} // namespace lanternfly
