# Text segmentation, comparison and trimming over ICU.
pkg_check_modules(LF_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_ICU)
