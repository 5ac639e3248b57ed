# Runs the demo into a fresh folder and checks what it must leave behind:
# a clean exit, the log with the lines of every step, the decoded WAVs, and
# figures that only sound codecs and a working loss repair give.
# -DSPEECH=FILE hands the demo another speech file (a missing one makes it
# fall back to its synthetic signal); without it the demo must find the test
# speech. -DSECONDS=N limits the input to N seconds.
file(REMOVE_RECURSE "${OUT}")
if(NOT DEFINED SECONDS)
  set(SECONDS 3)
endif()
set(args "${OUT}" --seconds ${SECONDS})
if(DEFINED SPEECH)
  list(APPEND args --speech "${SPEECH}")
endif()
execute_process(COMMAND "${DEMO}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kolvane_demo exited with ${rc}")
endif()
if(NOT out MATCHES "demo: media steps reached: ")
  message(FATAL_ERROR "no stage line in the output")
endif()
if(DEFINED SPEECH AND NOT out MATCHES "audio: \\[3/5\\] synthetic vowels")
  message(FATAL_ERROR "the missing speech file did not bring the synthetic signal")
endif()
if(NOT DEFINED SPEECH AND NOT out MATCHES "audio: \\[3/5\\] speech ")
  message(FATAL_ERROR "the demo found no test speech (./run setup makes it when none is shared)")
endif()

# G.722 is a waveform coder: well above 15 dB on speech.
if(NOT out MATCHES "G\\.722 at 16 kHz: [0-9.]+ kbit/s, segmental SNR ([0-9]+)\\.")
  message(FATAL_ERROR "no G.722 figures")
endif()
if(CMAKE_MATCH_1 LESS 15)
  message(FATAL_ERROR "G.722 segmental SNR ${CMAKE_MATCH_1} dB is too low")
endif()
# Its two 24-tap band-split filters delay the speech by 22 samples (1.375 ms,
# printed in whole tenths).
if(NOT out MATCHES "G\\.722 at 16 kHz: [^\n]*\\(delay 1\\.3 ms\\)")
  message(FATAL_ERROR "the G.722 delay is not the 22 samples of its filters")
endif()
# The frames rebuilt from FEC resemble the lost speech more than concealment does.
if(NOT out MATCHES "on the lost frames (-?[0-9]+\\.[0-9]) dB with FEC, (-?[0-9]+\\.[0-9]) dB concealing only")
  message(FATAL_ERROR "no Opus loss figures")
endif()
if(NOT CMAKE_MATCH_1 GREATER CMAKE_MATCH_2)
  message(FATAL_ERROR "FEC (${CMAKE_MATCH_1} dB) did no better than concealment (${CMAKE_MATCH_2} dB)")
endif()

set(log "${OUT}/tavixsdk.log")
if(NOT EXISTS "${log}")
  message(FATAL_ERROR "no log at ${log}")
endif()
file(READ "${log}" text)
foreach(step "[demo] log:" "[demo] lookup:" "[demo] audio:" "[demo] video:")
  string(FIND "${text}" "${step}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the log lacks the line '${step}'")
  endif()
endforeach()

foreach(wav g722_16k.wav opus_48k.wav aac_48k.wav)
  set(path "${OUT}/${wav}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing ${path}")
  endif()
  file(SIZE "${path}" size)
  # At least a second of 16-bit mono: far more than a header.
  if(size LESS 30000)
    message(FATAL_ERROR "${path} holds only ${size} bytes")
  endif()
  file(READ "${path}" head LIMIT 4 HEX)
  if(NOT head STREQUAL "52494646")  # "RIFF"
    message(FATAL_ERROR "${path} is not a RIFF file")
  endif()
endforeach()
file(REMOVE_RECURSE "${OUT}")
