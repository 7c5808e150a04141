# Test sources can be compiled a few to a translation unit. A test object
# spends most of its compile time parsing and instantiating the same
# GoogleTest, FlatBuffers, Boost and Core headers and generating their
# sanitized code; a unity translation unit does that once for its batch: the
# test objects build in about half the time. Not the default: in one unit a
# source also sees what the sources before it declare for themselves, and a
# neighbour's constant or overload can take the place of the one a test means
# without a word (scripts/check-unity-names lists every such name).
option(CORVANE_UNITY_TESTS "Compile the test sources of an area several to a translation unit" OFF)
set(CORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per unity translation unit")

# corvane_compile_in_batches(<target>)
function(corvane_compile_in_batches target)
  if(NOT CORVANE_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH_SIZE})
  # Every source is an included file in a unity translation unit, so GCC's
  # warning about classes that derive from a type of an unnamed namespace
  # inside a header fires for each test fixture kept in one.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# corvane_compile_alone(<sources...>)
# Test sources whose own helpers clash with, or could stand in for, a
# neighbour's names stay translation units of their own.
function(corvane_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
