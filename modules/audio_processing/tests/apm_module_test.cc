// The audio processing module through its public interface: frame checks,
// component switches, bypass, stream delay, file injection, debug dumps, the
// voice detection component and the level estimator on real speech.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/tavixrtc_vad.h"
#include "modules/audio_processing/tests/speech_mix.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "modules/audio_processing/tests/test_module.h"
#include "tests/support/temp_dir.h"

namespace TavixRTC {
namespace {


using Module = test::TestModule;

// Builds a 10 ms block: 16000 Hz gives 160 samples per channel, 44100 gives 441. The noise lies in
// -10000 to 9999 and depends on the seed alone, so the same arguments rebuild the same samples.
// Fields such as voice_state_ keep what they had.
void FillFrame(AudioFrame* frame, int rate, int channels, int seed) {
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = channels;
  frame->length_per_channel_ = rate / 100;
  frame->frame_energy_ = 1;
  std::mt19937 rng(seed);
  for (int i = 0; i < frame->length_per_channel_ * channels; ++i)
    frame->samples_[i] = int16_t(int(rng() % 20000) - 10000);
}

// Compares the whole sample buffer, not just the block in use, so a change past the block's end
// counts as a difference too.
bool SameSamples(const AudioFrame& a, const AudioFrame& b) {
  return std::memcmp(a.samples_, b.samples_, sizeof(a.samples_)) == 0;
}

TEST(AudioProcessingModule, RefusesMismatchedFramesUntouched) {
  Module m;
  AudioFrame frame, copy;
  FillFrame(&frame, 44100, 1, 1);
  frame.length_per_channel_ = 441;
  // The copy is taken after the frame is complete and before the call, so the comparison shows
  // whether a refused frame was written to.
  copy.CopyFrom(frame);
  EXPECT_EQ(AudioProcessing::kBadSampleRateError, m.apm->ProcessStream(&frame));
  EXPECT_TRUE(SameSamples(frame, copy));
  EXPECT_EQ(AudioProcessing::kBadParameterError, m.apm->set_sample_rate_hz(44100));
  FillFrame(&frame, 16000, 2, 1);
  EXPECT_EQ(AudioProcessing::kBadNumberChannelsError, m.apm->ProcessStream(&frame));
  FillFrame(&frame, 16000, 1, 1);
  // Half of the 160 samples that 10 ms at 16 kHz needs. The rate and the channel count are valid
  // here, so the length alone decides the answer.
  frame.length_per_channel_ = 80;
  EXPECT_EQ(AudioProcessing::kBadDataLengthError, m.apm->ProcessStream(&frame));
  EXPECT_EQ(AudioProcessing::kNullPointerError, m.apm->ProcessStream(nullptr));

  // The render path checks the same before touching anything.
  FillFrame(&frame, 32000, 1, 2);
  copy.CopyFrom(frame);
  EXPECT_EQ(AudioProcessing::kBadSampleRateError, m.apm->AnalyzeReverseStream(&frame));
  FillFrame(&frame, 16000, 3, 2);
  frame.length_per_channel_ = 160;
  EXPECT_EQ(AudioProcessing::kBadNumberChannelsError, m.apm->AnalyzeReverseStream(&frame));
  FillFrame(&frame, 16000, 1, 2);
  frame.length_per_channel_ = 320;
  EXPECT_EQ(AudioProcessing::kBadDataLengthError, m.apm->AnalyzeReverseStream(&frame));
  // The refused three-channel frame must not have changed the stored count. The stereo frame below
  // is accepted without a setup call, and the count then follows it from 1 to 2.
  EXPECT_EQ(1, m.apm->num_reverse_channels());
  FillFrame(&frame, 16000, 2, 2);
  EXPECT_EQ(0, m.apm->AnalyzeReverseStream(&frame));
  EXPECT_EQ(2, m.apm->num_reverse_channels());
}

TEST(AudioProcessingModule, ChannelCountsAndDownmix) {
  Module m;
  // More outputs than inputs is refused, and so are three inputs. Two in and one out is the
  // downmix tested below.
  EXPECT_EQ(AudioProcessing::kBadParameterError, m.apm->set_num_channels(1, 2));
  EXPECT_EQ(AudioProcessing::kBadParameterError, m.apm->set_num_channels(3, 1));
  ASSERT_EQ(0, m.apm->set_num_channels(2, 1));
  AudioFrame frame;
  FillFrame(&frame, 16000, 2, 3);
  AudioFrame copy;
  // The downmix is written into the frame it reads from, so the expected values have to come from
  // a copy of the stereo input.
  copy.CopyFrom(frame);
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_EQ(1, frame.num_channels_);
  // Each output is the halved sum of an interleaved pair, rounded down by the shift: 3 and -6 sum
  // to -3 and give -2, where a division by two would give -1.
  for (int i = 0; i < 160; ++i)
    EXPECT_EQ((copy.samples_[2 * i] + copy.samples_[2 * i + 1]) >> 1, frame.samples_[i]);
}

TEST(AudioProcessingModule, StandInComponentsStayDisabled) {
  Module m;
  EXPECT_FALSE(m.apm->music_detection()->is_enabled());
  EXPECT_FALSE(m.apm->echo_cancellation()->is_enabled());
  EXPECT_FALSE(m.apm->exception_detection()->is_enabled());
  // With nothing enabled a frame passes untouched.
  AudioFrame frame, copy;
  FillFrame(&frame, 16000, 1, 4);
  copy.CopyFrom(frame);
  EXPECT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_TRUE(SameSamples(frame, copy));
}

TEST(AudioProcessingModule, ReadOnlyComponentsLeaveTheFrameButMarkActivity) {
  Module m;
  ASSERT_EQ(0, m.apm->level_estimator()->Enable(true));
  ASSERT_EQ(0, m.apm->voice_detection()->Enable(true));
  AudioFrame frame, copy;
  FillFrame(&frame, 16000, 1, 5);
  copy.CopyFrom(frame);
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_TRUE(SameSamples(frame, copy));
  // Noise may be judged either way, so the test asks just that a decision was written, not which
  // one.
  EXPECT_NE(AudioFrame::kVoiceUnknown, frame.voice_state_);
}

TEST(AudioProcessingModule, FullBandBlocksKeepTheirRate) {
  Module m(48000);
  ASSERT_EQ(0, m.apm->high_pass_filter()->Enable(true));
  ASSERT_EQ(0, m.apm->voice_detection()->Enable(true));
  AudioFrame frame;
  for (int i = 0; i < 5; ++i) {
    FillFrame(&frame, 48000, 1, i);
    ASSERT_EQ(0, m.apm->ProcessStream(&frame));
    // The rate is read after each block because the components work on a lower band at 48 kHz. If
    // the band's rate were left in the module, the next 480-sample block would be refused.
    EXPECT_EQ(48000, m.apm->sample_rate_hz());
  }
  // A later frame still passes the rate check.
  FillFrame(&frame, 48000, 1, 9);
  EXPECT_EQ(0, m.apm->ProcessStream(&frame));
}

TEST(AudioProcessingModule, BypassInEngineModeTwo) {
  Module m;
  ASSERT_EQ(0, m.apm->high_pass_filter()->Enable(true));
  AudioFrame frame, copy;
  // Both engine mode settings go with the parameter: the bypass is tested with the three of them
  // in place, and the high-pass filter is enabled so that a block that was processed would differ.
  m.parameters.set_engine_mode(1);
  m.parameters.set_engine_mode2(true);
  m.parameters.SetValue("che.audio.bypass.apm", true);
  FillFrame(&frame, 16000, 1, 6);
  copy.CopyFrom(frame);
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_TRUE(SameSamples(frame, copy));
  // Without the parameter the filter runs.
  m.parameters.ClearValue("che.audio.bypass.apm");
  // The bypassed frame still holds its original samples, so it can be sent again and compared with
  // the same copy.
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_FALSE(SameSamples(frame, copy));
}

TEST(AudioProcessingModule, CallBalanceSkipsApplicationModeSix) {
  Module m;
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 7);
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  ASSERT_EQ(0, m.apm->AnalyzeReverseStream(&frame));
  // Render calls count up and capture calls count down: one AnalyzeReverseStream less two
  // ProcessStream gives -1.
  EXPECT_EQ(-1, m.apm->get_apm_call_count());
  m.parameters.set_audio_application_mode(6);
  // A counted capture call would move the balance to -2. In mode 6 it stays at -1.
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_EQ(-1, m.apm->get_apm_call_count());
}

TEST(AudioProcessingModule, StreamDelayIsClamped) {
  Module m;
  // The delay is kept within 0 to 500 ms. A value outside is stored clamped and answered with a
  // warning, so the caller has to read the delay back to learn what is in use.
  EXPECT_EQ(AudioProcessing::kBadStreamParameterWarning, m.apm->set_stream_delay_ms(600));
  EXPECT_EQ(500, m.apm->stream_delay_ms());
  EXPECT_EQ(AudioProcessing::kBadStreamParameterWarning, m.apm->set_stream_delay_ms(-20));
  EXPECT_EQ(0, m.apm->stream_delay_ms());
  m.apm->set_delay_offset_ms(100);
  // The offset is added before the limits apply: 300 + 100 gives 400, which is in range and brings
  // no warning.
  EXPECT_EQ(0, m.apm->set_stream_delay_ms(300));
  EXPECT_EQ(400, m.apm->stream_delay_ms());
  // The offset of 100 is still set, and adding it to the largest 32-bit int would overflow. The
  // sum has to end at the upper limit, not wrap to a negative value that clamps to 0.
  EXPECT_EQ(AudioProcessing::kBadStreamParameterWarning, m.apm->set_stream_delay_ms(2147483647));
  EXPECT_EQ(500, m.apm->stream_delay_ms());
}

TEST(AudioProcessingModule, FileAudioWaitsForFivePackets) {
  Module m;
  std::vector<int16_t> packet(160, 1000);
  AudioFrame frame;
  // Applies the queue to a silent block and tells whether file audio arrived. The 320 bytes
  // cleared are the 160 samples in use, so a nonzero sample 100 can only come from a packet.
  // EXPECT is used since gtest's ASSERT macros need a function that returns void.
  auto apply = [&]() {
    FillFrame(&frame, 16000, 1, 8);
    std::memset(frame.samples_, 0, 320);
    EXPECT_EQ(0, m.apm->ApplySignalFromFile(&frame));
    return frame.samples_[100] != 0;
  };
  // With one to four packets queued, the calls inject nothing and consume nothing, which is why
  // five blocks come out once the fifth packet is in.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, m.apm->PushAudioPacket(packet.data(), 160, 1, 16000, kFileReplace));
    EXPECT_FALSE(apply()) << i;
  }
  ASSERT_EQ(0, m.apm->PushAudioPacket(packet.data(), 160, 1, 16000, kFileReplace));
  // Each successful call uses up one packet. The loop ends at the first block left silent, when
  // the queue has run empty.
  int injected = 0;
  while (apply()) ++injected;
  EXPECT_EQ(5, injected);
  // Empty again: prebuffering starts over.
  ASSERT_EQ(0, m.apm->PushAudioPacket(packet.data(), 160, 1, 16000, kFileReplace));
  EXPECT_FALSE(apply());

