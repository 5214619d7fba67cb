#pragma once
// The 3D layer's render as the preview compositor gets it. Renders are made
// at the virtual camera's size; the preview is a quarter of that. A render of
// another size than its compositor's is drawn by GL, and on a software
// renderer the pump's GL work waits behind the renderer's own drawing: at
// the preview's size the preview compositor finishes the layer on the CPU,
// as the output's does. Only where the renderer drew is scaled (the rest is
// clear), with a box filter: at half size, the average of four texels that
// the GPU's filtered read of the whole render gave.
//
// A free function: safe on any thread.

#include "platform/ImageRef.h"

namespace lanternfly {

// `model` scaled to width x height, keeping its identity, generation and
// premultiplication and saying where it drew; `model` itself when it is of
// that size, null or cannot be scaled.
platform::ImageRef previewModelAt(const platform::ImageRef& model, int width, int height);

} // namespace lanternfly
