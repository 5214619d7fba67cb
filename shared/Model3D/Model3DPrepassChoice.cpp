/*
 * Alternates the two ways of drawing by the parity of a render count, then settles on the one with
 * the lower median time.
 */
#include "shared/Model3D/Model3DPrepassChoice.h"

#include <algorithm>

namespace lanternfly {

namespace {

double median(std::vector<double> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

} // namespace

bool Model3DPrepassChoice::withPrepass() const { return decided_ ? decision_ : renders_ % 2 == 0; }

void Model3DPrepassChoice::recordRender(double seconds) {
  if (decided_)
    return;
  // Read before ++renders_ flips the parity. Renders 0 and 1 go untimed, then 2, 4, 6 and 3, 5, 7
  // fill the two lists, so the eighth call decides.
  const bool with = withPrepass();
  // The first render of each way builds the driver's code for it.
  if (renders_ >= 2) {
    (with ? with_ : without_).push_back(seconds);
  }
  ++renders_;
  if (static_cast<int>(with_.size()) >= trials && static_cast<int>(without_.size()) >= trials) {
    decision_ = median(with_) <= median(without_);
    decided_ = true;
  }
}

void Model3DPrepassChoice::reset() { *this = Model3DPrepassChoice(); }

} // namespace lanternfly
