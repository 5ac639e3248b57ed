/*
 * Checks the voice engine's audio processing view by setting a mode through it and then reading
 * the outcome twice, from the view's own getter and from the submodules of the near-end and
 * far-end processing instances. The fixture supplies the engine and the view, and the tests keep
 * no other shared state. Refusals are checked as a pair, the return of -1 and the code left in
 * LastError(). The order of calls inside a test matters, because some modes keep what an earlier
 * call chose, and because calls before Init() are refused.
 */
#include <gtest/gtest.h>

#include "modules/audio_processing/include/audio_processing.h"
#include "tests/support/trace_lines.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

class AudioProcessingViewTest : public test::EngineFixture<> {
 protected:
  // The base fixture is constructed first and destroyed last, so engine_ can be used here, and the
  // view is released before the fixture goes.
  AudioProcessingViewTest() : view_(ChEAudioProcessing::GetInterface(engine_)) {}
  ~AudioProcessingViewTest() override { view_->Release(); }

  // Direct access to the two processing instances, past the view, to see what a view call really
  // changed.
  AudioProcessing* near() { return engine_->audio_processing(); }
  AudioProcessing* far() { return engine_->farend_audio_processing(); }

  ChEAudioProcessing* view_;
};

// The mode table against the level the second suppressor reports.
TEST_F(AudioProcessingViewTest, NoiseSuppressionModesSetTheReportedLevel) {
  ASSERT_EQ(0, Init());
  // Gives the level a known value, since the mode 0 row below must find it unchanged.
  ASSERT_EQ(0, near()->noise_suppression2()->set_level(NoiseSuppression::kVeryHigh));
  struct Case {
    NsModes mode;
    NoiseSuppression::Level level;
    // The getter's answer can differ from the mode that was set, because several modes share a
    // level: 1, 4, 7 and -1 all give kModerate and all read back as 4.
    NsModes read_back;
  };
  // The rows run in order on one engine. Mode 0 has to stay first, as it is checked against the
  // level set above and not against one left by another row.
  const Case cases[] = {
      {0, NoiseSuppression::kVeryHigh, 6},  // unchanged
      {1, NoiseSuppression::kModerate, 4},  {2, NoiseSuppression::kHigh, 5}, {3, NoiseSuppression::kLow, 3},
      {4, NoiseSuppression::kModerate, 4},  {5, NoiseSuppression::kHigh, 5}, {6, NoiseSuppression::kVeryHigh, 6},
      {7, NoiseSuppression::kModerate, 4},  {-1, NoiseSuppression::kModerate, 4},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, view_->SetNearendNsStatus(true, c.mode)) << c.mode;
    EXPECT_EQ(c.level, near()->noise_suppression2()->level()) << c.mode;
    EXPECT_TRUE(near()->noise_suppression2()->is_enabled());
    // The first suppressor is set to high whatever the mode, and only
    // switched in the live engine mode with mode 2 applied.
    EXPECT_EQ(NoiseSuppression::kHigh, near()->noise_suppression()->level());
    EXPECT_FALSE(near()->noise_suppression()->is_enabled());
    bool enabled = false;
    // No row expects -5, so a getter that wrote nothing would be caught.
    NsModes mode = -5;
    ASSERT_EQ(0, view_->GetNearendNsStatus(enabled, mode));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(c.read_back, mode) << c.mode;
  }
  // The parameters change after Init() and still take effect, so the setter looks at them on each
  // call. From here on the first suppressor goes on and off together with the second.
  parameters_.set_engine_mode(1);
  parameters_.set_engine_mode2(true);
  ASSERT_EQ(0, view_->SetNearendNsStatus(true, 1));
  EXPECT_TRUE(near()->noise_suppression()->is_enabled());
  ASSERT_EQ(0, view_->SetNearendNsStatus(false, 1));
  EXPECT_FALSE(near()->noise_suppression()->is_enabled());
  EXPECT_FALSE(near()->noise_suppression2()->is_enabled());
}

