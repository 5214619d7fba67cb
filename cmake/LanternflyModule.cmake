# Shared build conventions. Every target includes from the repository root
# ("platform/Clock.h", "document-format/Manifest.h").

add_library(lf_options INTERFACE)
target_include_directories(lf_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(lf_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(LF_WERROR)
  target_compile_options(lf_options INTERFACE -Werror)
endif()
# In a unity build a source file's anonymous-namespace test fixtures sit in
# an included file, which GCC's subobject-linkage check takes for a header;
# the check stays on where each file is its own unit.
if(LF_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(lf_options INTERFACE -Wno-subobject-linkage)
endif()
# lld links the sanitizer build's test programs (over 100 MB each, with
# debug information) in a quarter of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LF_HAVE_LLD)
if(LF_HAVE_LLD)
  target_link_options(lf_options INTERFACE -fuse-ld=lld)
endif()
if(LF_SANITIZE AND LF_TSAN)
  message(FATAL_ERROR "LF_SANITIZE and LF_TSAN cannot be combined")
endif()
# The sanitizer builds keep line tables and function names (all a report's
# stack needs) but not the full debug information, which costs a tenth of
# their compile time and much of their link time. -DLF_FULL_DEBUG_INFO=ON
# keeps it for a debugger.
option(LF_FULL_DEBUG_INFO "Full debug information in the sanitizer builds" OFF)
if((LF_SANITIZE OR LF_TSAN) AND NOT LF_FULL_DEBUG_INFO)
  target_compile_options(lf_options INTERFACE -g1)
endif()
if(LF_TSAN)
  # Asio's fences are invisible to the sanitizer (GCC warns); its queues
  # synchronise through mutexes, which the sanitizer sees.
  target_compile_options(lf_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(lf_options INTERFACE -fsanitize=thread)
endif()
if(LF_SANITIZE)
  target_compile_options(lf_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(lf_options INTERFACE -fsanitize=address,undefined)
endif()
if(LF_FUZZ)
  # Every library of the fuzz build carries libFuzzer's coverage counters, so
  # the fuzzers are guided by the code they feed, not just by their harness.
  target_compile_options(lf_options INTERFACE -fsanitize=fuzzer-no-link)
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

# lf_test_program(<target>)
# What every GoogleTest program shares. In a unity build GoogleTest comes
# first in each batch: the test helpers live in lanternfly::testing, and
# after one file's `using namespace lanternfly;` GoogleTest's own headers,
# first included by a later file, would find `testing` ambiguous.
function(lf_test_program target)
  target_link_libraries(${target} PRIVATE lf_options GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <gmock/gmock.h>")
endfunction()

# lf_add_tests(<dir> <prefix> <libs...>)
# One GoogleTest executable per tests/ folder found at <dir>/tests and
# <dir>/<area>/tests, named <prefix>_tests or <prefix>_<area>_tests, each
# suite of it a CTest test (TestSuites.cmake). An area with a CMakeLists.txt
# of its own is its own target and adds its tests there.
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
    target_link_libraries(${name} PRIVATE ${ARGN})
    lf_test_program(${name})
    target_compile_definitions(${name} PRIVATE
      LF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      LF_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
    lf_add_test_suites(${name})
  endforeach()
endfunction()

# lf_require_in_ci(<folder> <what>)
# Outside CI a test or fuzzer whose shared fixtures are absent skips with its
# reason (a developer's partial checkout). In CI (CI=true) a silent skip
# would hide lost coverage, so the configure stops and names the folder.
function(lf_require_in_ci dir what)
  if("$ENV{CI}" STREQUAL "true" AND NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "${what}: ${dir} does not exist. CI=true needs every fixture folder; "
                        "outside CI the tests that read it skip.")
  endif()
endfunction()

# lf_add_fuzzer(<name> <source> LIBS <libs...> [SOURCES <files...>] [SEEDS <dirs...>])
# A libFuzzer target (clang only, -DLF_FUZZ=ON). Its name is recorded so that
# `make fuzz-smoke` builds and runs every fuzzer over its seed folders; seed
# folders that do not exist (fixtures absent) are left out, except in CI.
# SOURCES compiles a module's own files into the fuzzer where linking its
# whole library would build far more than the reader under test.
function(lf_add_fuzzer name source)
  if(NOT LF_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LF_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LIBS;SOURCES;SEEDS")
  add_executable(${name} ${source} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  set(seeds "")
  foreach(dir ${arg_SEEDS})
    lf_require_in_ci(${dir} "the seed folder of ${name}")
    if(IS_DIRECTORY ${dir})
      list(APPEND seeds ${dir})
    endif()
  endforeach()
  # One line per fuzzer: its binary, then its seed folders.
  string(REPLACE ";" " " seed_text "${seeds}")
  set_property(GLOBAL APPEND_STRING PROPERTY LF_FUZZERS "$<TARGET_FILE:${name}> ${seed_text}\n")
  set_property(GLOBAL APPEND PROPERTY LF_FUZZER_TARGETS ${name})
endfunction()

# Writes the list of fuzzers for `make fuzz-smoke` (build/fuzz/fuzzers.txt)
# and a target that builds them all; called once every area is configured.
function(lf_write_fuzzer_list)
  get_property(lines GLOBAL PROPERTY LF_FUZZERS)
  get_property(targets GLOBAL PROPERTY LF_FUZZER_TARGETS)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
  add_custom_target(lf_fuzzers DEPENDS ${targets})
endfunction()
