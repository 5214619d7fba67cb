#pragma once
// Shrinks a part of a BGRA picture straight into a model's float RGB input,
// in one pass over the source: each output pixel is the mean of the source
// area it covers (partial pixels weighted by how much of them it covers),
// rounded to a whole 8-bit level as an 8-bit shrunk picture would hold it,
// then mapped onto the model's value range. It gives what shrinking with
// OpenCV's area filter, converting to RGB and then to float gives, but
// without the intermediate pictures: the palm model's input from a 960 x
// 540 frame was a tenth of a palm search's cost that way, most of it the
// general area filter on the views whose scale is not a whole number.
//
// One thread at a time; the weight tables and the row buffer are kept
// between calls.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace lanternfly::platform {

class AreaScaler final {
public:
  // Whether `from` can be shrunk to `to` here: neither side larger than
  // the source's, none empty.
  static bool shrinks(cv::Size from, cv::Size to);

  // Writes `source` (CV_8UC4, BGRA, may be a view into a larger picture)
  // shrunk to `into`'s size into `target` (CV_32FC3) at `into`, each channel
  // as level * gain + offset for an 8-bit level 0...255; requires
  // shrinks(source size, into size) and `into` inside `target`.
  void shrink(const cv::Mat& source, cv::Mat& target, cv::Rect into, float gain, float offset);

  // For each output position along one axis, the source positions it
  // covers and their weights (summing to one), flat.
  struct Taps {
    std::vector<int> first;  // per output: index into source / weight
    std::vector<int> count;  // per output: how many
    std::vector<int> source; // source position of each tap
    std::vector<float> weight;
    void build(int sourceExtent, int outputExtent);
  };

private:
  Taps columns_;
  Taps rows_;
  std::vector<float> row_; // one output row summed over its source rows, 4 channels a pixel
};

} // namespace lanternfly::platform
