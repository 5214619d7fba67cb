#pragma once
// How an ink stroke's width and opacity run along its length: it swells from
// a thinner head to the full width, stays there, and tapers at the tail, where
// the ink may also fade out. Fractions are of the stroke's arc length (0 at
// the first point, 1 at the last); lengths are viewport pixels.
//
// Plain values; pure functions; any thread.

#include <limits>

namespace lanternfly::StrokeGeometry {

// Width and opacity factor at one place along a stroke.
struct EnvelopeSample {
  double widthPX = 0;
  double alpha = 1;
  friend bool operator==(const EnvelopeSample&, const EnvelopeSample&) = default;
};

// An ink profile resolved for one stroke's width and length.
struct BodyEnvelope {
  double baseWidthPX = 0;         // full width
  double headOnsetEnd = 0;        // fraction where the head reaches full width
  double headMinWidthRatio = 1;   // width at the first point / full width
  double tailWidthTaperStart = 1; // fraction where the width taper begins
  double tailAlphaTaperStart = 1; // fraction where the fade begins
  double tailMinWidthRatio = 1;   // width at the last point / full width

  // Width and opacity at fraction `t` (limited to 0...1). The head wins over
  // the tail; the fade applies only inside the width taper.
  EnvelopeSample evaluate(double t) const;
  friend bool operator==(const BodyEnvelope&, const BodyEnvelope&) = default;
};

struct InkProfile {
  double featherPX = 0;                 // soft edge outside the core, each side
  double headOnsetFraction = 0;         // arc fraction over which the head swells
  double headMinWidthRatio = 1;         // width at the first point / full width
  double tailTaperFraction = 0;         // arc fraction at the end over which it shrinks
  double tailMinWidthRatio = 1;         // width at the last point / full width
  double tailAlphaTaperLengthPX = 0;    // length at the end over which it fades to 0
  double tailAlphaTaperMaxFraction = 0; // upper bound of the fade, as an arc fraction

  // Mouse ink of the draw session.
  static const InkProfile& kestrelDraw();
  // Fingertip ink on finished camera-locked strokes.
  static const InkProfile& fingerpaintPaint();
  // Fingertip ink on the stroke in progress: no tail yet.
  static const InkProfile& fingerpaintPaintLive();

  // The envelope of a stroke `baseWidthPX` wide and `totalArcLengthPX` long
  // (infinite when the length is not known).
  BodyEnvelope bodyEnvelope(double baseWidthPX,
                            double totalArcLengthPX = std::numeric_limits<double>::infinity()) const;

  friend bool operator==(const InkProfile&, const InkProfile&) = default;
};

} // namespace lanternfly::StrokeGeometry
