# corvane_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ENVIRONMENT <VAR=value>] [RUN_SERIAL]
#                   [FAMILY <executable>])
# One GoogleTest executable per area, linked against the library; each test
# case becomes a CTest test, run with ENVIRONMENT when given (e.g. a
# reporting level, which the library reads once when it is loaded).
# RUN_SERIAL keeps CTest from running the cases beside any other test: for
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
  cmake_parse_arguments(ARG "RUN_SERIAL" "FAMILY" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(ARG_FAMILY)
    if(ARG_ENVIRONMENT OR ARG_RUN_SERIAL)
      message(FATAL_ERROR "${name}: the tests of a family share one executable's settings")
    endif()
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC Corvane GTest::gtest GTest::gmock ${ARG_LIBS})
    corvane_compile_for_executable(${name})
    target_link_libraries(${ARG_FAMILY} PRIVATE ${name})
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Corvane GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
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
  set(properties)
  list(LENGTH ARG_ENVIRONMENT environmentCount)
  if(environmentCount GREATER 1)
    # gtest_discover_tests splits a list-valued property: every entry after
    # the first would be dropped without a word.
    message(FATAL_ERROR "${name}: give at most one ENVIRONMENT entry")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(properties)
    set(properties PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} ${properties})
endfunction()

# corvane_add_gtest_family(<executable>)
# The GoogleTest executable that the areas naming it as their FAMILY link
# into; its cases become CTest tests under their own names, as before.
function(corvane_add_gtest_family name)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  add_executable(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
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
