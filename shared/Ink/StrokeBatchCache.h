#pragma once
// Stroke batches of the previous apply, by everything that decides them (the
// stroke itself, the ink profile, dot or line, the viewport and the camera
// lock), so that strokes that did not change since are not tessellated again:
// while a stroke is drawn every pointer move applies all layers, and without
// this every finished stroke would be rebuilt each time.
//
// Not thread-safe: the layer renderer uses it under its apply lock. Entries
// not used during one apply leave at the end of it (sweep()), so it holds at
// most the strokes on screen.

#include <cstddef>
#include <functional>
#include <unordered_map>

#include "document-format/Content.h"
#include "shared/Compositor/StrokeBatch.h"

namespace lanternfly {

class StrokeBatchCache final {
public:
  // What decides a batch. Looking up copies nothing; the stroke is copied
  // only into a new entry.
  struct Key {
    const zeph::Stroke& stroke;
    int profile = 0; // which ink preset
    bool dot = false;
    zeph::DrawingViewport viewport;
    bool cameraLocked = false;
  };

  // The batch cached for `key`, or the one `make` builds (then cached).
  const StrokeBatch& get(const Key& key, const std::function<StrokeBatch()>& make);
  // Drops the entries not used since the previous sweep.
  void sweep();
  size_t size() const { return entries_.size(); }

private:
  struct Entry {
    zeph::Stroke stroke;
    int profile;
    bool dot;
    zeph::DrawingViewport viewport;
    bool cameraLocked;
    StrokeBatch batch;
    bool used = true;
    bool matches(const Key& key) const;
  };
  static size_t hash(const Key& key);

  std::unordered_multimap<size_t, Entry> entries_; // by hash(key)
};

} // namespace lanternfly
