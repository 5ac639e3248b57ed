// The gain control component: settings, the microphone level across blocks
// and channels, the played frame's per-device scaling and the downlink
// compressor, standalone over the module's buffers and through the module.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {
namespace {

// The component under test is built here on top of a module and isn't the one
// `apm->gain_control()` returns, so a test can run its analysis and processing directly, without
// the rest of the module.
struct Fixture {
  // `apm` has to stay declared before `gc`. Members are destroyed in reverse order, and `gc` was
  // constructed with a raw pointer to the module, so the module must outlive it.
  std::unique_ptr<AudioProcessing> apm;
  std::unique_ptr<GainControlImpl> gc;
  explicit Fixture(int rate = 16000, int channels = 1) {
    apm.reset(AudioProcessing::Create(nullptr, 0));
    EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
    EXPECT_EQ(0, apm->set_num_channels(channels, channels));
    gc.reset(new GainControlImpl(static_cast<AudioProcessingImpl*>(apm.get())));
  }
  ~Fixture() {
    // The destructor body runs before any member is destroyed, so `Destroy()` is called while both
    // the component and its module still exist.
    if (gc) gc->Destroy();
  }
};

// One capture block of constant channel values through the component.
int Capture(GainControlImpl* gc, int channels, const std::vector<int16_t>& values) {
  // Buffer and frame are new in each call, so whatever carries over from one block to the next is
  // held by `gc` alone.
  AudioBuffer buffer(channels, 160);
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = channels;
  frame.length_per_channel_ = 160;
  // Channel c alternates in sign with its magnitude fixed: a value of 300 gives -300, 300, -300
  // and so on, and 0 gives a silent channel. `values` needs at least `channels` entries.
  for (int i = 0; i < 160; ++i)
    for (int c = 0; c < channels; ++c)
      frame.samples_[i * channels + c] = values[static_cast<size_t>(c)] == 0
                                             ? 0
                                             : static_cast<int16_t>(i % 2 ? values[c] : -values[c]);
  EXPECT_TRUE(buffer.DeinterleaveFrom(&frame));
  // Analysis runs first, and its error ends the block before processing. A caller that expects an
  // error code therefore accepts it from either of the two steps.
  int err = gc->AnalyzeCaptureAudio(&buffer, 0);
  if (err != 0) return err;
  return gc->ProcessCaptureAudio(&buffer, 0);
}

TEST(GainControl, SettingsAndTheirChecks) {
  Fixture f;
  GainControlImpl* gc = f.gc.get();
  EXPECT_FALSE(gc->is_enabled());
  EXPECT_EQ(GainControl::kAdaptiveAnalog, gc->mode());
  EXPECT_EQ(3, gc->target_level_dbfs());
  EXPECT_EQ(9, gc->compression_gain_db());
  EXPECT_TRUE(gc->is_limiter_enabled());
  EXPECT_EQ(0, gc->analog_level_minimum());
  EXPECT_EQ(255, gc->analog_level_maximum());
  ASSERT_EQ(0, gc->Enable(true));
  // The level begins halfway between the limits in integer division: (0 + 255) / 2 = 127.
  EXPECT_EQ(127, gc->stream_analog_level());

  // An out-of-range target level is clamped and still returns 0: 40 is stored as 31 and -3 as 0.
  // The compression gain below behaves differently and refuses values outside 0 to 90 with an
  // error.
  EXPECT_EQ(0, gc->set_target_level_dbfs(40));
  EXPECT_EQ(31, gc->target_level_dbfs());
  EXPECT_EQ(0, gc->set_target_level_dbfs(-3));
  EXPECT_EQ(0, gc->target_level_dbfs());
  EXPECT_EQ(AudioProcessing::kBadParameterError, gc->set_compression_gain_db(91));
  EXPECT_EQ(AudioProcessing::kBadParameterError, gc->set_compression_gain_db(-1));
  EXPECT_EQ(0, gc->set_compression_gain_db(90));
  EXPECT_EQ(90, gc->compression_gain_db());
  // The casts build values just outside the modes 1 to 3, one above and one below, which no named
  // enumerator could provide.
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            gc->set_mode(static_cast<GainControl::AgcModes>(4)));
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            gc->set_mode(static_cast<GainControl::AgcModes>(0)));
  EXPECT_EQ(0, gc->set_mode(GainControl::kFixedDigital));
  EXPECT_EQ(GainControl::kFixedDigital, gc->mode());
  // One pair for each rule: a negative minimum, a minimum above the maximum, and a maximum one
  // past 65535. The widest range, 0 to 65535, is accepted right after.
  const int bad_limits[][2] = {{-1, 10}, {10, 9}, {0, 65536}};
  for (const auto& l : bad_limits)
    EXPECT_EQ(AudioProcessing::kBadParameterError, gc->set_analog_level_limits(l[0], l[1]));
  EXPECT_EQ(0, gc->set_analog_level_limits(0, 65535));
  EXPECT_EQ(0, gc->enable_limiter(false));
  EXPECT_FALSE(gc->is_limiter_enabled());
}

