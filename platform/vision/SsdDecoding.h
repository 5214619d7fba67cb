#pragma once
// The single-shot detector arithmetic shared by the palm and face models:
// anchor grids, box decoding and weighted non-maximum suppression. Pure
// functions over plain arrays, tested on their own.

#include <cstddef>
#include <vector>

namespace lanternfly::platform::ssd {

struct Anchor {
  float x = 0; // centre, 0...1 of the model input
  float y = 0;
};

// Anchor centres for a square model input: one grid per stride, cells in
// row-major order, `perCell` anchors per cell. Layers that share a stride
// are folded into one grid with their anchors together.
struct AnchorLayer {
  int stride = 0;
  int perCell = 0;
};
std::vector<Anchor> makeAnchors(int inputSize, const std::vector<AnchorLayer>& layers);

// One decoded detection in model-input units (0...1, top-left origin).
struct Detection {
  float score = 0;
  float cx = 0, cy = 0, w = 0, h = 0;
  std::vector<float> keypoints; // x0, y0, x1, y1, ...
};

// Decodes `count` rows of `stride` regressor values (box centre offset,
// size, then keypoint offsets, all in input pixels) and one raw score each
// (a logit); keeps rows whose sigmoid score reaches `threshold`.
std::vector<Detection> decode(const float* regressors, const float* logits, size_t count, size_t stride,
                              int keypointCount, const std::vector<Anchor>& anchors, int inputSize,
                              float threshold);

// Weighted non-maximum suppression: detections overlapping the best one by
// more than `iou` are merged into it (score-weighted mean of box and
// keypoints), best first.
std::vector<Detection> weightedNms(std::vector<Detection> detections, float iou);

} // namespace lanternfly::platform::ssd
