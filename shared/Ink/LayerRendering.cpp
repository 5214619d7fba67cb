/*
 * Turns a list of layers into the compositor's slide binding and its list of stroke batches. The
 * overloads for plain layers and for InkLayers share templates that reach a layer's header through
 * a small accessor, so both follow the same rules. strokeBatches walks the layers in drawOrder,
 * picks a profile from the id, and has appendBatch fetch or build the batch of a stroke. It ends
 * by sweeping the cache, so a stroke absent from one call is tessellated again when it returns.
 */
#include "shared/Ink/LayerRendering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "shared/Ink/DrawController.h"
#include "shared/Ink/StrokeGeometry.h"

namespace lanternfly::LayerRendering {

using StrokeGeometry::InkProfile;

namespace {
template <class Layers, class HeaderOf>
LayerTextureBinding slideBindingOf(const Layers& layers, HeaderOf headerOf, const Bindings& bindings) {
  // Only the first window layer counts: when nothing is bound to it, a binding on a later window
  // is not used.
  auto window = std::find_if(layers.begin(), layers.end(), [&](const auto& layer) {
    return headerOf(layer).type == zeph::LayerType::window;
  });
  if (window == layers.end()) {
    return {};
  }
  auto bound = bindings.find(headerOf(*window).id);
  return bound == bindings.end() ? LayerTextureBinding{} : bound->second;
}

const zeph::Layer& itself(const zeph::Layer& layer) { return layer; }
const zeph::Layer& headerOf(const InkLayers::Layer& layer) { return layer.header; }
} // namespace

LayerTextureBinding slideBinding(const std::vector<zeph::Layer>& layers, const Bindings& bindings) {
  return slideBindingOf(layers, itself, bindings);
}

LayerTextureBinding slideBinding(const InkLayers& layers, const Bindings& bindings) {
  return slideBindingOf(layers.layers, headerOf, bindings);
}

double depthKey(const zeph::Layer& layer) {
  if (layer.placement.position) {
    return layer.placement.position->z;
  }
  if (layer.placement.depth) {
    switch (*layer.placement.depth) {
    case zeph::Depth::near: return 1.0;
    case zeph::Depth::mid: return 0.5;
    case zeph::Depth::far: return 0.0;
    }
  }
  return std::numeric_limits<double>::max();
}

namespace {
template <class Layers, class HeaderOf> std::vector<size_t> drawOrderOf(const Layers& layers, HeaderOf headerOf) {
  // Pairs a key with its list index, since sorting loses the position. Keys 0.5, 1, 0.5 for layers
  // 0, 1, 2 give the order 0, 2, 1.
  std::vector<std::pair<double, size_t>> keyed;
  keyed.reserve(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) keyed.emplace_back(depthKey(headerOf(layers[i])), i);
  // A NaN z sorts as the largest key so that the order stays strict and weak.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const double ka = std::isnan(a.first) ? std::numeric_limits<double>::infinity() : a.first;
    const double kb = std::isnan(b.first) ? std::numeric_limits<double>::infinity() : b.first;
    return ka < kb;
  });
  std::vector<size_t> order;
  order.reserve(keyed.size());
  for (const auto& [key, index] : keyed) order.push_back(index);
  return order;
}
} // namespace

std::vector<size_t> drawOrder(const std::vector<zeph::Layer>& layers) { return drawOrderOf(layers, itself); }

std::vector<size_t> drawOrder(const InkLayers& layers) { return drawOrderOf(layers.layers, headerOf); }

