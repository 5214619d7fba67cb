# lf_add_test_suites(<target> [ENVIRONMENT <VAR=value>...])
# Registers a GoogleTest program with CTest as one test per test suite
# ("<target>:<Suite>", run with --gtest_filter=<Suite>.*), listed from the
# program as soon as it is linked (a step of the build, so on a cold build the
# listing runs beside other compiles instead of one program after another
# when CTest starts), and again by CTest if the list is older than the program.
#
# A suite rather than every test case is one process: each process of the
# sanitizer build spends a second or more of CPU loading and relocating its
# two hundred libraries (the sanitizers' data make millions of relocations)
# and checking for leaks at exit, and a suite's GL tests share one context.
# Every test still runs, each suite in a process of its own; ctest -R selects
# suites, and a failure names its test in the output. A suite is reported
# skipped only when every test in it skipped.
#
# Every suite gets the build tree's shader cache folder
# (LF_TEST_SHADER_CACHE): GL tests compile the same few shaders in every
# test, and with software rendering compiling them is most of such a test's
# time; without the folder the tests run with no on-disk cache at all.
set(LF_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesAdd.cmake)

function(lf_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENVIRONMENT")
  list(APPEND arg_ENVIRONMENT "LF_TEST_SHADER_CACHE=${PROJECT_BINARY_DIR}/test-shader-cache")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(tests_file "${base}_tests.cmake")
  string(REPLACE ";" "\\;" environment "${arg_ENVIRONMENT}")
  set(list_script "${base}_list.cmake")
  string(CONCAT list_content
    "include(\"${LF_TEST_SUITES_SCRIPT}\")\n"
    "lf_write_test_suites(\n"
    "  TARGET [==[${target}]==]\n"
    "  EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "  WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "  TESTS_FILE [==[${tests_file}]==]\n"
    "  ENVIRONMENT [==[${environment}]==])\n")
  file(GENERATE OUTPUT "${list_script}" CONTENT "${list_content}")
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"${LF_TEST_SUITES_SCRIPT}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"${list_script}\")\n"
    "    include(\"${list_script}\")\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
  # Listing only starts the program: leaks the libraries leave at exit are
  # the test run's business (with its suppressions), not the listing's.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${CMAKE_COMMAND} -P "${list_script}"
    VERBATIM)
endfunction()