TEST(GainControl, AnalogLevelIsNeededBeforeEveryModeOneBlock) {
  Fixture f;
  GainControlImpl* gc = f.gc.get();
  ASSERT_EQ(0, gc->Enable(true));
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, Capture(gc, 1, {1000}));
  EXPECT_EQ(0, gc->set_stream_analog_level(128));
  // One given level serves one block. This capture uses up the 128, so the identical call that
  // follows fails again.
  EXPECT_EQ(0, Capture(gc, 1, {1000}));
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, Capture(gc, 1, {1000}));
  // A refused level still counts as given for the next block.
  EXPECT_EQ(AudioProcessing::kBadParameterError, gc->set_stream_analog_level(256));
  EXPECT_EQ(0, Capture(gc, 1, {1000}));
  // Modes 2 and 3 need none.
  ASSERT_EQ(0, gc->set_mode(GainControl::kAdaptiveDigital));
  // The last level given was used up by the block before the mode change, so these two blocks both
  // run without one.
  EXPECT_EQ(0, Capture(gc, 1, {1000}));
  EXPECT_EQ(0, Capture(gc, 1, {1000}));
}

TEST(GainControl, LevelLimitsStartAtTheirMiddle) {
  Fixture f;
  GainControlImpl* gc = f.gc.get();
  ASSERT_EQ(0, gc->Enable(true));
  ASSERT_EQ(0, gc->set_analog_level_limits(100, 200));
  // New limits move the level to their own middle, (100 + 200) / 2 = 150, away from the 127 it had
  // under 0 to 255.
  EXPECT_EQ(150, gc->stream_analog_level());
  for (int b = 0; b < 20; ++b) {
    // The reported level is handed straight back, as a capture device that follows every
    // recommendation would do. Any drift would add up over the 20 blocks, and both limits count as
    // allowed values.
    ASSERT_EQ(0, gc->set_stream_analog_level(gc->stream_analog_level()));
    ASSERT_EQ(0, Capture(gc, 1, {3000})) << b;
    ASSERT_GE(gc->stream_analog_level(), 100);
    ASSERT_LE(gc->stream_analog_level(), 200);
  }
}

TEST(GainControl, TheAnalogLevelIsTheTruncatedChannelMean) {
  // Channel 1 hears 500 ms of zeros, which raises its level 31 by 10 % to
  // 34; channel 0 hears a tone and keeps 31. The mean 32.5 gives 32.
  Fixture f(16000, 2);
  GainControlImpl* gc = f.gc.get();
  ASSERT_EQ(0, gc->Enable(true));
  // A block is 160 samples at 16 kHz, or 10 ms, so blocks 0 to 49 are the 500 ms of zeros and the
  // raise shows in block 50, the 51st.
  for (int b = 0; b < 51; ++b) {
    // Giving 31 before each block keeps both channels starting from the same level, so the
    // difference at the end comes only from what each channel heard.
    ASSERT_EQ(0, gc->set_stream_analog_level(31));
    ASSERT_EQ(0, Capture(gc, 2, {300, 0})) << b;
    if (b < 50) {
      ASSERT_EQ(31, gc->stream_analog_level()) << b;
    }
  }
  // 31 x 1.1 is 34.1, cut to 34, and (31 + 34) / 2 is 32.5. Rounding to nearest would give 33, so
  // 32 pins the truncation.
  EXPECT_EQ(32, gc->stream_analog_level());
}

