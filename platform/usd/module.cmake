# USD reader: LZ4 for the sections and arrays of binary layers, zlib for the
# CRC-32 of package entries.
pkg_check_modules(LF_LZ4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)
find_package(ZLIB REQUIRED)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_LZ4 ZLIB::ZLIB)

# libFuzzer target over opening a model and extracting its scene: clang only,
# -DLF_FUZZ=ON. The fixture models are read in place as extra seeds.
if(LF_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LF_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  add_executable(usd_scene_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/UsdSceneFuzz.cpp)
  target_compile_options(usd_scene_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(usd_scene_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(usd_scene_fuzz PRIVATE LanternflyPlatform)
  if(LF_BUILD_TESTS)
    # New inputs go to the first (build-tree) folder; the seeds stay read-only.
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/usd_scene_fuzz_corpus)
    set(lf_usd_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/../shared/fixtures/usd)
      list(APPEND lf_usd_fuzz_seeds ${PROJECT_SOURCE_DIR}/../shared/fixtures/usd)
    endif()
    add_test(NAME usd_scene_fuzz_smoke
             COMMAND usd_scene_fuzz -max_total_time=10 -seed=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
                     ${CMAKE_CURRENT_BINARY_DIR}/usd_scene_fuzz_corpus ${lf_usd_fuzz_seeds})
  endif()
endif()
