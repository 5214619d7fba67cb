#pragma once
// The fixture photographs (../shared/fixtures/vision/) as BGRA buffers, and
// the hand-marked places the tests check detections against.

#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/PixelBuffer.h"

namespace lanternfly::test {

inline std::filesystem::path photoPath(const std::string& name) {
  return std::filesystem::path(LF_FIXTURES_DIR) / "vision" / name;
}

inline platform::PixelBufferRef bufferFrom(const cv::Mat& bgr) {
  auto buffer = std::make_shared<platform::PixelBuffer>(bgr.cols, bgr.rows);
  cv::Mat target(bgr.rows, bgr.cols, CV_8UC4, buffer->data(), buffer->stride());
  cv::cvtColor(bgr, target, cv::COLOR_BGR2BGRA);
  return buffer;
}

// The photo as BGR, empty when the file is absent.
inline cv::Mat photo(const std::string& name) { return cv::imread(photoPath(name).string(), cv::IMREAD_COLOR); }

// A skip with the reason when the fixture is absent.
#define LF_REQUIRE_PHOTO(mat, name)                                                                              \
  cv::Mat mat = lanternfly::test::photo(name);                                                                   \
  if (mat.empty()) {                                                                                             \
    GTEST_SKIP() << "fixture photo " << lanternfly::test::photoPath(name) << " is absent (../shared/fixtures/vision)"; \
  }

// A region of a photo in its pixels, top-left origin.
struct Region {
  float left, top, right, bottom;
  bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

} // namespace lanternfly::test
