# PDF rendering: poppler-glib documents drawn through cairo image surfaces.
pkg_check_modules(LF_POPPLER REQUIRED IMPORTED_TARGET GLOBAL poppler-glib)
pkg_check_modules(LF_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
# The file reaches poppler as a GIO stream, which a render's cancel can cut.
pkg_check_modules(LF_GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_POPPLER PkgConfig::LF_CAIRO PkgConfig::LF_GIO)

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

# libFuzzer target over document opening.
lf_add_fuzzer(pdf_open_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/PdfOpenFuzz.cpp
              LIBS LanternflyPlatform SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
