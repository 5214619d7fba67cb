#pragma once
// The slide as the preview compositor gets it. Slides are made 2048 wide for
// the virtual camera's 1920x1080 picture; the preview shows them at most
// about 960 wide. Scaled down to just cover the preview in both directions,
// the largest the pane can show it there, the preview's copy is uploaded at
// a fifth of the pixels and holds a fifth of the memory. The filter is the
// bilinear one the preview's draw used on the full slide, so the preview
// looks as before (colours within 2 of 255); an opaque slide stays opaque.
//
// A free function: safe on any thread.

#include "platform/ImageRef.h"

namespace lanternfly {

// `slide` scaled to the smallest size that covers width x height with its
// aspect kept; `slide` itself when it is no larger, null or unscalable. The
// copy keeps the slide's identity and generation: it is the same picture, so
// a compositor uploads it once per slide version.
platform::ImageRef previewSlideCovering(const platform::ImageRef& slide, int width, int height);

} // namespace lanternfly
