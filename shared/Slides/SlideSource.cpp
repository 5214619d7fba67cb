/*
 * Answers a thumbnail request with a null image; an empty callback is skipped.
 */
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

void SlideSource::thumbnail(int, double, ImageCallback done) {
  if (done) {
    done(nullptr);
  }
}

} // namespace lanternfly
