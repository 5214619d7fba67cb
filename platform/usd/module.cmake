# USD reader: LZ4 for the sections and arrays of binary layers, zlib for the
# CRC-32 of package entries.
pkg_check_modules(LF_LZ4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)
find_package(ZLIB REQUIRED)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_LZ4 ZLIB::ZLIB)

# libFuzzer target over opening a model and extracting its scene; the fixture
# models are read in place as extra seeds.
lf_add_fuzzer(usd_scene_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/UsdSceneFuzz.cpp
              LIBS LanternflyPlatform
              SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus ${PROJECT_SOURCE_DIR}/../shared/fixtures/usd)
