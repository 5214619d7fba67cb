/*
 * Checks how a page is fitted into a target box: the smaller of the two side ratios becomes the
 * scale, and both sides are rounded to whole pixels of at least 1. Input without a usable area
 * gives no raster, while a merely oversized one is scaled down to the pixel budget. The tests are
 * tables of page and target pairs, with no rendering involved.
 */
#include "shared/Slides/PageRaster.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using lanternfly::PageRaster;
using lanternfly::PixelSize;
using lanternfly::platform::PdfPageSize;

// The scale is expected as the exact ratio, not recomputed from the rounded sides: a 5 x 2 page in
// a 100 x 1 box has scale 0.5 and becomes 3 x 1, although 3 / 5 is 0.6.
TEST(PageRaster, FitsThePageInsideTheTargetKeepingItsAspect) {
  struct Case {
    PdfPageSize page;
    PixelSize target;
    int width, height;
    double scale;
  };
  for (const Case& c : std::vector<Case>{
           {{612, 792}, {2048, 2048}, 1583, 2048, 2048.0 / 792},  // letter portrait, precache size
           {{792, 612}, {200, 200}, 200, 155, 200.0 / 792},       // landscape thumbnail
           {{960, 540}, {1920, 1080}, 1920, 1080, 2},             // 16:9 slide, exact
           {{960, 540}, {1920, 1920}, 1920, 1080, 2},             // height left over
           {{100, 50}, {1000, 1000}, 1000, 500, 10},              // enlarged
           {{5, 2}, {100, 1}, 3, 1, 0.5},                         // 2.5 rounds away from zero
           {{1000, 1}, {100, 100}, 100, 1, 0.1},                  // a side never drops below 1
           {{612, 792}, {0.5, 1e9}, 1, 1, 0.5 / 612},
       }) {
    auto raster = PageRaster::fitting(c.page, c.target);
    ASSERT_TRUE(raster) << c.page.width << "x" << c.page.height;
    EXPECT_EQ(raster->width, c.width) << c.page.width << "x" << c.page.height;
    EXPECT_EQ(raster->height, c.height) << c.page.width << "x" << c.page.height;
    EXPECT_DOUBLE_EQ(raster->scale, c.scale);
  }
}

// In the last row the smaller ratio is 1e300, which gives a width of 1 but a height of 1e300. The
// 40000 x 40000 row is refused outright, whereas the next test has 20000 x 20000 reduced instead.
TEST(PageRaster, GivesNothingForPagesOrTargetsWithoutAreaOrTooLarge) {
  const double nan = std::nan("");
  struct Case {
    PdfPageSize page;
    PixelSize target;
  };
  for (const Case& c : std::vector<Case>{{{0, 792}, {100, 100}},
                                         {{612, -1}, {100, 100}},
                                         {{nan, 792}, {100, 100}},
                                         {{612, 792}, {0, 100}},
                                         {{612, 792}, {100, -100}},
                                         {{612, 792}, {nan, 100}},
                                         {{612, 792}, {INFINITY, INFINITY}},
                                         {{1, 1}, {40000, 40000}},
                                         {{1e-300, 1}, {1e300, 1e300}}}) {
    EXPECT_FALSE(PageRaster::fitting(c.page, c.target))
        << c.page.width << "x" << c.page.height << " into " << c.target.width << "x" << c.target.height;
  }
}

// However large the page or the size asked for, a raster stays within the
// pixel budget, its aspect kept; rasters within it are left as they are.
TEST(PageRaster, KeepsEveryRasterWithinThePixelBudget) {
  struct Case {
    PdfPageSize page;
    PixelSize target;
  };
  for (const Case& c : std::vector<Case>{{{612, 792}, {30000, 30000}},
                                         {{1, 1}, {20000, 20000}},
                                         {{14400, 14400}, {8192, 8192}},
                                         {{1e9, 1e8}, {32000, 32000}},
                                         {{200, 100}, {32767, 5000}}}) {
    auto raster = PageRaster::fitting(c.page, c.target);
    ASSERT_TRUE(raster) << c.page.width << "x" << c.page.height;
    EXPECT_LE(double(raster->width) * raster->height, PageRaster::maxPixels) << c.page.width << "x" << c.page.height;
    // The lower bound keeps a reduction from overshooting: at least 99% of the budget must be
    // used.
    EXPECT_GT(double(raster->width) * raster->height, 0.99 * PageRaster::maxPixels) << "reduced no more than needed";
    EXPECT_NEAR(double(raster->width) / raster->height, c.page.width / c.page.height,
                c.page.width / c.page.height * 0.01);
    // Rounding shifts the width by a fraction of a pixel; the tolerance of 1 / page width allows
    // one whole pixel.
    EXPECT_NEAR(raster->scale, raster->width / c.page.width, 1.0 / c.page.width) << "the scale follows the raster";
  }
  EXPECT_EQ(PageRaster::fitting({960, 540}, {3840, 2160}), (PageRaster{3840, 2160, 4})) << "4K fits as it is";
}
