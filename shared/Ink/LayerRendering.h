#pragma once
// What the layer renderer computes from ZEPH layers: the slide bound to the
// first window layer, and the ink of the visible drawing layers as stroke
// batches in back-to-front depth order, with the ink profile chosen by the
// layer id (camera-locked ink is recognised by the draw controller's id
// suffixes, anywhere in the id).
//
// Pure functions (the cache aside); any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document-format/Layer.h"
#include "shared/Compositor/StrokeBatch.h"
#include "shared/Ink/InkLayers.h"
#include "shared/Ink/InkProfile.h"
#include "shared/Ink/LayerTextureBinding.h"
#include "shared/Ink/StrokeBatchCache.h"

namespace lanternfly::LayerRendering {

using Bindings = std::map<std::string, LayerTextureBinding, std::less<>>;

// The binding of the first window layer in list order (hidden or not); an
// empty binding when there is no window layer or nothing is bound to it.
LayerTextureBinding slideBinding(const std::vector<zeph::Layer>& layers, const Bindings& bindings);
LayerTextureBinding slideBinding(const InkLayers& layers, const Bindings& bindings);

// Back-to-front key: the position's z, else near 1, mid 0.5, far 0, else the
// largest finite number (last).
double depthKey(const zeph::Layer& layer);
// Layer indices in drawing order: ascending key, list order among equals.
std::vector<size_t> drawOrder(const std::vector<zeph::Layer>& layers);
std::vector<size_t> drawOrder(const InkLayers& layers);

// The draw profile, or the fingertip profiles for camera-locked ink (the live
// one for the stroke in progress).
const StrokeGeometry::InkProfile& inkProfile(std::string_view layerID);

// A one-point stroke as a ring of 24 points around it that tessellates into a
// filled-looking dot; a stroke without a readable first point is returned as is.
zeph::Stroke dotStroke(const zeph::Stroke& stroke);

// Every stroke of the visible drawing layers as batches, in drawing order;
// strokes that tessellate to fewer than four vertices are left out. The live
// camera-locked stroke ends in a dot at its tip. `cache` keeps the batches of
// unchanged strokes from one call to the next.
std::vector<StrokeBatch> strokeBatches(const std::vector<zeph::Layer>& layers, StrokeBatchCache& cache);
std::vector<StrokeBatch> strokeBatches(const InkLayers& layers, StrokeBatchCache& cache);

} // namespace lanternfly::LayerRendering