  // Refused packets.
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            m.apm->PushAudioPacket(nullptr, 160, 1, 16000, kFileMix));
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            m.apm->PushAudioPacket(packet.data(), 0, 1, 16000, kFileMix));
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            m.apm->PushAudioPacket(packet.data(), 160, -1, 16000, kFileMix));
  // The length has to be refused before the data is read, because the vector holds just 160
  // samples.
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            m.apm->PushAudioPacket(packet.data(), 70000, 1, 16000, kFileMix));
  // The single packet pushed after the queue ran empty is still waiting for four more, so there is
  // something to clear.
  m.apm->ClearAudioPacketQueue();
}

TEST(AudioProcessingModule, FileAudioMixesWithSaturation) {
  Module m;
  std::vector<int16_t> packet(160, 30000);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(0, m.apm->PushAudioPacket(packet.data(), 160, 1, 16000, kFileMix));
  AudioFrame frame;
  int16_t last = 0;
  // Five packets meet the prebuffering limit and last for five blocks. The value kept is the one
  // from the fifth block, late in it.
  for (int i = 0; i < 5; ++i) {
    FillFrame(&frame, 16000, 1, 8);
    for (int k = 0; k < 160; ++k) frame.samples_[k] = 10000;
    ASSERT_EQ(0, m.apm->ApplySignalFromFile(&frame));
    last = frame.samples_[150];
  }
  // The resampler's start-up has passed: 10000 + 30000 saturates.
  EXPECT_EQ(32767, last);

  // A frame of more than 960 samples stays as it is.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(0, m.apm->PushAudioPacket(packet.data(), 160, 1, 16000, kFileReplace));
  // 96000 Hz in stereo makes 960 × 2 = 1920 samples. The five packets queued just before are in
  // replace mode and ready to play, so an injected block would show up in the comparison.
  FillFrame(&frame, 96000, 2, 9);
  AudioFrame copy;
  copy.CopyFrom(frame);
  ASSERT_EQ(0, m.apm->ApplySignalFromFile(&frame));
  EXPECT_TRUE(SameSamples(frame, copy));
}