TEST(GainControl, RenderScaleTable) {
  const struct {
    int id;
    int routing;
    int group;
    // 0 is the answer when the id is listed but the routing or group doesn't fit: 19 gives 0.1 at
    // routing 3 and 0 at routing 4, and 179 gives 0.3 in group 0 and 0 in group 1.
    float factor;
  } cases[] = {{6, 0, 0, 0.1f},   {7, 1, 0, 0.5f},    {19, 3, 0, 0.1f},   {19, 4, 0, 0.f},
               {8, 3, 0, 0.25f},  {8, 1, 0, 0.f},     {12, 1, 0, 0.8f},   {12, 2, 0, 0.f},
               {14, 3, 0, 0.2f},  {15, 2, 0, 0.5f},   {15, 3, 0, 0.f},    {33, 3, 0, 0.5f},
               {24, 0, 0, 0.1f},  {30, 3, 0, 0.3f},   {48, 3, 0, 1.5f},   {57, 3, 0, 0.3f},
               {151, 3, 0, 0.2f}, {145, 3, 0, 0.3f},  {139, 3, 0, 0.5f},  {179, 3, 0, 0.3f},
               {179, 3, 1, 0.f},  {203, 3, 0, 0.2f},  {809, 3, 0, 0.3f},  {990, 4, 1, 0.5f},
               {3002, 0, 0, 0.1f}, {4003, 3, 0, 0.3f}, {4003, 0, 0, 0.f}, {5, 3, 0, 0.f}};
  // The comparison is exact, without a tolerance, so `RenderScale` has to return the very float
  // written in the table.
  for (const auto& c : cases)
    EXPECT_EQ(c.factor, GainControlImpl::RenderScale(c.id, c.routing, c.group)) << c.id;
}

TEST(GainControl, PlayedMonoFrameIsScaledForItsDevice) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  ASSERT_EQ(0, apm->set_sample_rate_hz(16000));
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.length_per_channel_ = 160;
  // The ramp climbs by 400 from -32000, so a mono frame ends at 159 x 400 - 32000 = 31600. In a
  // stereo frame the last sample would be 95600, which the cast to 16 bits turns into 30064.
  auto fill = [&frame](int channels) {
    frame.num_channels_ = channels;
    for (int i = 0; i < 160 * channels; ++i) frame.samples_[i] = static_cast<int16_t>(i * 400 - 32000);
  };
  // Device 990 halves the frame at each of the five routings: -32000 becomes -16000 and 31600
  // becomes 15800. Scaling works in place, so the ramp is filled anew every round.
  for (int routing = 0; routing <= 4; ++routing) {
    apm->set_magicId_routing(990, static_cast<RoutingMode>(routing));
    fill(1);
    ASSERT_EQ(0, apm->ScaleReverseStream(&frame));
    EXPECT_EQ(-16000, frame.samples_[0]);
    EXPECT_EQ(15800, frame.samples_[159]);
    EXPECT_EQ(-15800, frame.samples_[1]);
  }
  // A factor above one needs a limit, and it lies at 30000 on both sides, short of the 16-bit
  // range: -48000 and 47400 are cut to it, while sample 35 stays below and shows the plain
  // product.
  apm->set_magicId_routing(48, kSpeakerphone);
  fill(1);
  ASSERT_EQ(0, apm->ScaleReverseStream(&frame));
  EXPECT_EQ(-30000, frame.samples_[0]);    // -32000 x 1.5, clamped
  EXPECT_EQ(30000, frame.samples_[159]);   // 31600 x 1.5, clamped
  EXPECT_EQ(-27000, frame.samples_[35]);   // -18000 x 1.5
  // Only mono frames are scaled. With two channels the call still succeeds, and the first and last
  // samples come back as they were filled.
  fill(2);
  ASSERT_EQ(0, apm->ScaleReverseStream(&frame));
  EXPECT_EQ(-32000, frame.samples_[0]);
  EXPECT_EQ(static_cast<int16_t>(319 * 400 - 32000), frame.samples_[319]);
}

