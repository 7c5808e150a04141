# corvane_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ENVIRONMENT <VAR=value...>] [RUN_SERIAL])
# One GoogleTest executable per area, linked against the library; each test
# case becomes a CTest test, run with ENVIRONMENT when given (e.g. a
# reporting level, which the library reads once when it is loaded).
# RUN_SERIAL keeps CTest from running the cases beside any other test: for
# cases whose emulated devices must answer within the real-time deadlines of
# the code under test, which a loaded machine would otherwise miss.
function(corvane_add_gtest name)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RUN_SERIAL" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Corvane GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    CORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    CORVANE_FLATC="${FLATC}"
    CORVANE_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/schema"
    CORVANE_PYTHON3="${DEBIAN_PYTHON3}")
  set(properties)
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

# Adds the `tests` folder beside the calling CMakeLists.txt when tests are built.
function(corvane_add_tests_directory)
  if(CORVANE_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()