// EXPECT instead of ASSERT, because the function returns a value and gtest's fatal checks work
// just in functions returning void.
std::string MakeTempDir() {
  std::string dir = kolvane::test::MakeTempDirForProcess("apm_dump_");
  EXPECT_FALSE(dir.empty());
  return dir;
}

// A missing file gives -1, which keeps it apart from an empty one with size 0.
long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

TEST(AudioProcessingModule, DebugDumpsBelongToOneModule) {
  char old_dir[4096];
  // The dumps go to fixed names in the working directory, whatever name is passed to
  // StartDebugRecording. The test therefore moves into a directory of its own and remembers where
  // to return.
  ASSERT_NE(nullptr, getcwd(old_dir, sizeof old_dir));
  const std::string dir = MakeTempDir();
  ASSERT_EQ(0, chdir(dir.c_str()));
  {
    // The inner scope destroys both modules before the files are removed and the directory is
    // left.
    Module a, b;
    EXPECT_EQ(AudioProcessing::kNullPointerError, a.apm->StartDebugRecording(nullptr));
    ASSERT_EQ(0, a.apm->StartDebugRecording("ignored"));
    EXPECT_EQ(AudioProcessing::kUnspecifiedError, b.apm->StartDebugRecording("x"));
    AudioFrame frame;
    for (int i = 0; i < 3; ++i) {
      FillFrame(&frame, 16000, 1, i);
      ASSERT_EQ(0, a.apm->ProcessStream(&frame));
      // near_in and near_out come from the capture call and far_in from this one, so both are
      // needed for three files of equal length.
      ASSERT_EQ(0, a.apm->ScaleReverseStream(&frame));
      ASSERT_EQ(0, b.apm->ProcessStream(&frame));  // writes nothing
    }
    ASSERT_EQ(0, a.apm->StopDebugRecording());
    // Three blocks of 160 samples at 2 bytes make 960 bytes. Had the second module's blocks been
    // written as well, the near files would be twice that. The sizes are read after the stop, once
    // the recording has ended.
    EXPECT_EQ(3 * 320, FileSize(dir + "/near_in.pcm"));
    EXPECT_EQ(3 * 320, FileSize(dir + "/near_out.pcm"));
    EXPECT_EQ(3 * 320, FileSize(dir + "/far_in.pcm"));
    // Free again for the other module.
    EXPECT_EQ(0, b.apm->StartDebugRecording("x"));
    EXPECT_EQ(0, b.apm->StopDebugRecording());

    // A dump that cannot be opened: -1 and none stays open.
    ASSERT_EQ(0, std::remove((dir + "/near_out.pcm").c_str()));
    // A directory under the dump's name makes opening it for writing fail, even for a user whom
    // file permissions would not stop.
    ASSERT_EQ(0, mkdir((dir + "/near_out.pcm").c_str(), 0700));
    EXPECT_EQ(AudioProcessing::kUnspecifiedError, a.apm->StartDebugRecording("y"));
    // The directory has to go before the next start, which needs to create a file with that name.
    ASSERT_EQ(0, rmdir((dir + "/near_out.pcm").c_str()));
    // The failed start kept nothing: the other module may record.
    EXPECT_EQ(0, b.apm->StartDebugRecording("x"));
    b.apm->StopDebugRecording();
  }
  std::remove((dir + "/near_in.pcm").c_str());
  std::remove((dir + "/far_in.pcm").c_str());
  std::remove((dir + "/near_out.pcm").c_str());
  // The old working directory is restored before the temporary one is deleted, so later tests do
  // not run in a directory that is gone. rmdir also needs it empty, hence the removals above.
  ASSERT_EQ(0, chdir(old_dir));
  rmdir(dir.c_str());
}

