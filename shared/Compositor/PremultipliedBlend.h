#pragma once
// Premultiplied BGRA laid over a frame on the CPU, byte for byte as the GPU's
// blend of 8-bit targets does it, for layers kept as pictures (the resting
// pane, the ink) over a frame made on the CPU.
//
// Pure functions; any thread.

#include <cstdint>

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"

namespace lanternfly {

// dst = src + dst * (255 - src alpha) / 255 for each byte of `pixels`
// premultiplied BGRA pixels, the product rounded to nearest.
void blendPremultipliedRow(const uint8_t* src, uint8_t* dst, int pixels);
// The same blend with `src` first scaled by `opacity` (0...1), as the GPU
// blends a layer drawn at that alpha: each byte rounded once.
void blendPremultipliedRowFaded(const uint8_t* src, uint8_t* dst, int pixels, float opacity);
// The same blend with the old value read from `under` rather than `dst`
// (which may be `under`): the layer laid over a picture on its way into
// another buffer, each byte written once.
void blendPremultipliedRowOnto(const uint8_t* src, const uint8_t* under, uint8_t* dst, int pixels);
// The same without vector instructions, for comparison.
void blendPremultipliedRowOntoPlain(const uint8_t* src, const uint8_t* under, uint8_t* dst, int pixels);

// out = `under` with `layer` (premultiplied, `area`'s size) laid over it at
// `area`: copying `under` whole and blending the layer over the copy, a few
// rows at a time, so each row comes from memory once and goes back once.
// `under` and `out` are distinct buffers of the same size, `area` lies
// inside them.
void copyWithLayerOver(const platform::PixelBuffer& under, const platform::PixelBuffer& layer,
                       const platform::PixelRect& area, platform::PixelBuffer& out);

// copyWithLayerOver (with no layer when `layer` is null or `area` empty: a
// plain copy) that also writes `half` with `under` halved, halveBgra's
// bytes: a few rows at a time, each pair halved straight after it is
// copied, while it is still in the cache, so `under` is read from memory once for
// both. False, writing nothing, when `under` is not exactly twice `half` in
// both directions (see halvesExactly).
bool copyWithLayerOverAndHalve(const platform::PixelBuffer& under, const platform::PixelBuffer* layer,
                               const platform::PixelRect& area, platform::PixelBuffer& out,
                               platform::PixelBuffer& half);
// The same without vector instructions, for comparison.
bool copyWithLayerOverAndHalvePlain(const platform::PixelBuffer& under, const platform::PixelBuffer* layer,
                                    const platform::PixelRect& area, platform::PixelBuffer& out,
                                    platform::PixelBuffer& half);

} // namespace lanternfly
