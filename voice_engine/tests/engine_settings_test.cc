#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/trace_lines.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

using EngineSettingsTest = test::EngineFixture<>;

TEST_F(EngineSettingsTest, FramesAndInterleaveWithinTheirRanges) {
  struct Case {
    int frames, interleave;
    bool accepted;
  };
  const Case cases[] = {{15, 7, true}, {3, 1, true},  {1, 0, true},   {16, 0, false}, {3, 3, false},
                        {1, 1, false}, {8, 8, false}, {0, 0, false},  {2, -1, false}, {9, 8, false}, {8, 7, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, base_->SetMultiFrameInterleave(1, 0));
    EXPECT_EQ(c.accepted ? 0 : -1, base_->SetMultiFrameInterleave(c.frames, c.interleave))
        << c.frames << "/" << c.interleave;
    EXPECT_EQ(c.accepted ? c.frames : 1, engine_->send_path().frames_per_packet());
    EXPECT_EQ(c.accepted ? c.interleave : 0, engine_->send_path().interleave());
  }
}

TEST_F(EngineSettingsTest, FrameSettingsSurviveTerminateAndInit) {
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, base_->SetMultiFrameInterleave(3, 1));
  ASSERT_EQ(0, base_->SetMuteOutput(true));
  ASSERT_EQ(0, base_->SetVolumeReportEnable(250, 3));
  ASSERT_EQ(0, base_->Terminate());
  ASSERT_EQ(0, Init());
  EXPECT_EQ(3, engine_->send_path().frames_per_packet());
  EXPECT_EQ(1, engine_->send_path().interleave());
  EXPECT_TRUE(engine_->settings().mute_output());
  EXPECT_EQ(25, engine_->settings().volume_report_frames());
}

TEST_F(EngineSettingsTest, PlayoutModeGoesToTheEnginesOwnCodingModule) {
  NetJitterModes mode = kNetJitterOff;
  EXPECT_EQ(-1, base_->SetNetJitterPlayoutMode(kNetJitterFax));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  EXPECT_EQ(-1, base_->GetNetJitterPlayoutMode(mode));
  ASSERT_EQ(0, Init());
  struct Case {
    int mode;
    AudioPlayoutMode set;
    NetJitterModes read_back;
  };
  const Case cases[] = {{0, voice, kNetJitterDefault},
                        {1, streaming, kNetJitterStreaming},
                        {2, fax, kNetJitterFax},
                        {3, off, kNetJitterOff},
                        {7, voice, kNetJitterDefault}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, base_->SetNetJitterPlayoutMode(static_cast<NetJitterModes>(c.mode))) << c.mode;
    EXPECT_EQ(c.set, engine_->coding_module()->PlayoutMode()) << c.mode;
    mode = static_cast<NetJitterModes>(99);
    ASSERT_EQ(0, base_->GetNetJitterPlayoutMode(mode));
    EXPECT_EQ(c.read_back, mode) << c.mode;
  }
}

TEST_F(EngineSettingsTest, OnHoldModesCombine) {
  bool enabled = true;
  OnHoldModes mode = kHoldPlayOnly;
  EXPECT_EQ(-1, base_->SetOnHoldStatus(true, kHoldSendOnly));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, base_->GetOnHoldStatus(enabled, mode));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(kHoldPlayOnly, mode);  // neither side on hold: mode untouched
  ASSERT_EQ(0, base_->SetOnHoldStatus(true, kHoldSendOnly));
  ASSERT_EQ(0, base_->GetOnHoldStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(kHoldSendOnly, mode);
  ASSERT_EQ(0, base_->SetOnHoldStatus(true, kHoldPlayOnly));
  ASSERT_EQ(0, base_->GetOnHoldStatus(enabled, mode));
  EXPECT_EQ(kHoldSendAndPlay, mode);
  EXPECT_EQ(0, base_->SetOnHoldStatus(false, static_cast<OnHoldModes>(5)));  // changes nothing
  ASSERT_EQ(0, base_->GetOnHoldStatus(enabled, mode));
  EXPECT_EQ(kHoldSendAndPlay, mode);
  ASSERT_EQ(0, base_->SetOnHoldStatus(false, kHoldSendAndPlay));
  ASSERT_EQ(0, base_->GetOnHoldStatus(enabled, mode));
  EXPECT_FALSE(enabled);
}

TEST_F(EngineSettingsTest, VolumeReportPeriodFromTheInterval) {
  const std::pair<int, int> cases[] = {{250, 25}, {9, -1}, {10, 1}, {0, -1}, {1000, 100}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, base_->SetVolumeReportEnable(c.first, 3)) << c.first;
    EXPECT_EQ(c.second, engine_->settings().volume_report_frames()) << c.first;
  }
}