TEST(LevelEstimatorComponent, WorkedValues) {
  Module m;
  LevelEstimator* le = m.apm->level_estimator();
  EXPECT_EQ(AudioProcessing::kNotEnabledError, le->RMS());
  ASSERT_EQ(0, le->Enable(true));
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  // A constant full-scale block gives fixed readings of 233 and 127. LoudnessOfSignal for the
  // near-end input reports the same number as RMS.
  for (int i = 0; i < 160; ++i) frame.samples_[i] = 32767;
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_EQ(233, le->Energy());
  EXPECT_EQ(127, le->RMS());
  EXPECT_EQ(127, m.apm->LoudnessOfSignal(kNearendInput));

  EXPECT_EQ(100, le->GetRecordSignalMultiplier());
  // Out-of-range multipliers are clamped to 0 to 400 and still answered with 0, unlike the stream
  // delay, which warns.
  EXPECT_EQ(0, le->SetRecordSignalMultiplier(500));
  EXPECT_EQ(400, le->GetRecordSignalMultiplier());
  EXPECT_EQ(0, le->SetRecordSignalMultiplier(-10));
  FillFrame(&frame, 16000, 1, 1);
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  for (int i = 0; i < 160; ++i) ASSERT_EQ(0, frame.samples_[i]);
  // The input was noise, so an energy of 0 shows that the level is measured after the multiplier
  // has been applied.
  EXPECT_EQ(0, le->Energy());
  // Taken as a percentage, 101 would turn 5000 into 5050. The block is expected back unchanged, so
  // this setting acts like 100.
  EXPECT_EQ(0, le->SetRecordSignalMultiplier(101));
  FillFrame(&frame, 16000, 1, 2);
  AudioFrame copy;
  copy.CopyFrom(frame);
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_TRUE(SameSamples(frame, copy));
}

