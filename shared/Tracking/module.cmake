# The hand-pose feed scales camera frames down with libyuv before detection.
find_path(LF_TRACKING_LIBYUV_INCLUDE libyuv.h REQUIRED)
find_library(LF_TRACKING_LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(LanternflyShared SYSTEM PRIVATE ${LF_TRACKING_LIBYUV_INCLUDE})
target_link_libraries(LanternflyShared PRIVATE ${LF_TRACKING_LIBYUV_LIBRARY})
# The feeds' detectors (OpenCV) live in platform/vision.
target_link_libraries(LanternflyShared PRIVATE LanternflyVision)
