# Text segmentation over ICU.
pkg_check_modules(LF_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_ICU)