TEST(LevelEstimatorComponent, HalfTheSpeechIsTwentyFourLower) {
  int rate = 0;
  const std::vector<int16_t> speech = kolvane::test::LoadSpeech("en_female_16k.wav", &rate);
  ASSERT_EQ(16000, rate);
  // Two modules run side by side so that each level is fed by its own signal, and the readings for
  // the same block can be compared.
  Module full, half;
  ASSERT_EQ(0, full.apm->level_estimator()->Enable(true));
  ASSERT_EQ(0, half.apm->level_estimator()->Enable(true));
  AudioFrame a, b;
  int loud = 0;
  // Whole blocks only; a tail shorter than 160 samples is dropped.
  for (size_t i = 0; i + 160 <= speech.size(); i += 160) {
    FillFrame(&a, 16000, 1, 0);
    FillFrame(&b, 16000, 1, 0);
    for (int k = 0; k < 160; ++k) {
      a.samples_[k] = speech[i + k];
      // Halving the amplitude lowers the level by 6.02 dB, so the expected 24 steps mean about
      // four steps per dB. Integer division rounds toward zero, which matters in quiet blocks and
      // is one reason to compare loud ones.
      b.samples_[k] = int16_t(speech[i + k] / 2);
    }
    ASSERT_EQ(0, full.apm->ProcessStream(&a));
    ASSERT_EQ(0, half.apm->ProcessStream(&b));
    const int e_full = full.apm->level_estimator()->Energy();
    const int e_half = half.apm->level_estimator()->Energy();
    if (e_full < 150) continue;  // loud blocks only
    ++loud;
    EXPECT_NEAR(24, e_full - e_half, 1) << i / 160;
  }
  // Guards against an empty pass: if the threshold skipped nearly all blocks, the comparison above
  // would prove nothing. 200 blocks are 2 seconds of speech.
  EXPECT_GT(loud, 200);
}

