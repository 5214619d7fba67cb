# PDF rendering: poppler-glib documents drawn through cairo image surfaces.
pkg_check_modules(LF_POPPLER REQUIRED IMPORTED_TARGET GLOBAL poppler-glib)
pkg_check_modules(LF_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_POPPLER PkgConfig::LF_CAIRO)

# Tests and benchmarks write their own PDFs with cairo's PDF surface
# (platform/pdf/tests/TestPdf.h). Their targets exist only once every module
# is configured, hence the deferred call.
function(lf_pdf_link_test_writers)
  foreach(target platform_pdf_tests shared_Slides_tests lanternfly_bench)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE PkgConfig::LF_CAIRO)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL lf_pdf_link_test_writers)

# libFuzzer target over document opening: clang only, -DLF_FUZZ=ON.
if(LF_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LF_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  add_executable(pdf_open_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/PdfOpenFuzz.cpp)
  target_compile_options(pdf_open_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(pdf_open_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(pdf_open_fuzz PRIVATE LanternflyPlatform)
  if(LF_BUILD_TESTS)
    # New inputs go to the first (build-tree) folder; the seeds stay read-only.
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/pdf_open_fuzz_corpus)
    add_test(NAME pdf_open_fuzz_smoke
             COMMAND pdf_open_fuzz -max_total_time=10 -seed=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
                     ${CMAKE_CURRENT_BINARY_DIR}/pdf_open_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
    # fontconfig keeps a few allocations for the life of the process.
    set_tests_properties(pdf_open_fuzz_smoke PROPERTIES
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
endif()
