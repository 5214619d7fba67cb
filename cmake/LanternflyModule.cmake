# Shared build conventions. Every target includes from the repository root
# ("platform/Clock.h", "document-format/Manifest.h").

add_library(lf_options INTERFACE)
target_include_directories(lf_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(lf_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(LF_WERROR)
  target_compile_options(lf_options INTERFACE -Werror)
endif()
if(LF_SANITIZE)
  target_compile_options(lf_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(lf_options INTERFACE -fsanitize=address,undefined)
endif()

# lf_collect_sources(<out-var> <dir>)
# All .cpp/.c files below <dir>, except those under tests/, fuzz/ or bench/ folders.
function(lf_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|bench)/")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# lf_include_module_fragments(<dir>)
# Each area folder may carry a module.cmake that adds its own link
# dependencies to the enclosing target; this keeps areas independent.
macro(lf_include_module_fragments dir)
  file(GLOB _lf_frags CONFIGURE_DEPENDS ${dir}/*/module.cmake ${dir}/module.cmake)
  foreach(_lf_frag ${_lf_frags})
    include(${_lf_frag})
  endforeach()
endmacro()

# lf_add_tests(<dir> <prefix> <libs...>)
# One GoogleTest executable per tests/ folder found at <dir>/tests and
# <dir>/<area>/tests, named <prefix>_tests or <prefix>_<area>_tests. An area
# with a CMakeLists.txt of its own is its own target and adds its tests there.
function(lf_add_tests dir prefix)
  if(NOT LF_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/tests ${dir}/*/tests)
  foreach(tdir ${test_dirs})
    if(NOT IS_DIRECTORY ${tdir})
      continue()
    endif()
    file(GLOB tsrcs CONFIGURE_DEPENDS ${tdir}/*.cpp)
    if(NOT tsrcs)
      continue()
    endif()
    get_filename_component(parent ${tdir} DIRECTORY)
    if(NOT parent STREQUAL dir AND EXISTS ${parent}/CMakeLists.txt)
      continue()
    endif()
    if(parent STREQUAL dir)
      set(name ${prefix}_tests)
    else()
      get_filename_component(area ${parent} NAME)
      set(name ${prefix}_${area}_tests)
    endif()
    add_executable(${name} ${tsrcs})
    target_link_libraries(${name} PRIVATE ${ARGN} lf_options GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      LF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      LF_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 240)
  endforeach()
endfunction()