// Speech level of |out| without its 50 Hz part, and the 50 Hz amplitude.
void SplitHum(const std::vector<double>& x, size_t from, double* hum_amp, double* rest_power) {
  // Correlates the signal with a 50 Hz sine and cosine. For 2000 × sin over whole periods the sine
  // sum is 2000 × n / 2, and the factor 2 / n brings it back to 2000. Combining both parts makes
  // the amplitude independent of the phase, which a filter shifts. Samples before from are left
  // out, and x must be longer than from.
  double s = 0, c = 0;
  const size_t n = x.size() - from;
  for (size_t i = from; i < x.size(); ++i) {
    s += x[i] * std::sin(2 * M_PI * 50.0 * i / 16000.0);
    c += x[i] * std::cos(2 * M_PI * 50.0 * i / 16000.0);
  }
  s *= 2.0 / n;
  c *= 2.0 / n;
  *hum_amp = std::hypot(s, c);
  // The fitted hum is rebuilt with its phase and subtracted sample by sample; the mean square of
  // what is left is the rest.
  double p = 0;
  for (size_t i = from; i < x.size(); ++i) {
    const double h =
        s * std::sin(2 * M_PI * 50.0 * i / 16000.0) + c * std::cos(2 * M_PI * 50.0 * i / 16000.0);
    p += (x[i] - h) * (x[i] - h);
  }
  *rest_power = p / n;
}

TEST(HighPassFilterComponent, RemovesHumKeepsSpeech) {
  int rate = 0;
  const std::vector<int16_t> speech = kolvane::test::LoadSpeech("en_female_16k.wav", &rate);
  ASSERT_EQ(16000, rate);
  Module m;
  ASSERT_EQ(0, m.apm->high_pass_filter()->Enable(true));
  std::vector<double> in, out;
  AudioFrame frame;
  for (size_t i = 0; i + 160 <= speech.size(); i += 160) {
    FillFrame(&frame, 16000, 1, 0);
    for (int k = 0; k < 160; ++k) {
      // The phase runs on i + k, the position in the whole signal. Restarting it with each block
      // would break the tone, as one period is 320 samples, two blocks long.
      const double hum = 2000.0 * std::sin(2 * M_PI * 50.0 * double(i + k) / 16000.0);
      // Speech plus hum can leave the 16-bit range, for example 32000 + 2000, so the sum is
      // clamped before the cast.
      frame.samples_[k] =
          int16_t(std::lround(std::max(-32768.0, std::min(32767.0, speech[i + k] + hum))));
      // The input is recorded after rounding and clamping, so both sides of the comparison start
      // from what the filter really received.
      in.push_back(frame.samples_[k]);
    }
    ASSERT_EQ(0, m.apm->ProcessStream(&frame));
    for (int k = 0; k < 160; ++k) out.push_back(frame.samples_[k]);
  }
  double hum_in, rest_in, hum_out, rest_out;
  // The first 1600 samples, 100 ms, are skipped on both sides to leave out the filter's settling.
  SplitHum(in, 1600, &hum_in, &rest_in);
  SplitHum(out, 1600, &hum_out, &rest_out);
  // 11 dB is a factor of about 3.55 in amplitude, so hum of 2000 must fall to about 564 or less.
  // The rest is a power, hence 10 instead of 20 before the logarithm.
  EXPECT_GE(20 * std::log10(hum_in / hum_out), 11.0);
  EXPECT_NEAR(0.0, 10 * std::log10(rest_out / rest_in), 0.5);
}

TEST(VoiceDetectionComponent, SettingsAndExternalDecision) {
  Module m;
  VoiceDetection* vd = m.apm->voice_detection();
  EXPECT_EQ(AudioProcessing::kBadParameterError, vd->set_frame_size_ms(15));
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            vd->set_likelihood(static_cast<VoiceDetection::Likelihood>(4)));
  ASSERT_EQ(0, vd->Enable(true));
  ASSERT_EQ(0, vd->set_likelihood(VoiceDetection::kHighLikelihood));
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  std::memset(frame.samples_, 0, sizeof(frame.samples_));
  // The input is silence, so a positive answer after the next block can only be the decision set
  // from outside. It holds for one block; the same frame sent again is judged on its own samples.
  ASSERT_EQ(0, vd->set_stream_has_voice(true));
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_TRUE(vd->stream_has_voice());  // not analysed
  ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  EXPECT_FALSE(vd->stream_has_voice());  // silence analysed again
  EXPECT_EQ(AudioFrame::kVoicePassive, frame.voice_state_);
}

