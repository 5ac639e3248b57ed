# Helpers shared by every subsystem folder.
include("${CMAKE_CURRENT_LIST_DIR}/TestGroups.cmake")
#
# kolvane_library(NAME [DEPS targets...])
#   A static library of every .c/.cc file below the calling folder, except those in
#   tests/ and in sub-folders that have a CMakeLists.txt of their own. Headers are
#   included from the repository root ("sdk/commons/packer.h").
#
# kolvane_tests(NAME [BINARY SUBSYSTEM] [DEPS targets...])
#   The GoogleTest cases of tests/*.cc (recursively), linked with the library NAME and
#   the test main (a private home each), each test registered with CTest (grouped by
#   cmake/TestGroups.cmake). They form the binary NAME_tests, or,
#   for a subsystem that spans several folders, SUBSYSTEM_tests, which every folder of
#   that subsystem joins; it is built in the folder whose library is named
#   SUBSYSTEM, where there is one.
#
# Objective-C++ (.mm): when clang-14, GCC's Objective-C runtime, GNUstep Base and the
# blocks runtime are all present, KOLVANE_OBJC is ON, OBJCXX is enabled (always built
# by clang-14, whatever CXX is) and both helpers above also take the .mm files, which
# link kolvane_objc_runtime. Folders of Objective-C code return early when it is OFF.

function(_kolvane_sources out dir)
  set(patterns "${dir}/*.c" "${dir}/*.cc" "${dir}/*.cpp")
  if(KOLVANE_OBJC)
    list(APPEND patterns "${dir}/*.mm")
  endif()
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${patterns})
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
    if(KOLVANE_OBJC AND srcs MATCHES "\\.mm(;|$)")
      target_link_libraries(${name} PUBLIC kolvane_objc_runtime)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${K_DEPS} Threads::Threads)
  endif()
endfunction()

