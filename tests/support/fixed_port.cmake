# kolvane_fixed_port_tests(NAME SOURCES files... PORTS ports... [DEPS targets...])
#
#   A GoogleTest binary NAME_tests whose tests bind fixed ports. Each test is
#   registered with a CTest resource lock per port ("port_5888"), so that where
#   no private network namespace can be made (tests/support/fixed_port.h) no
#   two such tests hold the same port at once.
include_guard(GLOBAL)

function(kolvane_fixed_port_tests name)
  cmake_parse_arguments(K "" "" "SOURCES;PORTS;DEPS" ${ARGN})
  set(binary ${name}_tests)
  add_executable(${binary} ${K_SOURCES})
  target_include_directories(${binary} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${binary} PRIVATE ${K_DEPS} GTest::gmock kolvane_test_main Threads::Threads)
  set(locks "")
  foreach(port IN LISTS K_PORTS)
    list(APPEND locks "port_${port}")
  endforeach()
  kolvane_discover_tests(${binary}
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       PROPERTIES RESOURCE_LOCK "${locks}")
endfunction()