// The component's decisions equal the detector's on the same low band, in the
// likelihood's mode; 20 and 30 ms frames decide once per two or three blocks.
TEST(VoiceDetectionComponent, LongerFramesGatherBlocks) {
  int rate = 0;
  const std::vector<int16_t> speech = kolvane::test::LoadSpeech("de_male_16k.wav", &rate);
  ASSERT_EQ(16000, rate);
  for (int ms : {10, 20, 30}) {
    Module m;
    VoiceDetection* vd = m.apm->voice_detection();
    ASSERT_EQ(0, vd->Enable(true));
    ASSERT_EQ(0, vd->set_likelihood(VoiceDetection::kVeryLowLikelihood));  // mode 3
    ASSERT_EQ(0, vd->set_frame_size_ms(ms));
    // A separate detector serves as the reference. It is created, initialised and then set to mode
    // 3, and it keeps state from frame to frame, so both sides must receive the same audio in the
    // same order.
    VadInst* ref = nullptr;
    ASSERT_EQ(0, TavixRtcVad_Create(&ref));
    ASSERT_EQ(0, TavixRtcVad_Init(ref));
    ASSERT_EQ(0, TavixRtcVad_set_mode(ref, 3));
    const int blocks_per_frame = ms / 10;
    const int n = 160 * blocks_per_frame;
    int expected = 0, changes = 0;
    AudioFrame frame;
    for (size_t i = 0; i + n <= speech.size(); i += n) {
      // The reference gets the whole frame at once, 160, 320 or 480 samples, while the module gets
      // it in blocks of 160.
      expected = TavixRtcVad_Process(ref, 16000, &speech[i], n);
      for (int b = 0; b < blocks_per_frame; ++b) {
        FillFrame(&frame, 16000, 1, 0);
        std::memcpy(frame.samples_, &speech[i + 160 * b], 320);
        const bool before = vd->stream_has_voice();
        ASSERT_EQ(0, m.apm->ProcessStream(&frame));
        // Until the last block of a frame arrives, the previous decision has to stand. With 30 ms
        // frames, blocks 0 and 1 leave it alone and block 2 renews it.
        if (b + 1 < blocks_per_frame) {
          EXPECT_EQ(before, vd->stream_has_voice());
        } else {
          // Here before still holds the previous frame's decision, so this counts the switches
          // between voice and no voice.
          changes += vd->stream_has_voice() != before;
          EXPECT_EQ(expected == 1, vd->stream_has_voice()) << ms << " ms at " << i;
        }
      }
    }
    // Without a fair number of switches, a decision that never moved could match the reference
    // too.
    EXPECT_GT(changes, 10);
    TavixRtcVad_Free(ref);
  }
}

TEST(VoiceDetectionComponent, StereoIsDecidedOnTheMix) {
  Module m;
  ASSERT_EQ(0, m.apm->set_num_channels(2, 2));
  ASSERT_EQ(0, m.apm->voice_detection()->Enable(true));
  AudioFrame frame;
  // Speech-like sawtooth on one channel only: the mix still carries it.
  bool any = false;
  for (int b = 0; b < 20; ++b) {
    FillFrame(&frame, 16000, 2, b);
    for (int i = 0; i < 160; ++i) {
      // A sawtooth with a period of 53 samples, about 302 Hz, running from -15600 to 15600. The
      // right channel is silent.
      frame.samples_[2 * i] = int16_t((i % 53) * 600 - 15600);
      frame.samples_[2 * i + 1] = 0;
    }
    ASSERT_EQ(0, m.apm->ProcessStream(&frame));
    // One positive block out of 20 is enough, which leaves the detector time to adapt to the
    // signal.
    any = any || m.apm->voice_detection()->stream_has_voice();
  }
  EXPECT_TRUE(any);
}