function(kolvane_tests name)
  cmake_parse_arguments(K "" "BINARY" "DEPS" ${ARGN})
  set(patterns "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.c")
  if(KOLVANE_OBJC)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.mm")
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${patterns})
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
    # The binary lies in its subsystem's own folder (the one whose library gives
    # it its name), whichever of the subsystem's folders comes first.
    if(binary STREQUAL "${name}_tests")
      set_target_properties(${binary} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    return()
  endif()
  add_executable(${binary} ${srcs})
  target_link_libraries(${binary} PRIVATE ${name} ${K_DEPS} GTest::gmock kolvane_test_main)
  if(KOLVANE_OBJC AND srcs MATCHES "\\.mm(;|$)")
    target_link_libraries(${binary} PRIVATE kolvane_objc_runtime)
    # Under the sanitizers the binary runs (listing included) with the runtime's own
    # suppressions added to the caller's options.
    if(KOLVANE_SANITIZE OR KOLVANE_FUZZ)
      set_property(TARGET ${binary} PROPERTY CROSSCOMPILING_EMULATOR
                   "${CMAKE_SOURCE_DIR}/sdk/objc/tests/with_runtime_suppressions.sh")
    endif()
  endif()
  target_compile_definitions(${binary} PRIVATE
    KOLVANE_SHARED_DIR="${KOLVANE_SHARED_DIR}"
    KOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KOLVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  kolvane_discover_tests(${binary} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# The main every test binary links: GoogleTest's, run with a private HOME and XDG
# folders under $TMPDIR (tests/support/private_home_main.cc).
add_library(kolvane_test_main STATIC "${CMAKE_CURRENT_LIST_DIR}/../tests/support/private_home_main.cc")
target_include_directories(kolvane_test_main PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(kolvane_test_main PUBLIC GTest::gtest Threads::Threads)

# kolvane_discover_tests(BINARY [gtest_discover_tests options...])
#   Registers the binary's GoogleTest cases with CTest. The groups that
#   cmake/TestGroups.cmake names for BINARY (a gtest filter each) are registered
#   apart, with their label and the cores they hold (PROCESSORS, which ctest -j
#   counts), the rest without; a test falls in the first group that matches it.
function(kolvane_discover_tests binary)
  cmake_parse_arguments(D "" "" "PROPERTIES" ${ARGN})
  set(common DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${D_UNPARSED_ARGUMENTS})
  set(taken "")
  foreach(group IN LISTS KOLVANE_TEST_GROUPS_${binary})
    if(NOT group MATCHES "^([a-z_]+):([0-9]+):(([0-9]+):)?(.+)$")
      message(FATAL_ERROR "cmake/TestGroups.cmake: '${group}' of ${binary} is not LABEL:PROCESSORS[:COST]:FILTER")
    endif()
    set(label "${CMAKE_MATCH_1}")
    set(processors "${CMAKE_MATCH_2}")
    set(cost "${CMAKE_MATCH_4}")
    set(filter "${CMAKE_MATCH_5}")
    set(only "${filter}")
    if(taken)
      set(only "${filter}-${taken}")
    endif()
    # A fresh build folder has no record of how long each test takes, and ctest
    # then starts them in the order they were registered: the calls and long
    # comparisons, registered last, would run at the end, one after another on
    # a machine with cores to spare. A cost starts them first.
    if(cost STREQUAL "")
      set(cost 30)
      if(label STREQUAL "realtime")
        set(cost 20)
      endif()
    endif()
    gtest_discover_tests(${binary} ${common} TEST_FILTER "${only}"
                         PROPERTIES ${D_PROPERTIES} LABELS ${label} PROCESSORS ${processors} COST ${cost})
    if(taken)
      string(APPEND taken ":${filter}")
    else()
      set(taken "${filter}")
    endif()
  endforeach()
  set(rest "")
  if(taken)
    set(rest TEST_FILTER "*-${taken}")
  endif()
  if(D_PROPERTIES)
    gtest_discover_tests(${binary} ${common} ${rest} PROPERTIES ${D_PROPERTIES})
  else()
    gtest_discover_tests(${binary} ${common} ${rest})
  endif()
endfunction()

# kolvane_bench(NAME sources... DEPS targets...): a Google Benchmark binary in build/bench.
function(kolvane_bench name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name}_bench ${K_UNPARSED_ARGUMENTS})
  target_link_libraries(${name}_bench PRIVATE ${K_DEPS} benchmark::benchmark_main)
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()


# Objective-C++ toolchain. Debian 12 has no libobjc2 and no libdispatch, so there is
# no ARC, no weak references and no system queues; GCC's own Objective-C compiler
# lacks blocks. clang-14 compiles for GCC's runtime instead, over GNUstep Base and
# the blocks runtime; g++ still links (its runtimes then catch the sanitizers'
# faults of every object). This runs at file scope of the top folder, as
# enable_language must.
set(KOLVANE_OBJC OFF)
find_program(KOLVANE_OBJC_CLANG NAMES clang++-14 clang-14)
find_path(KOLVANE_GNUSTEP_INCLUDE Foundation/Foundation.h PATHS /usr/include/GNUstep NO_DEFAULT_PATH)
find_library(KOLVANE_GNUSTEP_BASE gnustep-base)
find_path(KOLVANE_BLOCK_INCLUDE Block.h)
find_library(KOLVANE_BLOCKS_RUNTIME BlocksRuntime)
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE _kolvane_gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND gcc -print-file-name=libobjc.so OUTPUT_VARIABLE _kolvane_gcc_libobjc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(_kolvane_objc_missing "")
foreach(need KOLVANE_OBJC_CLANG KOLVANE_GNUSTEP_INCLUDE KOLVANE_GNUSTEP_BASE
             KOLVANE_BLOCK_INCLUDE KOLVANE_BLOCKS_RUNTIME)
  if(NOT ${need})
    list(APPEND _kolvane_objc_missing ${need})
  endif()
endforeach()
if(NOT EXISTS "${_kolvane_gcc_include}/objc/objc.h" OR NOT EXISTS "${_kolvane_gcc_libobjc}")
  list(APPEND _kolvane_objc_missing "GCC's Objective-C runtime (libobjc-12-dev)")
endif()
if(NOT _kolvane_objc_missing)
  include(CheckLanguage)
  set(CMAKE_OBJCXX_COMPILER "${KOLVANE_OBJC_CLANG}")
  check_language(OBJCXX)
  if(CMAKE_OBJCXX_COMPILER)
    enable_language(OBJCXX)
    set(KOLVANE_OBJC ON)
  else()
    list(APPEND _kolvane_objc_missing "an OBJCXX compiler CMake can use")
  endif()
endif()
if(NOT KOLVANE_OBJC)
  message(STATUS "Objective-C interface skipped (platform/dispatch, sdk/objc): missing "
                 "${_kolvane_objc_missing}; ./run setup installs clang, libobjc-12-dev, "
                 "libgnustep-base-dev and libblocksruntime-dev")
else()
  set(CMAKE_OBJCXX_STANDARD 17)
  set(CMAKE_OBJCXX_STANDARD_REQUIRED ON)
  set(CMAKE_OBJCXX_EXTENSIONS OFF)
  string(REPLACE "-DNDEBUG" "" CMAKE_OBJCXX_FLAGS_RELEASE "${CMAKE_OBJCXX_FLAGS_RELEASE}")
  # GNUstep's headers include <objc/blocks_runtime.h>, which only libobjc2 ships:
  # GCC's runtime headers, linked one by one, plus that header as the blocks runtime's.
  set(KOLVANE_OBJC_INCLUDE "${CMAKE_BINARY_DIR}/objc-include")
  file(MAKE_DIRECTORY "${KOLVANE_OBJC_INCLUDE}/objc")
  file(GLOB _kolvane_objc_headers "${_kolvane_gcc_include}/objc/*.h")
  foreach(h IN LISTS _kolvane_objc_headers)
    get_filename_component(hname "${h}" NAME)
    file(CREATE_LINK "${h}" "${KOLVANE_OBJC_INCLUDE}/objc/${hname}" SYMBOLIC)
  endforeach()
  file(WRITE "${KOLVANE_OBJC_INCLUDE}/objc/blocks_runtime.h.new"
       "#pragma once\n#include <Block.h>\n")
  file(COPY_FILE "${KOLVANE_OBJC_INCLUDE}/objc/blocks_runtime.h.new"
       "${KOLVANE_OBJC_INCLUDE}/objc/blocks_runtime.h" ONLY_IF_DIFFERENT)
  file(REMOVE "${KOLVANE_OBJC_INCLUDE}/objc/blocks_runtime.h.new")

  add_library(kolvane_objc_runtime INTERFACE)
  target_include_directories(kolvane_objc_runtime SYSTEM INTERFACE
    "${KOLVANE_OBJC_INCLUDE}" "${KOLVANE_GNUSTEP_INCLUDE}" "${KOLVANE_BLOCK_INCLUDE}")
  target_compile_definitions(kolvane_objc_runtime INTERFACE
    GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS)
  # The top folder's options are written for CXX's compiler; under g++ some of them
  # (-Wno-maybe-uninitialized) mean nothing to clang.
  target_compile_options(kolvane_objc_runtime INTERFACE
    "$<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc;-fconstant-string-class=NSConstantString;-fblocks;-fobjc-exceptions;-fexceptions;-Wno-unknown-warning-option>")
  # The blocks runtime comes first: GNUstep Base carries a _Block_copy of its own
  # that crashes on the blocks clang makes for GCC's runtime, and the first library
  # named wins the symbol.
  target_link_libraries(kolvane_objc_runtime INTERFACE
    "${KOLVANE_BLOCKS_RUNTIME}" "${KOLVANE_GNUSTEP_BASE}" "${_kolvane_gcc_libobjc}")
endif()
