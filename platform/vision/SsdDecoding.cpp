/*
 * Turns the raw numbers of a single-shot detector into a short list of detections. The anchors
 * from makeAnchors are matched to the model's rows purely by index, so the layers must be given in
 * the order the model emits its rows. decode drops the weak rows and places the rest around their
 * anchors, and weightedNms then merges the overlapping ones. The functions share no state.
 */
#include "platform/vision/SsdDecoding.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::platform::ssd {

std::vector<Anchor> makeAnchors(int inputSize, const std::vector<AnchorLayer>& layers) {
  std::vector<Anchor> anchors;
  size_t i = 0;
  while (i < layers.size()) {
    int stride = layers[i].stride;
    int perCell = 0;
    // Only neighbouring layers fold: strides 8, 16, 16 with 2 anchors each give a grid of 2 per
    // cell, then one of 4. The same stride coming back later starts a new grid.
    for (; i < layers.size() && layers[i].stride == stride; ++i) {
      perCell += layers[i].perCell;
    }
    // Rounded up, so a partial cell at the edge still counts: size 100 at stride 16 gives 115 / 16
    // = 7 cells. A stride of 0 would divide by zero.
    int cells = (inputSize + stride - 1) / stride;
    for (int y = 0; y < cells; ++y) {
      for (int x = 0; x < cells; ++x) {
        for (int k = 0; k < perCell; ++k) {
          anchors.push_back({(static_cast<float>(x) + 0.5f) / static_cast<float>(cells),
                             (static_cast<float>(y) + 0.5f) / static_cast<float>(cells)});
        }
      }
    }
  }
  return anchors;
}

std::vector<Detection> decode(const float* regressors, const float* logits, size_t count, size_t stride,
                              int keypointCount, const std::vector<Anchor>& anchors, int inputSize,
                              float threshold) {
  std::vector<Detection> out;
  const auto scale = static_cast<float>(inputSize);
  // Surplus rows or anchors are ignored, which keeps both reads in range.
  const size_t n = std::min(count, anchors.size());
  for (size_t i = 0; i < n; ++i) {
    float logit = std::clamp(logits[i], -100.0f, 100.0f);
    float score = 1.0f / (1.0f + std::exp(-logit));
    if (score < threshold) {
      continue;
    }
    const float* r = regressors + i * stride;
    Detection d;
    d.score = score;
    // Offsets are in pixels and anchors in 0...1: with an input of 192, an offset of 19.2 at
    // anchor 0.5 gives 0.6. Width and height are only scaled, as they are not relative to the
    // anchor.
    d.cx = r[0] / scale + anchors[i].x;
    d.cy = r[1] / scale + anchors[i].y;
    d.w = r[2] / scale;
    d.h = r[3] / scale;
    d.keypoints.resize(static_cast<size_t>(2 * keypointCount));
    for (int k = 0; k < keypointCount; ++k) {
      d.keypoints[2 * k] = r[4 + 2 * k] / scale + anchors[i].x;
      d.keypoints[2 * k + 1] = r[5 + 2 * k] / scale + anchors[i].y;
    }
    out.push_back(std::move(d));
  }
  return out;
}

namespace {
// Intersection over union. Each side is held at 0 before multiplying, since two negative sides
// would give boxes that lie apart a positive area. Two squares of side 0.2, shifted by 0.1 along
// one axis, share 0.02 of 0.06, about 0.33.
float overlap(const Detection& a, const Detection& b) {
  float x0 = std::max(a.cx - a.w / 2, b.cx - b.w / 2);
  float y0 = std::max(a.cy - a.h / 2, b.cy - b.h / 2);
  float x1 = std::min(a.cx + a.w / 2, b.cx + b.w / 2);
  float y1 = std::min(a.cy + a.h / 2, b.cy + b.h / 2);
  float inter = std::max(0.0f, x1 - x0) * std::max(0.0f, y1 - y0);
  float uni = a.w * a.h + b.w * b.h - inter;
  return uni > 0 ? inter / uni : 0;
}
} // namespace

std::vector<Detection> weightedNms(std::vector<Detection> detections, float iou) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<Detection> kept;
  std::vector<bool> used(detections.size(), false);
  for (size_t i = 0; i < detections.size(); ++i) {
    if (used[i]) {
      continue;
    }
    // Candidates are compared with this box, not with the running mean, so a group cannot drift
    // along a chain of overlaps.
    const Detection& best = detections[i];
    Detection merged = best;
    merged.cx = merged.cy = merged.w = merged.h = 0;
    std::fill(merged.keypoints.begin(), merged.keypoints.end(), 0.0f);
    float total = 0;
    for (size_t j = i; j < detections.size(); ++j) {
      if (used[j] || overlap(best, detections[j]) <= iou) {
        continue;
      }
      used[j] = true;
      const Detection& d = detections[j];
      total += d.score;
      merged.cx += d.cx * d.score;
      merged.cy += d.cy * d.score;
      merged.w += d.w * d.score;
      merged.h += d.h * d.score;
      for (size_t k = 0; k < merged.keypoints.size(); ++k) {
        merged.keypoints[k] += d.keypoints[k] * d.score;
      }
    }
    // Scores 0.9 and 0.6 at cx 0.50 and 0.55 give (0.45 + 0.33) / 1.5 = 0.52.
    merged.cx /= total;
    merged.cy /= total;
    merged.w /= total;
    merged.h /= total;
    for (float& k : merged.keypoints) {
      k /= total;
    }
    // Taking the best score, not a mean, keeps the result in descending order.
    merged.score = best.score;
    kept.push_back(std::move(merged));
  }
  return kept;
}

} // namespace lanternfly::platform::ssd
