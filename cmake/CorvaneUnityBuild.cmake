# Test sources, and in the sanitized build the library's, are compiled a few
# to a translation unit. An object there spends most of its compile time
# parsing and instantiating the same GoogleTest, FlatBuffers, Boost and Core
# headers and generating their sanitized code; a unity translation unit does
# that once for its batch: those objects build in about half the time. In one
# unit a source also sees what the sources before it declare for themselves,
# and a neighbour's constant or overload could take the place of the one it
# means without a word: scripts/check-unity-names, run by scripts/test after
# the build, lists every such name, and corvane_compile_alone() keeps one of
# the two sources apart.
option(CORVANE_UNITY_TESTS "Compile the test sources of an area, and the sanitized library, several to a translation unit" ON)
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

# corvane_compile_library_in_batches(<target>)
# The sanitized test build compiles the library a batch of sources to a
# translation unit too: there each source costs most in parsing and sanitized
# code generation of the same headers. Release builds (benchmarks, the
# installed library) keep one object per source, as they are shipped.
function(corvane_compile_library_in_batches target)
  if(NOT (CORVANE_UNITY_TESTS AND CORVANE_BUILD_TESTS AND CORVANE_SANITIZE))
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH_SIZE})
  # The C drivers name their static bus helpers alike (one file per bus) and
  # include no heavy headers: batching them would only make them clash.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  corvane_compile_alone(${sources})
endfunction()

# corvane_compile_library_alone(<sources...>)
# corvane_compile_alone() for library sources, whose target lives in library/.
function(corvane_compile_library_alone)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY Corvane PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
