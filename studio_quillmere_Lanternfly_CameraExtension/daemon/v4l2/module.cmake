# The V4L2 loopback publisher converts BGRA to YUYV with libyuv. Debian's
# libyuv-dev ships no pkg-config file, so it is found by header and library.
find_path(LF_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LF_LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(LanternflyCameraDaemon PRIVATE ${LF_LIBYUV_INCLUDE_DIR})
target_link_libraries(LanternflyCameraDaemon PUBLIC ${LF_LIBYUV_LIBRARY})