TEST_F(EngineSettingsTest, RawFormatsCheckRateThenChannelsThenMode) {
  test::TraceLines traces;
  EXPECT_EQ(-1, base_->SetCaptureRawDataFormat(22050, 3, 9));
  EXPECT_TRUE(traces.Saw("does NOT support raw sample rate = 22050"));
  EXPECT_FALSE(traces.Saw("does NOT support channel count"));
  EXPECT_EQ(-1, base_->SetCaptureRawDataFormat(16000, 3, 9));
  EXPECT_TRUE(traces.Saw("does NOT support channel count = 3"));
  EXPECT_FALSE(traces.Saw("does NOT support operation mode"));
  EXPECT_EQ(-1, base_->SetCaptureRawDataFormat(16000, 2, 3));
  EXPECT_TRUE(traces.Saw("does NOT support operation mode = 3"));
  EXPECT_EQ(-1, base_->SetCaptureRawDataInterval(79));
  RawAudioFace* capture = engine_->capture_path().capture_raw_handler();
  ASSERT_NE(nullptr, capture);
  EXPECT_EQ(-1, capture->sample_rate());  // nothing refused reached it
  ASSERT_EQ(0, base_->SetCaptureRawDataInterval(80));
  ASSERT_EQ(0, base_->SetCaptureRawDataFormat(44100, 2, 1));
  EXPECT_EQ(44100, capture->sample_rate());
  EXPECT_EQ(-1, base_->SetRenderRawDataFormat(8000, 0, 0));
  EXPECT_EQ(-1, base_->SetRenderRawDataInterval(10));
  EXPECT_EQ(-1, base_->SetMixedRawDataFormat(11025, 80));
  EXPECT_EQ(nullptr, engine_->settings().mixed_raw_handler());
  ASSERT_EQ(0, base_->SetMixedRawDataFormat(32000, 5));  // any interval
  EXPECT_EQ(32000, engine_->settings().mixed_raw_handler()->sample_rate());
}

TEST_F(EngineSettingsTest, InitialisedOnlySettingsAndTheLoudspeakerQuery) {
  int route = -1;
  EXPECT_EQ(-1, base_->SetDualChannelProcessing(true));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  EXPECT_EQ(-1, base_->QueryLoudspeakerStatus(&route));
  EXPECT_EQ(-1, base_->SetAudioRouting(1));
  EXPECT_EQ(-1, base_->SetDtxMode(1));
  ASSERT_EQ(0, Init());
  EXPECT_EQ(0, base_->SetDualChannelProcessing(true));
  EXPECT_TRUE(engine_->settings().dual_channel_processing());
  EXPECT_EQ(0, base_->QueryLoudspeakerStatus(&route));
  EXPECT_EQ(0, route);
  device_.Script("QueryLoudspeakerStatus", -1);
  EXPECT_EQ(-1, base_->QueryLoudspeakerStatus(&route));
  EXPECT_EQ(0, base_->NotifyPlayoutDevice("Desk speaker"));
  EXPECT_EQ("Desk speaker", engine_->settings().playout_device_name());
}

// Both settings change what the capture thread reads under the callback
// lock, so each waits for a block in progress.
TEST_F(EngineSettingsTest, CodecBufferAndInterleaveWaitForTheCallbackLock) {
  ASSERT_EQ(0, Init());
  CodecInst l16{};
  ASSERT_EQ(0, AudioCodingModule::Codec("L16", &l16, 16000, 1, -1));
  ASSERT_EQ(0, engine_->coding_module()->RegisterSendCodec(l16));
  ASSERT_EQ(0, base_->StartSend());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, device_.CaptureTick());
  ASSERT_GT(engine_->capture_path().send_timestamp(), 0u);
  for (int which = 0; which < 2; ++which) {
    std::atomic<bool> started{false}, done{false};
    engine_->callback_lock()->Enter();
    std::thread setter([&] {
      started = true;
      if (which == 0) {
        base_->ClearCodecInternalBuffer();
      } else {
        base_->SetMultiFrameInterleave(2, 1);
      }
      done = true;
    });
    while (!started) std::this_thread::yield();
    // A setter that did not wait would be done well within 100 ms; a count of yields
    // instead took minutes on a loaded machine, where each one is a scheduler slice.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(done) << which;  // still held here
    engine_->callback_lock()->Leave();
    setter.join();
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(0u, engine_->capture_path().send_timestamp());
  EXPECT_EQ(2, engine_->send_path().frames_per_packet());
}

}  // namespace
}  // namespace TavixRTC
