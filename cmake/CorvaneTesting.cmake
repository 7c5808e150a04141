# corvane_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ENVIRONMENT <VAR=value>] [RUN_SERIAL]
#                   [SEPARATE_CASES <suites...>] [FAMILY <executable>])
# One GoogleTest executable per area, linked against the library; each test
# suite becomes a CTest test (see corvane_discover_gtest_suites), run with
# ENVIRONMENT when given (e.g. a reporting level, which the library reads
# once when it is loaded).
# RUN_SERIAL keeps CTest from running the suites beside any other test: for
# cases whose emulated devices must answer within the real-time deadlines of
# the code under test, which a loaded machine would otherwise miss.
# FAMILY builds the sources as an object library <name> linked into the
# executable that corvane_add_gtest_family() made: one link step for many
# areas. Its members share that executable's environment and run folder, so
# only areas without ENVIRONMENT, RUN_SERIAL or process-wide hooks (an
# allocation counter, a main of their own) join one.
function(corvane_add_gtest name)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RUN_SERIAL" "FAMILY" "SOURCES;LIBS;ENVIRONMENT;SEPARATE_CASES" ${ARGN})
  if(ARG_FAMILY)
    if(ARG_ENVIRONMENT OR ARG_RUN_SERIAL OR ARG_SEPARATE_CASES)
      message(FATAL_ERROR "${name}: the tests of a family share one executable's settings")
    endif()
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC Corvane GTest::gtest GTest::gmock ${ARG_LIBS})
    corvane_compile_for_executable(${name})
    target_link_libraries(${ARG_FAMILY} PRIVATE ${name})
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Corvane GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
    corvane_link_test_executable(${name})
  endif()
  corvane_compile_in_batches(${name})
  target_compile_definitions(${name} PRIVATE
    CORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    CORVANE_FLATC="${FLATC}"
    CORVANE_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/schema"
    CORVANE_PYTHON3="${DEBIAN_PYTHON3}")
  if(ARG_FAMILY)
    return()
  endif()
  # The environment is handed on as one entry: a second would be lost.
  list(LENGTH ARG_ENVIRONMENT environmentCount)
  if(environmentCount GREATER 1)
    message(FATAL_ERROR "${name}: give at most one ENVIRONMENT entry")
  endif()
  set(options)
  if(ARG_RUN_SERIAL)
    list(APPEND options RUN_SERIAL)
  endif()
  corvane_discover_gtest_suites(${name} ENVIRONMENT "${ARG_ENVIRONMENT}" ${options}
    SEPARATE_CASES ${ARG_SEPARATE_CASES})
endfunction()

# corvane_add_gtest_family(<executable> [SEPARATE_CASES <suites...>])
# The GoogleTest executable that the areas naming it as their FAMILY link
# into; its suites become CTest tests under their own names, as before.
function(corvane_add_gtest_family name)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SEPARATE_CASES" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  corvane_link_test_executable(${name})
  corvane_discover_gtest_suites(${name} SEPARATE_CASES ${ARG_SEPARATE_CASES})
endfunction()

# corvane_discover_gtest_suites(<executable> [ENVIRONMENT <VAR=value>] [RUN_SERIAL]
#                               [SEPARATE_CASES <suites...>])
# Each GoogleTest suite of the executable becomes one CTest test named after
# it (its cases run in one process), listed when CTest starts, so a rebuilt
# executable is listed again. A suite named in SEPARATE_CASES keeps one test,
# and one process, per case: for cases that cannot share a process.
function(corvane_discover_gtest_suites name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "ENVIRONMENT" "SEPARATE_CASES" ${ARGN})
  get_property(executor TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  set(testsFile "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(includeFile "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  set(script "${PROJECT_SOURCE_DIR}/cmake/CorvaneGTestSuites.cmake")
  set(executable "$<TARGET_FILE:${name}>")
  file(GENERATE OUTPUT "${includeFile}" CONTENT
"if(EXISTS [==[${executable}]==])
  if(NOT EXISTS [==[${testsFile}]==] OR
     NOT [==[${testsFile}]==] IS_NEWER_THAN [==[${executable}]==] OR
     NOT [==[${testsFile}]==] IS_NEWER_THAN [==[${script}]==] OR
     NOT [==[${testsFile}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${script}]==])
    corvane_write_gtest_suites(
      EXECUTABLE [==[${executable}]==]
      EXECUTOR [==[${executor}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      CTEST_FILE [==[${testsFile}]==]
      ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]
      RUN_SERIAL [==[${ARG_RUN_SERIAL}]==]
      SEPARATE_CASES [==[${ARG_SEPARATE_CASES}]==])
  endif()
  include([==[${testsFile}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${includeFile}")
endfunction()

# Adds the `tests` folder beside the calling CMakeLists.txt when tests are built.
function(corvane_add_tests_directory)
  if(CORVANE_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

# Objects that end up in an executable but are not built by one get the
# executables' code-generation flags (position-independent executable code).
function(corvane_compile_for_executable target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
endfunction()

# A test executable starts once per suite; linked position-dependent, the
# loader has far fewer relocations to apply (under the sanitizers most of
# a start). Only the executable: the libraries it loads stay PIC. lld, where
# installed, links it in a third of GNU ld's time.
function(corvane_link_test_executable target)
  target_link_options(${target} PRIVATE -no-pie $<$<BOOL:${CORVANE_LLD}>:-fuse-ld=lld>)
endfunction()
