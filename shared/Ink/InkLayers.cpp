/*
 * Converts between layers that share immutable strokes and ZEPH layers that hold their strokes by
 * value. Going in, strokes are taken out of the header into a shared list; going out, they are
 * copied back into a copy of the header. Both directions rely on the header's own stroke list
 * being empty in between.
 */
#include "shared/Ink/InkLayers.h"

namespace lanternfly {

const InkLayers::StrokeList& InkLayers::emptyList() {
  // Created once, on first use, so everyone who asks gets the same pointer and a comparison by
  // identity sees an unchanged list.
  static const StrokeList empty = std::make_shared<const std::vector<StrokeRef>>();
  return empty;
}

const zeph::DrawingViewport& InkLayers::Layer::viewport() const {
  // Content that is not a drawing has no viewport to refer to, so the returned reference needs a
  // default one that outlives the call.
  static const zeph::DrawingViewport none;
  const auto* content = std::get_if<zeph::DrawingContent>(&header.content);
  return content ? content->viewport : none;
}

zeph::Layer InkLayers::Layer::zephLayer() const {
  zeph::Layer layer = header;
  if (auto* content = std::get_if<zeph::DrawingContent>(&layer.content)) {
    content->strokes.reserve(strokeCount());
    // Strokes are appended to what the header holds, so a header with strokes of its own would
    // yield them as well.
    for (const StrokeRef& stroke : *settled) content->strokes.push_back(*stroke);
    if (live) content->strokes.push_back(*live);
  }
  return layer;
}

std::vector<zeph::Layer> InkLayers::zephLayers() const {
  std::vector<zeph::Layer> out;
  out.reserve(layers.size());
  for (const Layer& layer : layers) out.push_back(layer.zephLayer());
  return out;
}

InkLayers InkLayers::of(const std::vector<zeph::Layer>& layers) {
  InkLayers ink;
  ink.layers.reserve(layers.size());
  for (const zeph::Layer& source : layers) {
    Layer layer;
    layer.header = source;
    if (auto* content = std::get_if<zeph::DrawingContent>(&layer.header.content)) {
      auto strokes = std::make_shared<std::vector<StrokeRef>>();
      strokes->reserve(content->strokes.size());
      // Moves from the header's copy, so the caller's layers stay intact.
      for (zeph::Stroke& stroke : content->strokes) strokes->push_back(std::make_shared<const zeph::Stroke>(std::move(stroke)));
      // Moving leaves hollow stroke objects behind; without this, zephLayer() would put them ahead
      // of the real ones.
      content->strokes.clear();
      layer.settled = std::move(strokes);
    }
    ink.layers.push_back(std::move(layer));
  }
  return ink;
}

zeph::Layer InkLayers::inkHeader(std::string id, const zeph::DrawingViewport& viewport) {
  zeph::Layer layer;
  layer.id = std::move(id);
  layer.type = zeph::LayerType::drawing;
  layer.placement = zeph::Placement::live(zeph::Position{0, 0, 0.5}); // centre, mid depth
  layer.deviceAffinity = zeph::DeviceAffinity::primary;
  layer.visibilityControl = zeph::VisibilityControl::creator;
  layer.cues = {zeph::Cue::offset(0)};
  layer.authoredBy = zeph::AuthoredBy{"lanternfly.local", std::nullopt, zeph::AuthorKind::human};
  layer.content = zeph::DrawingContent{zeph::DrawingFormat::vector, {}, viewport};
  layer.hidden = false;
  return layer;
}

} // namespace lanternfly