TEST_F(AudioProcessingViewTest, EchoModesChooseTheCanceller) {
  bool enabled = false;
  EcModes mode = -1;
  EXPECT_EQ(-1, view_->SetEcStatus(true, 0));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  ASSERT_EQ(0, Init());
  // Both cancellers are watched directly, which shows that at most one of them runs after each
  // mode change, whatever the getter answers.
  EchoCancellation* aec = near()->echo_cancellation();
  EchoControlMobile* aecm = near()->echo_control_mobile();
  // Mode 0 right after construction: the full canceller, moderate.
  ASSERT_EQ(0, view_->SetEcStatus(true, 0));
  EXPECT_TRUE(aec->is_enabled());
  EXPECT_FALSE(aecm->is_enabled());
  EXPECT_EQ(EchoCancellation::kModerateSuppression, aec->suppression_level());
  ASSERT_EQ(0, view_->GetEcStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  // The getter describes the state, not the request: mode 0 was set, but the full canceller at
  // moderate suppression reads back as 3.
  EXPECT_EQ(3, mode);
  ASSERT_EQ(0, view_->SetEcStatus(true, 2));
  EXPECT_EQ(EchoCancellation::kHighSuppression, aec->suppression_level());
  // Mode 4: the mobile canceller, the full one switched off first.
  ASSERT_EQ(0, view_->SetEcStatus(true, 4));
  EXPECT_TRUE(aecm->is_enabled());
  EXPECT_FALSE(aec->is_enabled());
  ASSERT_EQ(0, view_->GetEcStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(4, mode);
  // Mode 0 now keeps the mobile one.
  ASSERT_EQ(0, view_->SetEcStatus(false, 0));
  // Mode 0 keeps the canceller chosen last even when switching off, so this call reached the
  // mobile one and not the full one.
  EXPECT_FALSE(aecm->is_enabled());
  ASSERT_EQ(0, view_->GetEcStatus(enabled, mode));
  // The choice of canceller outlives its being switched off: nothing is enabled now, and the
  // answer is still 4.
  EXPECT_EQ(4, mode);
  // Switching one off never touches the other.
  ASSERT_EQ(0, view_->SetEcStatus(true, 1));
  ASSERT_EQ(0, view_->SetEcStatus(false, 4));
  EXPECT_TRUE(aec->is_enabled());
  // Mode 5 is refused and changes nothing.
  ASSERT_EQ(0, view_->GetEcStatus(enabled, mode));
  // Compared with whatever the getter answers at this point, so the test fixes only that the
  // refused call leaves the answer alone, not which mode follows from the calls above.
  const EcModes before = mode;
  EXPECT_EQ(-1, view_->SetEcStatus(true, 5));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
  EXPECT_TRUE(aec->is_enabled());
  EXPECT_FALSE(aecm->is_enabled());
  ASSERT_EQ(0, view_->GetEcStatus(enabled, mode));
  EXPECT_EQ(before, mode);
}

TEST_F(AudioProcessingViewTest, GainControlModesAndTheDevicesOwnGain) {
  ASSERT_EQ(0, Init());
  GainControl* agc = near()->gain_control();
  ASSERT_EQ(0, device_.SetAGC(false));
  // Counted after the direct call above, so an equal count later means that the view itself made
  // no call.
  const int device_calls = device_.Calls("SetAGC");
  // The fixed digital mode leaves the device's gain control alone.
  ASSERT_EQ(0, view_->SetNearendAgcStatus(true, 3));
  EXPECT_EQ(GainControl::kFixedDigital, agc->mode());
  EXPECT_EQ(6, agc->compression_gain_db());
  EXPECT_EQ(device_calls, device_.Calls("SetAGC"));
  bool enabled = false;
  AgcModes mode = 0;
  ASSERT_EQ(0, view_->GetNearendAgcStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(3, mode);
  // A device that refuses only leaves a warning.
  device_.Script("SetAGC", -1);
  // Cleared first, so the code found below must come from this call. The return value is 0 all the
  // same, and only LastError() tells the caller that the device refused.
  engine_->SetLastError(0);
  EXPECT_EQ(0, view_->SetNearendAgcStatus(true, 2));
  EXPECT_EQ(VE_ADM_ERROR, LastError());
  EXPECT_EQ(GainControl::kAdaptiveDigital, agc->mode());
  // A mode the gain control refuses stops after the compression gain.
  ASSERT_EQ(0, agc->set_compression_gain_db(12));
  // The gain was moved to 12 beforehand, so reading 6 afterwards shows that the setter had written
  // its own gain before it reached the refused mode. The call is not all or nothing: after the -1
  // the gain is new, while the mode is still the adaptive digital one of the previous call.
  EXPECT_EQ(-1, view_->SetNearendAgcStatus(true, 9));
  EXPECT_EQ(VE_APM_SETTING_FAILED, LastError());
  EXPECT_EQ(6, agc->compression_gain_db());
  EXPECT_EQ(GainControl::kAdaptiveDigital, agc->mode());
}

TEST_F(AudioProcessingViewTest, GainConfigurationRoundTripsOnBothInstances) {
  ASSERT_EQ(0, Init());
  AgcConfig config;
  config.targetLeveldBOv = 9;
  config.digitalCompressionGaindB = 15;
  config.limiterEnable = false;
  ASSERT_EQ(0, view_->SetNearendAgcConfig(config));
  AgcConfig read;
  ASSERT_EQ(0, view_->GetNearendAgcConfig(read));
  EXPECT_EQ(9, read.targetLeveldBOv);
  EXPECT_EQ(15, read.digitalCompressionGaindB);
  EXPECT_FALSE(read.limiterEnable);
  config.targetLeveldBOv = 4;
  config.limiterEnable = true;
  ASSERT_EQ(0, view_->SetFarendAgcConfig(config));
  ASSERT_EQ(0, view_->GetFarendAgcConfig(read));
  EXPECT_EQ(4, far()->gain_control()->target_level_dbfs());
  EXPECT_EQ(4, read.targetLeveldBOv);
  EXPECT_TRUE(read.limiterEnable);
  // The far end was given 4 after the near end was given 9. Finding 9 here shows that the two
  // instances keep separate settings.
  EXPECT_EQ(9, near()->gain_control()->target_level_dbfs());
  ASSERT_EQ(0, view_->SetFarendAgcStatus(true, 2));
  bool enabled = false;
  AgcModes mode = 0;
  ASSERT_EQ(0, view_->GetFarendAgcStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(2, mode);
  ASSERT_EQ(0, view_->SetFarendNsStatus(true, 3));
  NsModes ns = 0;
  ASSERT_EQ(0, view_->GetFarendNsStatus(enabled, ns));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(3, ns);
  // For the far end the level is looked up on noise_suppression(), whereas the near-end table
  // above checks it on noise_suppression2().
  EXPECT_EQ(NoiseSuppression::kLow, far()->noise_suppression()->level());
}

TEST_F(AudioProcessingViewTest, RefusalsAndWhatIsNotSupported) {
  // A bool answer has no room for -1, so before Init() the query says false, and only LastError()
  // tells this apart from a real "off".
  EXPECT_FALSE(view_->DriftCompensationEnabled());
  EXPECT_EQ(VE_NOT_INITED, LastError());
  ASSERT_EQ(0, Init());
  int erl = 0, erle = 0, rerl = 0, anlp = 0;
  EXPECT_EQ(-1, view_->GetEchoMetrics(erl, erle, rerl, anlp));  // canceller off
  EXPECT_EQ(VE_APM_SETTING_FAILED, LastError());
  int median = 0, std = 0;
  EXPECT_EQ(-1, view_->GetEcDelayMetrics(median, std));
  EXPECT_EQ(-1, view_->EnableDriftCompensation(true));
  EXPECT_EQ(VE_APM_SETTING_FAILED, LastError());
  int seconds = 0;
  // The calls in the braced list run from left to right, all of them before the loop body starts.
  // The single LastError() check after the loop therefore sees the code of the last call.
  for (int r : {view_->SetTypingDetectionStatus(true), view_->TimeSinceLastTyping(seconds),
                view_->SetTypingDetectionParameters(1, 2, 3, 4, 5)}) {
    EXPECT_EQ(-1, r);
  }
  EXPECT_EQ(VE_FUNC_NOT_SUPPORTED, LastError());
  // The two-microphone separation: on, steered, and a direction out of range
  // refused.
  EXPECT_EQ(0, view_->SetNearendBssStatus(true));
  EXPECT_EQ(0, view_->SetBssTargetAngle(30));
  EXPECT_EQ(-1, view_->SetBssTargetAngle(200));
  EXPECT_EQ(VE_APM_SETTING_FAILED, LastError());
  bool bss = false;
  ASSERT_EQ(0, view_->GetNearendBssStatus(bss));
  // The refused angle of 200 did not switch the separation off again.
  EXPECT_TRUE(bss);
  class Silent : public ChEFarendVadCallback {
   public:
    void OnFarendVadChanged(int) override {}
  } silent;
  EXPECT_EQ(-1, view_->RegisterFarendVadObserver(silent));
  EXPECT_FALSE(view_->IsStereoChannelSwappingEnabled());
}

TEST_F(AudioProcessingViewTest, EchoMetricsOnceTheCancellerRuns) {
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, view_->SetEcStatus(true, 1));
  ASSERT_EQ(0, view_->SetEcMetricsStatus(true));
  bool enabled = false;
  ASSERT_EQ(0, view_->GetEcMetricsStatus(enabled));
  EXPECT_TRUE(enabled);
  // Delay logging is switched off behind the view's back. The getter then fails instead of
  // answering on or off, so the status it reports depends on more than the metrics switch alone.
  ASSERT_EQ(0, near()->echo_cancellation()->enable_delay_logging(false));
  EXPECT_EQ(-1, view_->GetEcMetricsStatus(enabled));
  EXPECT_EQ(VE_APM_SETTING_FAILED, LastError());
  ASSERT_EQ(0, view_->SetEcMetricsStatus(true));
  int erl = 1, erle = 1, rerl = 1, anlp = 1;
  // The same query failed in the test above while the canceller was off; it needs SetEcStatus()
  // first.
  EXPECT_EQ(0, view_->GetEchoMetrics(erl, erle, rerl, anlp));
  ASSERT_EQ(0, view_->EnableHighPassFilter(false));
  EXPECT_FALSE(view_->IsHighPassFilterEnabled());
  view_->SetDelayOffsetMs(30);
  EXPECT_EQ(30, view_->DelayOffsetMs());
}

// The exception detector is a disabled stand-in: its refusal to be switched
// on is a warning, and the engine still initialises.
TEST_F(AudioProcessingViewTest, InitEnablesExceptionDetection) {
  // The recorder must exist before Init(), because the messages looked for are ones that Init()
  // would write. Init() switches the detector on by itself: neither warning appears, and the query
  // below answers true with no enabling call before it.
  test::TraceLines traces;
  ASSERT_EQ(0, Init());
  EXPECT_FALSE(traces.Saw("exception_detection->Enable failed"));
  EXPECT_FALSE(traces.Saw("InitAPM (error=8097)"));
  EXPECT_TRUE(view_->IsNearEndExceptionDetectionEnabled());
  EXPECT_EQ(0, view_->EnableNearEndExceptionDetection(false));
  EXPECT_FALSE(view_->IsNearEndExceptionDetectionEnabled());
  EXPECT_EQ(0, view_->EnableNearEndExceptionDetection(true));
  EXPECT_EQ(0, view_->SetNearEndExceptionDetectionHowlingControl(true));
}

}  // namespace
}  // namespace TavixRTC
