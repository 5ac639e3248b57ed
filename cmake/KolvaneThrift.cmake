# kolvane_thrift_library(NAME THRIFT file.thrift... [DEPS targets...])
#
#   A static library of the C++ that Debian's thrift compiler makes of the given
#   definition files (at build time, into the build tree) together with the
#   calling folder's own sources (as kolvane_library gathers them). The
#   generated headers are included by their bare names ("cache_items_types.h")
#   through the library's include path; the folder's own headers from the
#   repository root as usual.
include_guard(GLOBAL)

find_program(KOLVANE_THRIFT_COMPILER thrift REQUIRED)
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)

function(kolvane_thrift_library name)
  cmake_parse_arguments(K "" "" "THRIFT;DEPS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/thrift-gen")
  file(MAKE_DIRECTORY "${out_dir}")
  set(generated "")
  foreach(def IN LISTS K_THRIFT)
    get_filename_component(abs "${def}" ABSOLUTE)
    get_filename_component(unit "${def}" NAME_WE)
    set(outputs "${out_dir}/${unit}_types.h" "${out_dir}/${unit}_types.cpp")
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND "${KOLVANE_THRIFT_COMPILER}" --gen cpp -out "${out_dir}" "${abs}"
      DEPENDS "${abs}"
      COMMENT "Thrift unit ${unit}"
      VERBATIM)
    list(APPEND generated ${outputs})
  endforeach()
  _kolvane_sources(own "${CMAKE_CURRENT_SOURCE_DIR}")
  add_library(${name} STATIC ${own} ${generated})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${out_dir}")
  target_link_libraries(${name} PUBLIC PkgConfig::THRIFT ${K_DEPS} Threads::Threads)
  # The generated code is the compiler's, not ours to warn about.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-Wno-unused-parameter;-Wno-deprecated-declarations")
endfunction()
