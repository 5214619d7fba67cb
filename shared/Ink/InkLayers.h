#pragma once
// Drawing layers as the ink hands them on: each layer's strokes shared and
// immutable, split into the strokes that hold still (`settled`) and the one
// being drawn (`live`, drawn after them). A settled list keeps its identity
// from one hand-over to the next while its strokes do not change, so a
// pointer move hands on its stroke in progress and not every stroke again,
// and whoever turns strokes into pixels can tell by identity what it has
// already turned. zephLayers() gives the same layers as ZEPH values, for the
// document and the wire.
//
// A plain value: copy it between threads freely (copies share the strokes).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document-format/Layer.h"

namespace lanternfly {

struct InkLayers {
  using StrokeRef = std::shared_ptr<const zeph::Stroke>;
  using StrokeList = std::shared_ptr<const std::vector<StrokeRef>>;

  struct Layer {
    // Every field but the strokes (the content a drawing with no strokes).
    zeph::Layer header;
    StrokeList settled = emptyList(); // never null
    StrokeRef live;                   // may be null

    const zeph::DrawingViewport& viewport() const;
    size_t strokeCount() const { return settled->size() + (live ? 1 : 0); }
    // The layer as a ZEPH value: the settled strokes, then the live one.
    zeph::Layer zephLayer() const;
  };

  std::vector<Layer> layers;

  bool empty() const { return layers.empty(); }
  // Every layer as a ZEPH value, in order.
  std::vector<zeph::Layer> zephLayers() const;
  // The same layers from ZEPH values (drawing layers keep their strokes as
  // settled ones; other layers keep an empty stroke list).
  static InkLayers of(const std::vector<zeph::Layer>& layers);

  // One shared empty list.
  static const StrokeList& emptyList();
  // A drawing layer header as live ink has it: `id`, placed live at the
  // centre at mid depth, authored by a person here, shown, no strokes.
  static zeph::Layer inkHeader(std::string id, const zeph::DrawingViewport& viewport);
};

} // namespace lanternfly