namespace {
enum Profile { draw, paint, paintLive };

Profile profileFor(std::string_view layerID) {
  const bool cameraLocked = layerID.find(DrawController::cameraLockedLayerIDSuffix) != std::string_view::npos;
  const bool live = layerID.find(DrawController::liveLayerIDSuffix) != std::string_view::npos;
  // The live suffix matters only together with the camera-locked one; without that, a live layer
  // still gets the draw profile.
  return !cameraLocked ? draw : live ? paintLive : paint;
}

const InkProfile& profileOf(Profile profile) {
  switch (profile) {
  case paint: return InkProfile::fingerpaintPaint();
  case paintLive: return InkProfile::fingerpaintPaintLive();
  case draw: break;
  }
  return InkProfile::kestrelDraw();
}

// Appends the batch of `stroke` (a dot when `dot`) unless it tessellates to
// fewer than four vertices; returns whether it did.
bool appendBatch(std::vector<StrokeBatch>& out, StrokeBatchCache& cache, const zeph::Stroke& stroke, bool dot,
                 Profile profile, const zeph::DrawingViewport& viewport, bool cameraLocked, bool onSlide) {
  // The key refers to the stroke without copying it, so it must not outlive the stroke. onSlide is
  // left out because the mesh does not depend on it.
  StrokeBatchCache::Key key{stroke, profile, dot, viewport, cameraLocked};
  const StrokeBatch& batch = cache.get(key, [&] {
    // A dot's ring is already round and closed, so it skips smoothing, which would treat it as an
    // open line.
    auto mesh = dot ? StrokeGeometry::tessellate(dotStroke(stroke), profileOf(profile), 0, true)
                    : StrokeGeometry::tessellate(stroke, profileOf(profile), 3, false);
    return StrokeBatch::fromMesh(mesh, viewport, cameraLocked);
  });
  if (batch.isEmpty()) {
    return false;
  }
  out.push_back(batch);
  // Set on the copy in `out`, because equal strokes on layers that differ in onSlide share one
  // cached batch.
  out.back().onSlide = onSlide;
  return true;
}
} // namespace

const InkProfile& inkProfile(std::string_view layerID) { return profileOf(profileFor(layerID)); }

zeph::Stroke dotStroke(const zeph::Stroke& stroke) {
  if (stroke.points.empty() || stroke.points.front().size() < 2) {
    return stroke;
  }
  const double cx = stroke.points.front()[0];
  const double cy = stroke.points.front()[1];
  const double w = std::max(1.0, stroke.widthPX);
  const double diameter = 1.25 * w;
  const double ringWidth = std::max(1.0, 0.25 * diameter);
  // The dot's feather is the draw ink's whatever the layer's profile.
  const double radius = std::max(0.5, 0.5 * diameter - ringWidth - InkProfile::kestrelDraw().featherPX);
  // Drawing the ring at twice ringWidth makes it reach past the centre, which closes the hole. For
  // a 40 px stroke the diameter is 50, ringWidth 12.5 and radius 25 - 12.5 - 3.5 = 9. The 25 px
  // line then reaches 12.5 inwards, more than 9, and 9 + 12.5 + 3.5 = 25 outwards, half the
  // diameter.
  zeph::Stroke dot{stroke.color, 2 * ringWidth, {}};
  dot.points.reserve(24);
  for (int i = 0; i < 24; ++i) {
    const double angle = 2 * std::numbers::pi * i / 24;
    dot.points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
  }
  return dot;
}

std::vector<StrokeBatch> strokeBatches(const std::vector<zeph::Layer>& layers, StrokeBatchCache& cache) {
  return strokeBatches(InkLayers::of(layers), cache);
}

std::vector<StrokeBatch> strokeBatches(const InkLayers& layers, StrokeBatchCache& cache) {
  std::vector<StrokeBatch> batches;
  for (size_t index : drawOrder(layers)) {
    const InkLayers::Layer& layer = layers.layers[index];
    const zeph::Layer& header = layer.header;
    const auto* content = std::get_if<zeph::DrawingContent>(&header.content);
    if (header.type != zeph::LayerType::drawing || header.hidden || content == nullptr) {
      continue;
    }
    const Profile profile = profileFor(header.id);
    const bool cameraLocked = profile != draw;
    // Camera lock wins over the slide suffix, so an id holding both is not treated as on the
    // slide.
    const bool onSlide = !cameraLocked && header.id.find(DrawController::slideLayerIDSuffix) != std::string::npos;
    auto add = [&](const zeph::Stroke& stroke) {
      const bool appended =
          appendBatch(batches, cache, stroke, stroke.points.size() == 1, profile, content->viewport, cameraLocked,
                      onSlide);
      // The fingertip stroke in progress ends in a dot at its tip.
      if (appended && profile == paintLive && !stroke.points.empty() && stroke.points.back().size() >= 2) {
        // One point at the stroke's own width, which appendBatch turns into a dot over the end of
        // the line.
        zeph::Stroke tip{stroke.color, stroke.widthPX, {stroke.points.back()}};
        appendBatch(batches, cache, tip, true, profile, content->viewport, true, false);
      }
    };
    batches.reserve(batches.size() + layer.strokeCount());
    // Settled strokes go first so that the live one lies on top within its layer.
    for (const InkLayers::StrokeRef& stroke : *layer.settled) add(*stroke);
    if (layer.live) add(*layer.live);
  }
  // Must follow the last lookup: it drops the entries that this call did not use.
  cache.sweep();
  return batches;
}

} // namespace lanternfly::LayerRendering