// Random frame fields into every call that takes a frame: clear answers and
// no write outside the frame.
TEST(AudioProcessingModule, RandomFramesGetClearAnswers) {
  // The fixed seed repeats the same sequence of frames and calls in each run, so a failure can be
  // reproduced.
  std::mt19937 rng(977);
  const int kRates[] = {8000, 16000, 32000, 48000, 44100, 0, -1, 96000, 192000};
  for (int module_rate : {16000, 32000, 48000}) {
    Module m(module_rate);
    m.apm->high_pass_filter()->Enable(true);
    m.apm->level_estimator()->Enable(true);
    m.apm->voice_detection()->Enable(true);
    std::vector<int16_t> packet(960, 100);
    for (int i = 0; i < 600; ++i) {
      // A new heap object for each round lets a memory checker notice writes beyond the frame.
      std::unique_ptr<AudioFrame> frame(new AudioFrame());
      frame->sample_rate_hz_ = kRates[rng() % 9];
      frame->num_channels_ = int(rng() % 9);
      // About half of the frames get a length that fits their rate; the others get -100 to 3899,
      // which includes negative and oversized lengths.
      frame->length_per_channel_ =
          rng() % 2 ? frame->sample_rate_hz_ / 100 : int(rng() % 4000) - 100;
      // The buffer is filled completely, whatever the length field says, so reads within it find
      // defined values.
      for (int k = 0; k < AudioFrame::kMaxFrameSamples; ++k) frame->samples_[k] = int16_t(rng());
      const int r1 = m.apm->ProcessStream(frame.get());
      EXPECT_TRUE(r1 == 0 || r1 == -7 || r1 == -8 || r1 == -9) << r1;
      const int r2 = m.apm->AnalyzeReverseStream(frame.get());
      EXPECT_TRUE(r2 == 0 || r2 == -7 || r2 == -8 || r2 == -9) << r2;
      // These three calls answer 0 for any mix of fields, while the two above may refuse. The same
      // frame passes through all five, so later calls also see what earlier ones left in it.
      EXPECT_EQ(0, m.apm->ApplySignalFromFile(frame.get()));
      EXPECT_EQ(0, m.apm->PerformFarendVolumeCalculation(frame.get()));
      EXPECT_EQ(0, m.apm->ScaleReverseStream(frame.get()));
      EXPECT_GE(frame->num_channels_, 0);
      if (rng() % 50 == 0) m.apm->NotifyUsingStereoCodec(rng() % 2 == 0);
      const int spc = int(rng() % 1200);
      const int ch = int(rng() % 3);
      const int rate = kRates[rng() % 9];
      // The packet's rate plays no part in the expected answer: even 0 or -1 is accepted at this
      // point. A zero sample or channel count is what gets refused.
      const int want = (spc > 0 && ch > 0) ? 0 : AudioProcessing::kBadParameterError;
      // The vector holds 960 samples, so larger claims are not pushed: 480 × 2 just fits, 481 × 2
      // would read past its end.
      if (size_t(spc) * size_t(ch) <= packet.size()) {
        EXPECT_EQ(want, m.apm->PushAudioPacket(packet.data(), spc, ch, rate,
                                               rng() % 2 ? kFileMix : kFileReplace));
      }
    }
    // None of the random frames, with their many other rates, may have changed the module's own
    // rate.
    EXPECT_EQ(module_rate, m.apm->sample_rate_hz());
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// At 48 kHz the block is split into three bands, the components work on
// the low one, and the bands are joined again: a 1 kHz tone comes through at
// its level, in mono and in stereo.
TEST(AudioProcessingModule, FullBandToneSurvivesTheBandSplit) {
  for (int channels : {1, 2}) {
    Module m(48000);
    ASSERT_EQ(0, m.apm->set_num_channels(channels, channels));
    ASSERT_EQ(0, m.apm->high_pass_filter()->Enable(true));
    ASSERT_EQ(0, m.apm->voice_detection()->Enable(true));
    double in_power = 0, out_power = 0;
    AudioFrame frame;
    for (int b = 0; b < 100; ++b) {
      FillFrame(&frame, 48000, channels, b);
      for (int i = 0; i < 480; ++i) {
        // The phase counts from b * 480 + i, so the tone runs on across blocks. At 48 samples a
        // period, each block holds exactly ten periods.
        const int16_t v =
            int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * (b * 480 + i) / 48000)));
        for (int c = 0; c < channels; ++c) frame.samples_[i * channels + c] = v;
        // The first 20 blocks, 200 ms, are left out of both sums while the filters settle. Input
        // power is counted once per sample position, matching the output sum, which reads the
        // first channel alone.
        if (b >= 20) in_power += double(v) * v;
      }
      ASSERT_EQ(0, m.apm->ProcessStream(&frame));
      ASSERT_EQ(channels, frame.num_channels_);
      if (b < 20) continue;
      for (int i = 0; i < 480; ++i)
        out_power += double(frame.samples_[i * channels]) * frame.samples_[i * channels];
    }
    // Powers are compared instead of samples because the filters may delay the tone. A delay
    // hardly matters to the power of a steady tone summed over whole periods.
    EXPECT_NEAR(0.0, 10 * std::log10(out_power / in_power), 0.5) << channels;
  }
}

}  // namespace
}  // namespace TavixRTC
