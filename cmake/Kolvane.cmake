# Helpers shared by every subsystem folder.
#
# kolvane_library(NAME [DEPS targets...])
#   A static library of every .c/.cc file below the calling folder, except those in
#   tests/ and in sub-folders that have a CMakeLists.txt of their own. Headers are
#   included from the repository root ("sdk/commons/packer.h").
#
# kolvane_tests(NAME [BINARY SUBSYSTEM] [DEPS targets...])
#   The GoogleTest cases of tests/*.cc (recursively), linked with the library NAME and
#   gtest_main, each test registered with CTest. They form the binary NAME_tests, or,
#   for a subsystem that spans several folders, SUBSYSTEM_tests, which every folder of
#   that subsystem joins.

function(_kolvane_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.c" "${dir}/*.cc" "${dir}/*.cpp")
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(result "")
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel "${dir}" "${f}")
    if(rel MATCHES "(^|/)tests/")
      continue()
    endif()
    set(skip FALSE)
    foreach(n IN LISTS nested)
      get_filename_component(ndir "${n}" DIRECTORY)
      string(FIND "${f}" "${ndir}/" pos)
      if(pos EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND result "${f}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kolvane_library name)
  cmake_parse_arguments(K "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  _kolvane_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${K_DEPS} Threads::Threads PRIVATE ${K_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${K_DEPS} Threads::Threads)
  endif()
endfunction()

function(kolvane_tests name)
  cmake_parse_arguments(K "" "BINARY" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.c")
  if(NOT srcs)
    return()
  endif()
  set(binary ${name}_tests)
  if(K_BINARY)
    set(binary ${K_BINARY}_tests)
  endif()
  if(TARGET ${binary})
    target_sources(${binary} PRIVATE ${srcs})
    target_link_libraries(${binary} PRIVATE ${name} ${K_DEPS})
    return()
  endif()
  add_executable(${binary} ${srcs})
  target_link_libraries(${binary} PRIVATE ${name} ${K_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${binary} PRIVATE
    KOLVANE_SHARED_DIR="${KOLVANE_SHARED_DIR}"
    KOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KOLVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${binary} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# kolvane_bench(NAME sources... DEPS targets...): a Google Benchmark binary in build/bench.
function(kolvane_bench name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name}_bench ${K_UNPARSED_ARGUMENTS})
  target_link_libraries(${name}_bench PRIVATE ${K_DEPS} benchmark::benchmark_main)
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