TEST(GainControl, CompressorOnlyAfterARatioAboveOne) {
  Fixture f;
  GainControlImpl* gc = f.gc.get();
  AudioBuffer buffer(1, 160);
  // A ratio of 1 is accepted as a setting but leaves the compressor unavailable, so the setter's 0
  // doesn't mean that compression can run.
  EXPECT_EQ(0, gc->SetCompressionParameters(1.0f));
  EXPECT_EQ(AudioProcessing::kUnspecifiedError, gc->ProcessCompressAudio(&buffer));
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.length_per_channel_ = 160;
  for (int i = 0; i < 160; ++i) frame.samples_[i] = static_cast<int16_t>(i % 2 ? 20000 : -20000);
  ASSERT_TRUE(buffer.DeinterleaveFrom(&frame));
  // The same call is repeated with real samples in the buffer, which shows that the refusal comes
  // from the ratio and not from the missing audio.
  EXPECT_EQ(AudioProcessing::kUnspecifiedError, gc->ProcessCompressAudio(&buffer));
  EXPECT_EQ(0, gc->SetCompressionParameters(8.0f));
  EXPECT_EQ(0, gc->ProcessCompressAudio(&buffer));
  // A second ratio arrives while the compressor is already in use. The change must be accepted and
  // must leave it able to process.
  EXPECT_EQ(0, gc->SetCompressionParameters(4.0f));
  EXPECT_EQ(0, gc->ProcessCompressAudio(&buffer));
}

TEST(GainControl, EveryModeAndRateThroughTheModule) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    for (int channels : {1, 2}) {
      for (int mode = 1; mode <= 3; ++mode) {
        // Each of the 24 combinations of rate, channel count and mode gets a module of its own, so
        // no level or filter state leaks from one into the next.
        std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
        ASSERT_EQ(0, apm->set_sample_rate_hz(rate));
        ASSERT_EQ(0, apm->set_num_channels(channels, channels));
        GainControl* gc = apm->gain_control();
        ASSERT_EQ(0, gc->Enable(true));
        ASSERT_EQ(0, gc->set_mode(static_cast<GainControl::AgcModes>(mode)));
        // A fixed seed per rate and mode makes the noise the same on every run, so a failure can
        // be repeated.
        std::mt19937 rng(static_cast<uint32_t>(rate + mode));
        int level = 128;
        for (int b = 0; b < 100; ++b) {
          AudioFrame frame;
          frame.sample_rate_hz_ = rate;
          frame.num_channels_ = channels;
          frame.length_per_channel_ = rate / 100;
          // Loudness changes in steps of ten blocks: 0 to 9, 30 to 39, 60 to 69 and 90 to 99 are
          // near full scale, the rest at 3000. At the loud setting the samples span -32767 to
          // 32766 and fit 16 bits.
          const int amp = (b / 10) % 3 == 0 ? 32767 : 3000;
          for (int i = 0; i < frame.length_per_channel_ * channels; ++i)
            frame.samples_[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp)) - amp);
          // Mode 1 needs a level for each block. Since `level` is what the component reported
          // last, a report outside its own limits would be refused here in the next round.
          ASSERT_EQ(0, gc->set_stream_analog_level(level));
          ASSERT_EQ(0, apm->ProcessStream(&frame)) << rate << " " << channels << " " << mode;
          level = gc->stream_analog_level();
        }
      }
    }
  }
}

