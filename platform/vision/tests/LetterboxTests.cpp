// The models' input as the detectors fill it: a view of a real photo shrunk
// straight into float RGB must hold what shrinking it as an 8-bit picture
// with OpenCV's area filter, turning it to RGB and scaling it to the model's
// range gives, black bands and all, for every kind of view the detectors
// cut.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "platform/vision/DnnModel.h"
#include "platform/vision/tests/Photos.h"

using namespace lanternfly;
using namespace lanternfly::platform;

namespace {

// The same view the 8-bit way, placed where the letterbox says it put it.
cv::Mat byEightBitPictures(const cv::Mat& bgra, const Letterbox& box, const ImageSquare& view, float lo, float hi) {
  const int x0 = std::clamp(static_cast<int>(std::floor(view.left)), 0, bgra.cols);
  const int y0 = std::clamp(static_cast<int>(std::floor(view.top)), 0, bgra.rows);
  const int x1 = std::clamp(static_cast<int>(std::ceil(view.left + view.side)), x0, bgra.cols);
  const int y1 = std::clamp(static_cast<int>(std::ceil(view.top + view.side)), y0, bgra.rows);
  const cv::Rect into(static_cast<int>(std::lround(box.padX + static_cast<float>(x0) * box.scale)),
                      static_cast<int>(std::lround(box.padY + static_cast<float>(y0) * box.scale)),
                      std::min(static_cast<int>(std::lround(static_cast<float>(x1 - x0) * box.scale)),
                               box.size - static_cast<int>(std::lround(box.padX + static_cast<float>(x0) * box.scale))),
                      std::min(static_cast<int>(std::lround(static_cast<float>(y1 - y0) * box.scale)),
                               box.size - static_cast<int>(std::lround(box.padY + static_cast<float>(y0) * box.scale))));
  cv::Mat canvas(box.size, box.size, CV_8UC3, cv::Scalar::all(0)), scaled, out;
  cv::resize(bgra(cv::Rect(x0, y0, x1 - x0, y1 - y0)), scaled, into.size(), 0, 0, cv::INTER_AREA);
  cv::cvtColor(scaled, canvas(into), cv::COLOR_BGRA2RGB);
  canvas.convertTo(out, CV_32FC3, (hi - lo) / 255.0, lo);
  return out;
}

TEST(Letterbox, ShrinksEveryKindOfViewAsEightBitPicturesWould) {
  LF_REQUIRE_PHOTO(bgr, "faces.jpg");
  cv::Mat frame, bgra;
  cv::resize(bgr, frame, cv::Size(960, 540), 0, 0, cv::INTER_AREA);
  cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
  struct Case {
    const char* what;
    ImageSquare view;
    int size;
    float lo, hi;
  };
  const Case cases[] = {
      {"whole frame, bands above and below (a whole-number scale)", ImageSquare::around(960, 540), 192, 0, 1},
      {"from further off, bands all round", ImageSquare::around(960, 540, 0.6f), 192, 0, 1},
      {"a closer square inside", {300, 90, 360}, 192, 0, 1},
      {"a square reaching past the corner", {700.5f, 380.25f, 300}, 192, 0, 1},
      {"the face model's whole frame and range", ImageSquare::around(960, 540), 128, -1, 1},
      {"a square as large as the input", {10, 20, 192}, 192, 0, 1},
  };
  Letterbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.fill(bgra, c.size, c.lo, c.hi, c.view);
    ASSERT_EQ(box.rgb.size(), cv::Size(c.size, c.size));
    ASSERT_EQ(box.rgb.type(), CV_32FC3);
    const cv::Mat expected = byEightBitPictures(bgra, box, c.view, c.lo, c.hi);
    // In 8-bit levels: the same everywhere but where summing in another
    // order tips a rounding (none seen), never by more than one level.
    const cv::Mat levels = cv::Mat(cv::abs(box.rgb - expected) * (255.0 / (c.hi - c.lo))).reshape(1);
    double worst = 0;
    cv::minMaxLoc(levels, nullptr, &worst);
    EXPECT_LE(worst, 1.0 + 1e-3);
    EXPECT_LE(cv::countNonZero(levels > 1e-3), static_cast<int>(levels.total() / 1000));
  }
}

} // namespace
