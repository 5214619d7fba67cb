#pragma once

#include "platform/ImageRef.h"

namespace lanternfly {

// The image shown for a layer (a window layer's slide) and its orientation.
struct LayerTextureBinding {
  platform::ImageRef texture;
  bool originTopLeft = false; // the image's first row is the top of the picture
};

} // namespace lanternfly
