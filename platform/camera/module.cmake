# Camera capture: V4L2 (kernel headers), libudev for hot-plug, libyuv and
# libjpeg-turbo for conversion to BGRA.
pkg_check_modules(LF_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LF_UDEV REQUIRED IMPORTED_TARGET libudev)
find_path(LF_LIBYUV_INCLUDE libyuv.h REQUIRED)
find_library(LF_LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(LanternflyPlatform SYSTEM PRIVATE ${LF_LIBYUV_INCLUDE})
target_link_libraries(LanternflyPlatform PRIVATE ${LF_LIBYUV_LIBRARY} PkgConfig::LF_TURBOJPEG PkgConfig::LF_UDEV)

# libFuzzer target over converting camera frames (motion JPEG above all,
# whose bytes come from the camera's own encoder).
lf_add_fuzzer(mjpeg_frame_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/MjpegFrameFuzz.cpp
              LIBS LanternflyPlatform SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
