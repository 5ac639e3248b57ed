# Test groups, by the binary that holds them: LABEL:PROCESSORS[:COST]:GTEST_FILTER.
#
# PROCESSORS is how many cores a test of the group keeps busy (its processes and
# threads counted); ctest -j N runs tests whose figures add up to at most N, so
# the calls never starve each other beside the rest of the suite. The figures are
# what the calls were measured to use on the release build (user and system time
# over the wall time, every process of the call counted), rounded up: a call
# between two hosts through the local service about one core (two, for the peaks
# of two encoders), a media engine back to back or a device on the real clock a
# quarter to a half. Held higher, they kept cores idle that the calls' own pass
# waited for.
#
# COST (seconds, about what one test of the group takes) orders a fresh folder's
# run, which has no record of the tests' times yet: the longest start first, so
# that none of them is left to run alone at the end.
#
# Labels:
#   realtime  holds real-time processes or threads (calls between processes, media
#             engines back to back on the real clock, devices on the real clock).
#             They run in the release build; the sanitizer build leaves them out
#             (several times slower there, they test the machine's speed rather
#             than memory: the short sanitizer calls below cover their code).
#   heavy     long signal comparisons (codec and processing quality against
#             reference implementations, reference scripts): release build only;
#             the sanitizer build runs the same code through the unit tests and
#             every fuzz target.
#   call      a short call that the sanitizer build runs too.
#   long      not in the default run (./run test long runs them): the ten-minute call
#             of plugin/end_to_end/CMakeLists.txt.
# The rest of each binary runs in every build.

set(KOLVANE_TEST_GROUPS_end_to_end_tests
  "call:4:SanitizerCall.*"
  "realtime:2:90:*HostileCall.*:HostCall.AStalledHostComesBackToItsDelay"
  "realtime:2:40:HostCall.*:VoiceBytes.*:*RestartCall.*")
# The public surfaces through libKolvane.so on the real devices and a private
# PulseAudio daemon, before a join and in a call on the real clock.
set(KOLVANE_TEST_GROUPS_kolvane_module_tests
  "realtime:1:Settings/DeviceSurfaces.*")
set(KOLVANE_TEST_GROUPS_test_service_tests
  "realtime:1:TwoUsers*.*:P2PTwoUsers.*:P2PCapture.*")
set(KOLVANE_TEST_GROUPS_objc_host_tests
  "call:3:KitCall.*")
set(KOLVANE_TEST_GROUPS_chat_engine_tests
  "realtime:1:VideoEngineBackToBack.*:VideoEngineCall.*:*VideoEngineGStreamer.*:PulseDeviceSwitch.*:*VideoEngineQuality.*"
  "heavy:1:*PinnedOpusCall.*:AacModeCall.*")
set(KOLVANE_TEST_GROUPS_audio_device_tests
  "realtime:1:MacDevicePaceTest.*:PulseLoopTest.*:PulseSpeechTest.*")
set(KOLVANE_TEST_GROUPS_video_engine_tests
  "heavy:1:RoundTripTest.*:H264RoundTripTest.*")
set(KOLVANE_TEST_GROUPS_speech_codecs_tests
  "heavy:1:HvxcDecQualityTest.*:ZubeRoundTrip.*:ZubeQualityTest.*:G7221CQualityTest.*:HvxcPitchQualityTest.*")
set(KOLVANE_TEST_GROUPS_video_codecs_tests
  "heavy:1:H264FeedbackLink.*:H264Quality.*:H264Interoperation.*")
set(KOLVANE_TEST_GROUPS_video_coding_tests
  "heavy:1:Vp8Quality.*:Vp8Codec.LayerRatesFollowTheirTargets:VideoReceiveVp8.LossAndReorderingWithNackStayBitIdentical")
set(KOLVANE_TEST_GROUPS_audio_processing_tests
  "heavy:1:NsQuality.*:EchoCancellationRoom.*:EchoControlMobileRoom.*:*SeparationScene.*:AecRobustness.*:AgcQuality.*:*TransientQuality.*:IntelligibilityEnhancer.IndexRisesInNoise")
set(KOLVANE_TEST_GROUPS_audio_codecs_engine_tests
  "heavy:1:IsacQuality.*:IsacfixQuality.*:IsacfixAdaptive.*:IlbcQuality.*:IsacfixLoss.*")
set(KOLVANE_TEST_GROUPS_audio_coding_tests
  "heavy:1:*ConcealmentTest.*:RoundTripTest.AacLcRowsMatchTheSoftwareEncoder:HvxcJitterDecoderTest.*")
set(KOLVANE_TEST_GROUPS_voice_engine_tests
  "heavy:1:*OpusLossTest.*:EqualiserTest.*")
