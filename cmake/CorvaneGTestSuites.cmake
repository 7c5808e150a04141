# Run by CTest before the tests (see corvane_discover_gtest_suites): lists the
# cases of one GoogleTest executable and writes one CTest test per suite, so
# that a process start (sanitizer runtime, relocating the library) is paid
# once per suite rather than once per case. A typed suite's instances
# (Suite/0, Suite/1, ...) make one test named after the suite. Suites named
# in SEPARATE_CASES keep one test, and one process, per case.

# IN_LIST, whatever policies the including CTest file runs under.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
function(corvane_write_gtest_suites)
  cmake_parse_arguments(ARG "" "EXECUTABLE;WORKING_DIRECTORY;CTEST_FILE;ENVIRONMENT;RUN_SERIAL"
    "EXECUTOR;SEPARATE_CASES" ${ARGN})
  execute_process(COMMAND ${ARG_EXECUTOR} "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${ARG_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
  endif()
  # Type and parameter values follow a '#'; they can hold list separators.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(groups)
  set(separateTests)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "/[0-9]+$" "" group "${suite}")
    elseif(line MATCHES "^  ([^ ]+)$" AND DEFINED suite)
      if(group IN_LIST ARG_SEPARATE_CASES)
        list(APPEND separateTests "${suite}.${CMAKE_MATCH_1}")
      elseif(NOT "${suite}.*" IN_LIST "filter_${group}")
        list(APPEND groups "${group}")
        list(APPEND "filter_${group}" "${suite}.*")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES groups)
  foreach(group IN LISTS ARG_SEPARATE_CASES)
    if(NOT separateTests MATCHES "(^|;)${group}(/[0-9]+)?\\.")
      message(FATAL_ERROR "${ARG_EXECUTABLE} has no suite ${group} to run case by case")
    endif()
  endforeach()

  # gtest's summary when every case that ran skipped itself and none failed:
  # nothing but the list of skipped cases follows the pass count.
  set(allSkipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
  set(properties "WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==] SKIP_REGULAR_EXPRESSION [==[${allSkipped}]==]")
  if(ARG_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
  endif()
  if(ARG_RUN_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  set(command)
  foreach(word IN LISTS ARG_EXECUTOR ARG_EXECUTABLE)
    string(APPEND command " [==[${word}]==]")
  endforeach()

  set(content)
  foreach(group IN LISTS groups)
    list(JOIN "filter_${group}" ":" filter)
    string(APPEND content "add_test([==[${group}]==]${command} [==[--gtest_filter=${filter}]==])\n")
    string(APPEND content "set_tests_properties([==[${group}]==] PROPERTIES ${properties})\n")
    if(group MATCHES "^DISABLED_")
      string(APPEND content "set_tests_properties([==[${group}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
  foreach(test IN LISTS separateTests)
    string(APPEND content "add_test([==[${test}]==]${command} [==[--gtest_filter=${test}]==])\n")
    string(APPEND content "set_tests_properties([==[${test}]==] PROPERTIES ${properties})\n")
  endforeach()
  file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()
cmake_policy(POP)
