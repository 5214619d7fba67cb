#pragma once
// The images a producer draws into one after another (the 3D renderer's
// renders, the preview's copies of them): each is handed on and drawn into
// again once nobody else holds it. After a burst that kept them all busy (a
// turning model) the producer lets those nobody holds go: back at its usual
// pace it would hold the extra images for good otherwise.
//
// Thread contract: one thread at a time. The images it hands out may be
// held on any thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ImageRef.h"

namespace lanternfly::platform {

class KeptImages final {
public:
  explicit KeptImages(size_t count);

  // An image of width x height holding `area` (see holdArea()) that nobody
  // else holds, its pixels to be written by the caller: a kept one where
  // there is one, else a new one, kept while there is room. Its identity
  // and generation are the caller's to set.
  std::shared_ptr<Image> take(int width, int height, const PixelRect& area);

  // Lets every kept image go (their holders keep theirs).
  void clear();
  // Lets the kept images nobody else holds go.
  void releaseUnheld();

  // The images kept, for tests.
  size_t keptCount() const;

private:
  std::vector<std::shared_ptr<Image>> kept_;
};

} // namespace lanternfly::platform
