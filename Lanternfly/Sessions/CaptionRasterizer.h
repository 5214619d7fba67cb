#pragma once
// Turns the typed caption into a full-canvas transparent BGRA image with the
// text in a large bold monospaced face, left-aligned and stacked upward from
// near the bottom edge, the newest line lowest. The image's first row is the
// top of the drawing (origin top-left) and its pixels are premultiplied.
//
// Stateless; needs a QGuiApplication (fonts). Safe to call from any thread
// that may use QFont/QPainter on QImage, one call per thread at a time.

#include <string_view>

#include "platform/ImageRef.h"
#include "shared/Ink/SrgbColor.h"

namespace lanternfly::sessions {

// White: the colour the caption starts with.
SrgbColor annotationTextDefaultColor();

// Layout quantities, all in pixels, derived from the canvas size.
struct CaptionLayoutMetrics {
  double baseSize = 0;       // 0.1 x height
  double fontSize = 0;       // base size / 0.7, points at 72 dpi (= pixels)
  double lineHeight = 0;     // 1.2 x base size
  double sideMargin = 0;     // 0.04 x height, also the horizontal margin
  double wrapWidth = 0;      // width - 2 x side margin
  double firstBaseline = 0;  // above the bottom edge: 0.14 x height
  double highestBaseline = 0; // height + line height
  static CaptionLayoutMetrics forCanvas(int width, int height);
};

// The caption drawn in `color`; nothing when the text is empty, a size is
// below 1 or the drawing could not be made. `text` is UTF-8; each line feed
// starts a new line, empty lines included. Lines longer than the wrap width
// break at a word boundary, or inside a word wider than the line.
platform::ImageRef renderAnnotationTexture(std::string_view text, int width, int height, SrgbColor color);

} // namespace lanternfly::sessions
