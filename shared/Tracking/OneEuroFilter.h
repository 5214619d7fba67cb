#pragma once
// The one-euro adaptive low-pass filter: strong smoothing while a value moves
// slowly, little lag while it moves fast. Values are 32-bit, timestamps
// seconds, cutoffs hertz.
//
// A plain value type without allocation or locking; each owner steps its
// filters on its own thread.

namespace lanternfly {

struct OneEuroFilter {
  float minCutoff = 1;   // cutoff (Hz) while the value is at rest
  float beta = 0;        // cutoff rise per unit of smoothed speed (value units per second)
  float derivCutoff = 1; // fixed cutoff (Hz) of the derivative's own smoothing
  bool hasPrevious = false;
  float previousValue = 0;              // last raw input
  float previousFiltered = 0;           // last output
  float previousDerivativeFiltered = 0; // last smoothed derivative, units per second
  double previousTimestamp = 0;         // seconds

  OneEuroFilter() = default;
  OneEuroFilter(float minCutoff, float beta, float derivCutoff)
      : minCutoff(minCutoff), beta(beta), derivCutoff(derivCutoff) {}

  // Forgets the history; the parameters stay.
  void reset();
  // Filters `value` taken at `timestamp` seconds. The first sample after
  // construction or reset() comes back unchanged; a timestamp that does not
  // advance counts as one microsecond later.
  float filter(float value, double timestamp);
};

} // namespace lanternfly