TEST(GainControl, AnalogLevelAndReinitialisationFromTwoThreads) {
  Fixture f;
  GainControlImpl* gc = f.gc.get();
  ASSERT_EQ(0, gc->Enable(true));
  // The flag and `gc` are captured by reference, so the thread has to be joined before they go out
  // of scope.
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) gc->set_stream_analog_level(i % 256);
    done.store(true);
  });
  int rounds = 0;
  // The lower bound of ten rounds keeps the limits changing even if the setter finishes before
  // this loop has properly started.
  while (!done.load() || rounds < 10) {
    // The maximum alternates between 255 and 256, so every round really changes the limits while
    // the other thread writes levels from 0 to 255.
    ASSERT_EQ(0, gc->set_analog_level_limits(0, 255 + rounds % 2));
    ++rounds;
  }
  setter.join();
  // The final level depends on how the two threads interleaved, so only its lower bound can be
  // checked.
  EXPECT_GE(gc->stream_analog_level(), 0);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

void ToneFrame(AudioFrame* frame, int rate, int16_t amplitude, int clipped_every) {
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = 1;
  frame->length_per_channel_ = rate / 100;
  for (int i = 0; i < frame->length_per_channel_; ++i) {
    frame->samples_[i] = static_cast<int16_t>(i % 2 ? amplitude : -amplitude);
    // Samples 0, k, 2k and so on are replaced by full scale. With k = 8 a 160-sample frame has 20
    // of them, or 12.5 %; 0 turns the clipping off.
    if (clipped_every > 0 && i % clipped_every == 0) frame->samples_[i] = 32767;
  }
}

TEST(GainControlManager, ModuleRaisesTheStartUpVolumeAndCutsItOnClipping) {
  for (int rate : {16000, 32000, 48000}) {
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
    ASSERT_EQ(0, apm->set_sample_rate_hz(rate));
    GainControl* gc = apm->gain_control();
    // The manager runs the gain control in fixed digital mode.
    EXPECT_EQ(GainControl::kFixedDigital, gc->mode());
    EXPECT_EQ(7, gc->compression_gain_db());
    AudioFrame frame;
    ToneFrame(&frame, rate, 1000, 0);
    // No analog level is given before this first frame. The raise to 240 comes from the module
    // alone, and each rate starts with a new module so that it happens again.
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    EXPECT_EQ(240, gc->stream_analog_level()) << rate;
    // 1 sample in 8 at full scale: more than 10 % clipped.
    ToneFrame(&frame, rate, 1000, 8);
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    // One clipped frame lowers the volume by a single step of 15, from 240 to 225.
    EXPECT_EQ(225, gc->stream_analog_level()) << rate;
  }
}

TEST(GainControlManager, MutedOutputIsNotAnalysed) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  ASSERT_EQ(0, apm->set_sample_rate_hz(16000));
  apm->set_output_will_be_muted(true);
  AudioFrame frame;
  ToneFrame(&frame, 16000, 1000, 8);
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  // The frame is clipped and is also the first one, yet the level stays 0: neither the cut nor the
  // start-up raise happens while muted.
  EXPECT_EQ(0, apm->gain_control()->stream_analog_level());
  apm->set_output_will_be_muted(false);
  ToneFrame(&frame, 16000, 1000, 0);
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  // The muted block didn't use up the start-up raise, which takes place on the first frame that is
  // analysed.
  EXPECT_EQ(240, apm->gain_control()->stream_analog_level());
  // The analysis switched off: the volume is left as the voice engine set it.
  apm->enable_voice_activity_detection(false);
  // The clipped frame that follows would cost a step of 15 if it were analysed, so an unchanged
  // 100 shows that it wasn't.
  ASSERT_EQ(0, apm->gain_control()->set_stream_analog_level(100));
  ToneFrame(&frame, 16000, 1000, 8);
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  EXPECT_EQ(100, apm->gain_control()->stream_analog_level());
}

}  // namespace
}  // namespace TavixRTC
