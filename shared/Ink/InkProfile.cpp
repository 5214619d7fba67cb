/*
 * Resolves an ink preset into an envelope for one stroke, clamping its fractions and turning the
 * pixel length of the fade into an arc fraction, so that sampling only has to compare a position
 * with precomputed limits.
 */
#include "shared/Ink/InkProfile.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::StrokeGeometry {

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
} // namespace

const InkProfile& InkProfile::kestrelDraw() {
  static const InkProfile profile{3.5, 0.08, 0.1875, 0.2, 0.1875, 12, 0.1};
  return profile;
}

const InkProfile& InkProfile::fingerpaintPaint() {
  static const InkProfile profile{4, 0.1, 0.3, 0.22, 0.3, 14, 0.1};
  return profile;
}

const InkProfile& InkProfile::fingerpaintPaintLive() {
  static const InkProfile profile{4, 0.1, 0.3, 0, 1, 0, 0};
  return profile;
}

BodyEnvelope InkProfile::bodyEnvelope(double baseWidthPX, double totalArcLengthPX) const {
  BodyEnvelope envelope;
  envelope.baseWidthPX = baseWidthPX;
  envelope.headOnsetEnd = clamp01(headOnsetFraction);
  envelope.headMinWidthRatio = clamp01(headMinWidthRatio);
  envelope.tailMinWidthRatio = clamp01(tailMinWidthRatio);
  // A taper fraction of 0.2 starts the taper at 0.8; 0 starts it at 1, which evaluate treats as no
  // taper.
  envelope.tailWidthTaperStart = tailTaperFraction < 1 ? 1 - std::max(tailTaperFraction, 0.0) : 0;
  const double maxFade = clamp01(tailAlphaTaperMaxFraction);
  double fade = maxFade;
  if (std::isfinite(totalArcLengthPX) && totalArcLengthPX > 0) {
    // With the draw preset, 240 px gives 12 / 240 = 0.05, so the fade starts at 0.95; 60 px gives
    // 0.2, capped to 0.1. An infinite length skips this and keeps the cap.
    fade = std::min(std::max(tailAlphaTaperLengthPX / totalArcLengthPX, 0.0), maxFade);
  }
  envelope.tailAlphaTaperStart = 1 - fade;
  return envelope;
}

EnvelopeSample BodyEnvelope::evaluate(double t) const {
  const double u = clamp01(t);
  const double h = headOnsetEnd;
  const double ts = tailWidthTaperStart;
  const double fadeStart = tailAlphaTaperStart;
  if (u < h && h > 0) {
    return {baseWidthPX * (headMinWidthRatio + (1 - headMinWidthRatio) * u / h), 1};
  }
  if (u > ts && ts < 1) {
    double alpha = u > fadeStart && fadeStart < 1 ? 1 - (u - fadeStart) / (1 - fadeStart) : 1;
    return {baseWidthPX * (1 + (tailMinWidthRatio - 1) * (u - ts) / (1 - ts)), alpha};
  }
  return {baseWidthPX, 1};
}

} // namespace lanternfly::StrokeGeometry
