# Runs scripts/demo.sh on the programs of one build, with its output in a
# scratch folder of its own, and checks what a person reads and finds.
#   -DMODE=help     --help prints the usage and runs nothing (an earlier
#                   run's files stay).
#   -DMODE=seconds  --seconds 4 bounds the call to 4 s, the output folder is
#                   cleared first, and the last line agrees with the result.
# -DSOURCE=the source tree, -DBUILD=the build tree, -DSCRATCH=a scratch folder.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/scripts/demo" "${SCRATCH}/tests/service" "${SCRATCH}/demo")
foreach(program scripts/demo/kolvane_demo tests/service/test_service tests/service/engine_user)
  file(CREATE_LINK "${BUILD}/${program}" "${SCRATCH}/${program}" SYMBOLIC)
endforeach()
# What an earlier run left.
file(WRITE "${SCRATCH}/demo/stale.txt" "from an earlier run\n")

if(MODE STREQUAL "help")
  set(options --help)
else()
  set(options --seconds 4)
endif()
# Both streams in one, in the order a person sees them.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "KOLVANE_BUILD_DIR=${SCRATCH}"
          bash -c "exec bash \"$0\" \"$@\" 2>&1" "${SOURCE}/scripts/demo.sh" ${options}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo.sh ${options} exited with ${rc}")
endif()

if(MODE STREQUAL "help")
  if(NOT out MATCHES "^usage: scripts/demo.sh \\[--seconds N\\] \\[--speech FILE.wav\\]")
    message(FATAL_ERROR "--help printed no usage first")
  endif()
  if(out MATCHES "demo: starting" OR EXISTS "${SCRATCH}/demo/service.log")
    message(FATAL_ERROR "--help ran the demo")
  endif()
  if(NOT EXISTS "${SCRATCH}/demo/stale.txt")
    message(FATAL_ERROR "--help cleared the output folder")
  endif()
  file(REMOVE_RECURSE "${SCRATCH}")
  return()
endif()

if(EXISTS "${SCRATCH}/demo/stale.txt")
  message(FATAL_ERROR "the output folder was not cleared first")
endif()
# Each user leaves when its 4 s are up, not at the 9 s the call lasts
# without the option.
foreach(uid 11 22)
  if(NOT out MATCHES "demo: +([0-9]+)\\.[0-9]+ s  user ${uid}: leave 0")
    message(FATAL_ERROR "user ${uid} did not leave")
  endif()
  if(CMAKE_MATCH_1 LESS 4 OR NOT CMAKE_MATCH_1 LESS 9)
    message(FATAL_ERROR "user ${uid} left at ${CMAKE_MATCH_1} s, not after the 4 s call")
  endif()
endforeach()
# A healthy call: the users logged no error.
string(REGEX MATCHALL "user [0-9]+: log errors [0-9]+" counts "${out}")
if(NOT counts STREQUAL "user 11: log errors 0;user 22: log errors 0" AND
   NOT counts STREQUAL "user 22: log errors 0;user 11: log errors 0")
  message(FATAL_ERROR "the users' logs hold errors: ${counts}")
endif()
# The last line is the verdict, and it agrees with the exit status and with
# the stage lines before it.
string(REGEX REPLACE "\n+$" "" trimmed "${out}")
string(REGEX REPLACE ".*\n" "" last "${trimmed}")
if(NOT last STREQUAL "demo: done: the call and every media step worked")
  message(FATAL_ERROR "the last line is '${last}'")
endif()
foreach(line "demo: stage reached: both users joined" "demo: media steps reached: ")
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "no line '${line}'")
  endif()
endforeach()
if(out MATCHES "not built yet\n[^\n]*$" OR out MATCHES "demo: done, with failures")
  message(FATAL_ERROR "the end of the output contradicts the result")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
