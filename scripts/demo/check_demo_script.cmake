# Runs scripts/demo.sh on the programs of one build, with its output in a
# scratch folder of its own, and checks what a person reads and finds.
#   -DMODE=help     --help prints the usage and runs nothing (an earlier
#                   run's files stay).
#   -DMODE=seconds  --seconds 8 into an earlier demo's folder: the files that
#                   demo listed are replaced and a file it did not write stays;
#                   both users join, hear and see each other, the call's files
#                   are there and non-trivial (check_demo_outputs.py), and the
#                   last line agrees with the result. Then the analysis of that
#                   recorded call with one speaker's WAV silenced names the
#                   direction that fell short.
# -DSOURCE=the source tree, -DBUILD=the build tree, -DSCRATCH=a scratch folder.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/tests/service" "${SCRATCH}/bin" "${SCRATCH}/lib" "${SCRATCH}/demo")
foreach(program tests/service/test_service bin/kolvane_host lib/libKolvane.so)
  file(CREATE_LINK "${BUILD}/${program}" "${SCRATCH}/${program}" SYMBOLIC)
endforeach()
# What an earlier run left: its marker lists what it wrote; notes.txt is a
# person's own.
file(WRITE "${SCRATCH}/demo/stale.txt" "from an earlier run\n")
file(WRITE "${SCRATCH}/demo/.kolvane-demo" "# written by scripts/demo.sh\nstale.txt\n")
file(WRITE "${SCRATCH}/demo/notes.txt" "a person's notes\n")

if(MODE STREQUAL "help")
  set(options --help)
else()
  set(options --seconds 8)
endif()
# Both streams in one, in the order a person sees them.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "KOLVANE_BUILD_DIR=${SCRATCH}"
          bash -c "exec bash \"$0\" \"$@\" 2>&1" "${SOURCE}/scripts/demo.sh" ${options}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")

if(MODE STREQUAL "help")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "demo.sh ${options} exited with ${rc}")
  endif()
  if(NOT out MATCHES "^usage: scripts/demo.sh \\[--seconds N\\] \\[--loss P\\] \\[--delay MS\\] \\[--jitter MS\\] \\[--cap KBITS\\]")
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
  message(FATAL_ERROR "the earlier demo's file was not replaced")
endif()
if(NOT EXISTS "${SCRATCH}/demo/notes.txt")
  message(FATAL_ERROR "a file no demo wrote was deleted")
endif()
# Both users left after the 8 s call, not at the 20 s it lasts without the option.
foreach(user a b)
  if(NOT out MATCHES "demo: ${user}: leave at ([0-9]+)\\.[0-9]+ s")
    message(FATAL_ERROR "user ${user} did not leave")
  endif()
  if(CMAKE_MATCH_1 LESS 8 OR NOT CMAKE_MATCH_1 LESS 20)
    message(FATAL_ERROR "user ${user} left at ${CMAKE_MATCH_1} s, not after the 8 s call")
  endif()
endforeach()
execute_process(COMMAND /usr/bin/python3 "${SOURCE}/scripts/demo/check_demo_outputs.py" "${SCRATCH}/demo"
                RESULT_VARIABLE checked OUTPUT_VARIABLE figures ERROR_VARIABLE figures)
message("${figures}")
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the call's files are missing or empty")
endif()
# The last line is the verdict, and it agrees with the exit status.
string(REGEX REPLACE "\n+$" "" trimmed "${out}")
string(REGEX REPLACE ".*\n" "" last "${trimmed}")
if(NOT rc EQUAL 0 OR NOT last STREQUAL "demo: done: the two users heard and saw each other")
  message(FATAL_ERROR "demo.sh exited with ${rc}, its last line '${last}'")
endif()
if(NOT out MATCHES "demo: stage reached: each user decoded the other's first video frame")
  message(FATAL_ERROR "the call did not reach its last stage")
endif()
if(NOT out MATCHES "demo: settings: 8 s call" OR NOT out MATCHES "demo: impairments: none")
  message(FATAL_ERROR "the summary does not open with the call's settings")
endif()
# Each user's second lines carry the loss on the wire (the media role's
# counts) beside the loss after repair, and the grade with its scale.
foreach(user a b)
  if(NOT out MATCHES "demo: +[0-9]+\\.[0-9] s user ${user} [^\n]*loss on the wire [0-9]+ %, after repair [0-9]+ %, jitter buffer [0-9]+ ms, audio quality [0-9] \\(1 excellent \\.\\. 5 very bad\\)")
    message(FATAL_ERROR "user ${user}'s lines show no loss on the wire beside the loss after repair")
  endif()
endforeach()

# The recorded call with user a's speaker silenced: B -> A falls short, A -> B not.
execute_process(COMMAND sox "${SCRATCH}/demo/a_received.wav" "${SCRATCH}/demo/a_silent.wav" vol 0
                RESULT_VARIABLE silenced)
file(RENAME "${SCRATCH}/demo/a_silent.wav" "${SCRATCH}/demo/a_received.wav")
execute_process(COMMAND /usr/bin/python3 "${SOURCE}/scripts/demo/analyse_call.py" "${SCRATCH}/demo" --no-plot
                        --verdict
                RESULT_VARIABLE judged OUTPUT_VARIABLE verdict ERROR_VARIABLE verdict)
message("${verdict}")
if(NOT silenced EQUAL 0 OR NOT judged EQUAL 3)
  message(FATAL_ERROR "with a's speaker silent the analysis exited with ${judged}, not 3")
endif()
if(NOT verdict MATCHES "verdict: B -> A fell short: (no speech measured|speech windowed correlation)"
   OR verdict MATCHES "A -> B fell short")
  message(FATAL_ERROR "the verdict does not name B -> A alone")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
