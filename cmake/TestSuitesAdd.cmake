# Run by CTest (see TestSuites.cmake): lists the tests of one GoogleTest
# program and writes one CTest test per test suite into TESTS_FILE.

# Seconds a suite may take: what each of its test cases was given when every
# case ran as a process of its own.
set(LF_TEST_CASE_TIMEOUT 240)

# Matches a suite's output only when every test in it was skipped: the
# summary's skip list must end the output, so a failure (listed after the
# skips), a crash (no summary) or a sanitizer report at exit (after it) never
# passes for a skip.
set(LF_SUITE_ALL_SKIPPED
  "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

function(lf_write_test_suites)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;EXECUTABLE;WORKING_DIRECTORY;TESTS_FILE;ENVIRONMENT" "")
  execute_process(
    COMMAND "${arg_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${arg_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
  endif()

  # Parameter values follow a '#' and may hold anything; names never hold
  # list separators or brackets.
  string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
  string(REGEX REPLACE "[][;]" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\. *$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
      # Disabled tests stay out, as GoogleTest leaves them out of a run.
      if(CMAKE_MATCH_1 MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
        continue()
      endif()
      if(NOT DEFINED count_${suite})
        set(count_${suite} 0)
        list(APPEND suites "${suite}")
      endif()
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    set(count ${count_${suite}})
    math(EXPR timeout "${LF_TEST_CASE_TIMEOUT} * ${count}")
    set(name "${arg_TARGET}:${suite}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${arg_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES\n"
      "  WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==]\n"
      "  TIMEOUT ${timeout}\n"
      # Larger suites start first, so none is left running alone at the end.
      "  COST ${count}\n"
      "  SKIP_REGULAR_EXPRESSION [==[${LF_SUITE_ALL_SKIPPED}]==]\n")
    if(arg_ENVIRONMENT)
      string(APPEND script "  ENVIRONMENT [==[${arg_ENVIRONMENT}]==]\n")
    endif()
    string(APPEND script ")\n")
  endforeach()
  if(NOT suites)
    string(APPEND script "add_test([==[${arg_TARGET}_HAS_NO_TESTS]==] [==[${arg_TARGET}_HAS_NO_TESTS]==])\n")
  endif()
  file(WRITE "${arg_TESTS_FILE}" "${script}")
endfunction()
