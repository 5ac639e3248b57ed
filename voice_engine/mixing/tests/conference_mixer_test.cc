/*
 * Drives the conference mixer with synthetic frames and speech and checks the mixed samples. For
 * each block a test typically hands in one frame per user with UpdateParticipantList, calls
 * Process once and takes the result with ReturnCurrentMixedFrame. The sums expected in low-power
 * mode come from halving each frame, weighting it by its noise level, adding the three loudest
 * users and doubling with saturation. The default mode puts a limiter behind a mix of several
 * users, so its tests check sign and level instead of exact samples. The last test replays the
 * same events through a separate model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/conference/audio_conference_mixer_impl.h"

namespace TavixRTC {
namespace {

// A mixer over its own engine context, in low-power mode unless asked not.
class MixerHarness {
 public:
  // The power setting goes in before Create, so it is in place whenever the mixer reads it. The
  // cast gives the tests access to the implementation's own methods.
  explicit MixerHarness(bool low_power = true) : context_(&parameters_) {
    if (low_power) parameters_.SetValue("che.audio.cpuPower", 1);
    config_.SetContext(&context_);
    mixer_.reset(static_cast<AudioConferenceMixerImpl*>(AudioConferenceMixer::Create(&config_, 1)));
  }
  AudioConferenceMixerImpl& operator*() { return *mixer_; }
  AudioConferenceMixerImpl* operator->() { return mixer_.get(); }

 private:
  // Declaration order matters: the context points at the parameters and the config at the context.
  // Members are destroyed in reverse, so the mixer goes before the objects it was created from.
  tavix::media::MediaEngineParameterCollection parameters_;
  tavix::media::MediaEngineContext context_;
  Config config_;
  std::unique_ptr<AudioConferenceMixerImpl> mixer_;
};

// Sizes the frame to 10 ms, rate / 100 samples per channel, and sets the samples of all channels.
// Users left at the default noise level of 0 get equal weights.
void Fill(AudioFrame& f, int rate, int channels, int16_t value, bool voice, float noise = 0) {
  f.sample_rate_hz_ = rate;
  f.num_channels_ = channels;
  f.length_per_channel_ = rate / 100;
  for (int i = 0; i < f.SampleCount(); i++) f.samples_[i] = value;
  f.voice_state_ = voice ? AudioFrame::kVoiceActive : AudioFrame::kVoicePassive;
  f.speech_kind_ = AudioFrame::kSpeechNormal;
  f.noise_level_ = noise;
}

TEST(ConferenceMixerTest, RampAndEnergy) {
  // The ramp has 80 entries, i / 79 rounded to four places: 1 / 79 = 0.01266 is stored as 0.0127
  // and 78 / 79 as 0.9873.
  EXPECT_EQ(rampArray[0], 0.0f);
  EXPECT_FLOAT_EQ(rampArray[1], 0.0127f);
  EXPECT_FLOAT_EQ(rampArray[2], 0.0253f);
  EXPECT_FLOAT_EQ(rampArray[78], 0.9873f);
  EXPECT_EQ(rampArray[79], 1.0f);
  AudioFrame f;
  Fill(f, 16000, 1, 0, true);
  f.samples_[0] = 100;
  f.samples_[1] = -100;
  f.samples_[2] = 9;  // 9 / 10 is 0
  // Each sample is divided by 10 before squaring: 100 and -100 give 10 * 10 each, and 9 adds
  // nothing.
  EXPECT_EQ(CalculateEnergy(f), 200u);
  // A loud 48 kHz frame: 480 × 3276² passes 2^32.
  Fill(f, 48000, 1, 32767, true);
  // 3276 squared is 10732176, and 480 times that is 5151444480, so the sum and this expected
  // product both need 64 bits.
  EXPECT_EQ(CalculateEnergy(f), 480ull * 3276 * 3276);
  Fill(f, 16000, 1, 1000, true);
  RampIn(f);
  EXPECT_EQ(f.samples_[0], 0);
  EXPECT_EQ(f.samples_[1], 12);
  EXPECT_EQ(f.samples_[80], 1000);
  Fill(f, 16000, 1, 1000, true);
  // The frame was refilled because RampIn works in place. RampOut reads the ramp backwards: sample
  // 78 takes entry 1, so 1000 * 0.0127 = 12.7 is cut to 12. From sample 80 on the frame is silent.
  RampOut(f);
  EXPECT_EQ(f.samples_[0], 1000);
  EXPECT_EQ(f.samples_[78], 12);
  EXPECT_EQ(f.samples_[80], 0);
  EXPECT_EQ(f.samples_[159], 0);
  AudioFrame shortf;
  Fill(shortf, 8000, 1, 1000, true);
  shortf.length_per_channel_ = 70;
  RampOut(shortf);
  EXPECT_EQ(shortf.samples_[0], 1000);  // shorter than the ramp: unchanged
  EXPECT_EQ(shortf.samples_[69], 1000);
}

TEST(ConferenceMixerTest, SingleUserCopiedTwoUsersWeighted) {
  MixerHarness mixer(false);
  AudioFrame a, b, out;
  Fill(a, 16000, 1, 1001, true, 1.0f);
  mixer->UpdateParticipantList(5, a);
  ASSERT_EQ(mixer->Process(), 0);
  mixer->ReturnCurrentMixedFrame(out);
  // One user: copied unchanged (its 80-sample entry ramp aside), no limiter.
  EXPECT_EQ(out.samples_[100], 1001);
  EXPECT_EQ(out.samples_[1], 12);
  ASSERT_EQ(mixer->Process(), 0);  // no new frame: silence
  mixer->ReturnCurrentMixedFrame(out);
  // Silence still comes as a full 160-sample frame.
  EXPECT_EQ(out.length_per_channel_, 160);
  EXPECT_EQ(out.samples_[100], 0);

  MixerHarness low;
  Fill(a, 16000, 1, 1001, true, 1.0f);
  Fill(b, 16000, 1, -3001, true, 1.0f);
  for (int i = 0; i < 2; i++) {
    low->UpdateParticipantList(1, a);
    low->UpdateParticipantList(2, b);
    ASSERT_EQ(low->Process(), 0);
  }
  low->ReturnCurrentMixedFrame(out);
  // Each halved, weighted 0.5 / 0.5001 = 0.9998 (truncated), summed, doubled.
  const int ha = static_cast<int>(500 * (0.5f / 0.5001f)), hb = static_cast<int>(-1501 * (0.5f / 0.5001f));
  // Halving rounds down, so -3001 becomes -1501, while the weight truncates towards zero: 500 *
  // 0.9998 = 499.9 gives 499 and -1501 * 0.9998 = -1500.7 gives -1500. The expected sample is 2 *
  // (499 - 1500) = -2002.
  EXPECT_EQ(ha, 499);
  EXPECT_EQ(out.samples_[100], 2 * (ha + hb));
  EXPECT_EQ(low->LastMixedIds().size(), 2u);
}

TEST(ConferenceMixerTest, SilentBackgroundsWeighAlike) {
  MixerHarness mixer;
  AudioFrame a, b, out;
  Fill(a, 16000, 1, 1000, true, 0.0f);
  Fill(b, 16000, 1, 2000, true, 0.0f);
  for (int i = 0; i < 2; i++) {
    mixer->UpdateParticipantList(1, a);
    mixer->UpdateParticipantList(2, b);
    ASSERT_EQ(mixer->Process(), 0);
  }
  mixer->ReturnCurrentMixedFrame(out);
  // With the 0.9998 weight of the test above, truncation would give 2 * (499 + 999) = 2996, so
  // 3000 shows that silent backgrounds are not scaled down.
  EXPECT_EQ(out.samples_[100], 3000);  // (500 + 1000) × 2, no 0/0
}

TEST(ConferenceMixerTest, ThreeLoudestOfFourAndRamps) {
  MixerHarness mixer;
  AudioFrame f[4], out;
  const int16_t values[4] = {1000, 3000, 5000, 7000};
  for (int i = 0; i < 3; i++) Fill(f[i], 16000, 1, values[i], true);
  // Block 1: three users, all ramped in.
  for (int i = 0; i < 3; i++) mixer->UpdateParticipantList(i + 1, f[i]);
  ASSERT_EQ(mixer->Process(), 0);
  // Block 2: a fourth, louder user pushes out the quietest, which ramps out.
  Fill(f[3], 16000, 1, values[3], true);
  // The first three frames are sent again without a refill. The check of sample 0 below counts on
  // the entry ramp of block 1 having left the caller's frames unchanged.
  for (int i = 0; i < 4; i++) mixer->UpdateParticipantList(i + 1, f[i]);
  ASSERT_EQ(mixer->Process(), 0);
  mixer->ReturnCurrentMixedFrame(out);
  std::vector<uint32_t> ids = mixer->LastMixedIds();
  std::sort(ids.begin(), ids.end());
  // User 1 is still heard in this block while it ramps out, yet is no longer listed as mixed.
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4}));
  // Sample 100: users 2 and 3 whole, 4 entering past its ramp, 1 ramped out to 0.
  EXPECT_EQ(out.samples_[100], 2 * (1500 + 2500 + 3500));
  // Sample 0: user 1 leaving at full weight, user 4 entering at 0.
  EXPECT_EQ(out.samples_[0], 2 * (500 + 1500 + 2500));
  ASSERT_EQ(mixer->Process(), 0);
}

TEST(ConferenceMixerTest, FullScaleSquaresSaturate) {
  MixerHarness mixer;
  AudioFrame f[3], out;
  for (int block = 0; block < 4; block++) {
    for (int i = 0; i < 3; i++) {
      Fill(f[i], 48000, 1, 0, true);
      // A 1 kHz square with 24 samples per half period. Three halved users, doubled, make 2 * 3 *
      // 16383 = 98298, which must stop at 32767.
      for (int s = 0; s < 480; s++) f[i].samples_[s] = (s / 24) % 2 ? -32768 : 32767;
      mixer->UpdateParticipantList(i + 1, f[i]);
    }
    ASSERT_EQ(mixer->Process(), 0);
  }
  mixer->ReturnCurrentMixedFrame(out);
  for (int s = 0; s < 480; s++) ASSERT_EQ(out.samples_[s], (s / 24) % 2 ? -32768 : 32767) << s;
}

TEST(ConferenceMixerTest, LimitedFullScaleSquaresKeepTheirSign) {
  MixerHarness mixer(false);
  AudioFrame f[3], out;
  double power = 0;
  int wrapped = 0;
  for (int block = 0; block < 200; block++) {
    for (int i = 0; i < 3; i++) {
      Fill(f[i], 48000, 1, 0, true);
      for (int s = 0; s < 480; s++) f[i].samples_[s] = (s / 24) % 2 ? -32768 : 32767;
      mixer->UpdateParticipantList(i + 1, f[i]);
    }
    ASSERT_EQ(mixer->Process(), 0);
    mixer->ReturnCurrentMixedFrame(out);
    for (int s = 0; s < 480; s++) {
      // The sign expected in this half period. The check takes samples 8 to 19 of each 24 and
      // leaves out block 0, where the users ramp in; a zero sample counts as a wrong sign too.
      const int in = (s / 24) % 2 ? -1 : 1;
      // The band split delays the mix by a few samples: signs are compared
      // away from the square's edges, where a wrapped sum would show.
      if (block > 0 && s % 24 >= 8 && s % 24 < 20 && out.samples_[s] * in <= 0) wrapped++;
      if (block >= 100) power += double(out.samples_[s]) * out.samples_[s];
    }
  }
  std::printf("limited squares: RMS %.0f\n", std::sqrt(power / (100 * 480)));
  EXPECT_EQ(wrapped, 0);
}

TEST(ConferenceMixerTest, FrequenciesAndRefusals) {
  MixerHarness mixer;
  AudioFrame a, b, out;
  Fill(a, 16000, 1, 100, true);
  Fill(b, 48000, 2, 100, true);
  mixer->UpdateParticipantList(1, a);
  mixer->UpdateParticipantList(2, b);
  ASSERT_EQ(mixer->Process(), 0);
  EXPECT_EQ(mixer->OutputFrequency(), 48000);
  mixer->ReduceParticipantList(2);
  mixer->ReduceParticipantList(1);
  mixer->ReduceParticipantList(9);  // absent: nothing
  Fill(a, 24000, 1, 100, true);
  mixer->UpdateParticipantList(3, a);
  ASSERT_EQ(mixer->Process(), 0);
  // 24000 goes up to the next mixing rate, as 12000 does below, but 44100 is refused instead of
  // going up to 48000.
  EXPECT_EQ(mixer->OutputFrequency(), 32000);
  Fill(a, 44100, 1, 100, true);
  mixer->UpdateParticipantList(3, a);
  EXPECT_EQ(mixer->Process(), -1);
  // The refused user has to go before Process succeeds again. With nobody left the mixer falls
  // back to 8 kHz.
  mixer->ReduceParticipantList(3);
  ASSERT_EQ(mixer->Process(), 0);
  mixer->ReturnCurrentMixedFrame(out);
  EXPECT_EQ(out.sample_rate_hz_, 8000);
  EXPECT_EQ(out.length_per_channel_, 80);
  EXPECT_EQ(mixer->SetMinimumMixingFrequency(AudioConferenceMixer::Frequency(12000)), 0);
  ASSERT_EQ(mixer->Process(), 0);
  EXPECT_EQ(mixer->OutputFrequency(), 16000);
  EXPECT_EQ(mixer->SetMinimumMixingFrequency(AudioConferenceMixer::Frequency(44100)), -1);
  EXPECT_EQ(mixer->SetMinimumMixingFrequency(AudioConferenceMixer::kFbInHz), -1);
}

TEST(ConferenceMixerTest, RegistrationByObject) {
  MixerHarness mixer;
  MixerParticipant p(42);
  bool status = true;
  // Asking for the state a participant already has is an error, not a no-op.
  EXPECT_EQ(mixer->SetMixabilityStatus(p, false), -1);  // already off
  EXPECT_EQ(mixer->SetAnonymousMixabilityStatus(p, true), -1);  // not registered
  EXPECT_EQ(mixer->SetMixabilityStatus(p, true), 0);
  EXPECT_EQ(mixer->SetMixabilityStatus(p, true), -1);
  mixer->MixabilityStatus(p, status);
  EXPECT_TRUE(status);
  // Turning anonymous takes p off the normal list, so MixabilityStatus reports false afterwards
  // although p is still mixed.
  EXPECT_EQ(mixer->SetAnonymousMixabilityStatus(p, true), 0);
  mixer->AnonymousMixabilityStatus(p, status);
  EXPECT_TRUE(status);
  mixer->MixabilityStatus(p, status);
  EXPECT_FALSE(status);
  // Nothing is pushed for a registered participant: the mixer gets this frame from p during
  // Process.
  Fill(p.frame_, 16000, 1, 800, true);
  ASSERT_EQ(mixer->Process(), 0);
  AudioFrame out;
  mixer->ReturnCurrentMixedFrame(out);
  EXPECT_EQ(out.samples_[100], 800);  // the only one to mix: copied
  // Clearing brings it back from the anonymous list first, then removes it.
  EXPECT_EQ(mixer->SetMixabilityStatus(p, false), 0);
  mixer->MixabilityStatus(p, status);
  EXPECT_FALSE(status);
  mixer->AnonymousMixabilityStatus(p, status);
  EXPECT_FALSE(status);
}

TEST(ConferenceMixerTest, SpeakerReport) {
  MixerHarness mixer;
  mixer->SetVolumeReportOnOff(true);
  mixer->SetVolumeSmoothFactor(25);  // clamped to 10: the level alone
  AudioFrame a, b;
  Fill(a, 16000, 1, 30000, true);
  Fill(b, 16000, 1, 30000, false);
  int speakers[20], count = -1, total = -1;
  for (int i = 0; i < 12; i++) {
    mixer->UpdateParticipantList(7, a);
    mixer->UpdateParticipantList(8, b);
    ASSERT_EQ(mixer->Process(), 0);
  }
  mixer->ReportActiveUserVolume(speakers, &count, &total);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(speakers[0], 7);
  // A speaker takes two slots, id then volume. User 8 is as loud but has no active voice, so
  // neither count nor total includes it.
  EXPECT_EQ(speakers[1], 9 * 28);
  EXPECT_EQ(total, 9 * 28);
}

// Speech through the limiter of the default mode: two users in the mix (a
// talker beside a silent user, a talker 20 dB quieter beside a silent user,
// two talkers, and two talkers 6 dB louder whose sum clips), 30 s at 16 kHz
// with their backgrounds silent (the weights flat), so the mix before the
// limiter is the inputs' sum halved and doubled. The limiter only keeps the
// mix below full scale: over the 25 s after the gain control's 5 s start-up
// hold the mix lies within 1 dB of the inputs' sum, no second of it more than
// 1 dB above (a gain manager adapting to the mix raised it by 9-12 dB), no
// sample is at full scale where the sum is not, and where the sum clips the
// mix clips less.
struct LimiterSpeechCase {
  const char* name;
  const char* first;  // talker file; "" for a silent user
  double first_db;
  const char* second;
  double second_db;
};

// googletest finds this overload by its name and prints the case with it instead of dumping raw
// bytes.
void PrintTo(const LimiterSpeechCase& c, std::ostream* os) { *os << c.name; }

class ConferenceMixerSpeech : public ::testing::TestWithParam<LimiterSpeechCase> {};

TEST_P(ConferenceMixerSpeech, TheLimiterKeepsTheLevelOfItsInputs) {
  const LimiterSpeechCase& c = GetParam();
  kolvane::test::Wav voices[2];
  const char* files[2] = {c.first, c.second};
  // Decibels to amplitude: -20 dB gives 0.1 and 6 dB gives 1.995.
  const double gains[2] = {std::pow(10.0, c.first_db / 20), std::pow(10.0, c.second_db / 20)};
  for (int u = 0; u < 2; u++) {
    if (*files[u] == '\0') continue;
    const std::string path = kolvane::test::SpeechFile(files[u]);
    // The frames below take 160 samples as 10 ms, so a file at another rate can't be used.
    if (path.empty() || !kolvane::test::ReadWav(path, &voices[u]) || voices[u].sample_rate != 16000)
      GTEST_SKIP() << "no test speech (./run setup makes it)";
  }
  MixerHarness mixer(false);
  constexpr int kBlocks = 3000, kSkip = 500, kBlocksPerSecond = 100;
  double second_mix = 0, second_sum = 0;
  std::vector<std::pair<double, double>> seconds;  // (mix, sum) power of each second
  int mix_full = 0, sum_full = 0, new_full = 0;
  for (int b = 0; b < kBlocks; b++) {
    AudioFrame f[2];
    int sum[160] = {0};
    for (int u = 0; u < 2; u++) {
      Fill(f[u], 16000, 1, 0, false, 0.0f);
      double power = 0;
      // A silent user has no samples, so the loop ends at once and the frame stays at zero. A
      // voice shorter than the run starts again from its beginning.
      for (int s = 0; s < 160 && !voices[u].samples.empty(); s++) {
        const std::vector<int16_t>& v = voices[u].samples;
        const double x = v[(static_cast<size_t>(b) * 160 + s) % v.size()] * gains[u];
        f[u].samples_[s] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, x))));
        sum[s] += f[u].samples_[s];
        power += x * x;
      }
      f[u].voice_state_ = power / 160 > 100.0 * 100.0 ? AudioFrame::kVoiceActive : AudioFrame::kVoicePassive;
      mixer->UpdateParticipantList(10 + u, f[u]);
    }
    ASSERT_EQ(mixer->Process(), 0);
    AudioFrame out;
    mixer->ReturnCurrentMixedFrame(out);
    ASSERT_EQ(out.length_per_channel_, 160);
    ASSERT_EQ(mixer->LastMixedIds().size(), 2u);
    // The first 500 blocks still go through the mixer, so that its gain control gets past the
    // start-up; they are only left out of the figures.
    if (b < kSkip) continue;
    for (int s = 0; s < 160; s++) {
      // The yardstick is the inputs' sum clipped to 16 bits, so clipping in the sum itself isn't
      // held against the mix.
      const int y = out.samples_[s], x = std::max(-32768, std::min(32767, sum[s]));
      const bool y_full = y >= 32767 || y <= -32768, x_full = x >= 32767 || x <= -32768;
      mix_full += y_full;
      sum_full += x_full;
      new_full += y_full && !x_full;
      second_mix += double(y) * y;
      second_sum += double(x) * x;
    }
    // kSkip is a whole number of seconds, so each entry covers exactly 100 blocks, and the 2500
    // measured blocks make 25 entries.
    if ((b + 1) % kBlocksPerSecond == 0) {
      seconds.push_back({second_mix, second_sum});
      second_mix = second_sum = 0;
    }
  }
  double mix_power = 0, sum_power = 0, worst_second_db = -100;
  for (const auto& p : seconds) mix_power += p.first, sum_power += p.second;
  // Seconds of speech only (within 10 dB of the mean): a pause's level says
  // nothing of a gain.
  for (const auto& p : seconds)
    if (p.second > 0.1 * sum_power / static_cast<double>(seconds.size()))
      worst_second_db = std::max(worst_second_db, 10 * std::log10(p.first / p.second));
  const double db = 10 * std::log10(mix_power / sum_power);
  std::printf("%s: mix %+.1f dB against its inputs' sum (loudest second %+.1f dB), %d samples at full scale "
              "(%d where the sum is not; the sum has %d)\n",
              c.name, db, worst_second_db, mix_full, new_full, sum_full);
  EXPECT_NEAR(db, 0.0, 1.0);
  EXPECT_LE(worst_second_db, 1.0);
  EXPECT_EQ(new_full, 0);
  // The comparison is strict, so it can only hold where the sum has samples at full scale; the
  // other cases rely on new_full being 0.
  if (sum_full > 0) {
    EXPECT_LT(mix_full, sum_full) << "the limiter let the clipping sum through";
  }
}

// The names become part of the test names, where googletest wants unique ones made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Speech, ConferenceMixerSpeech,
    ::testing::Values(LimiterSpeechCase{"OneTalkerBesideASilentUser", "en_male_16k.wav", 0, "", 0},
                      LimiterSpeechCase{"AQuietTalker", "en_male_16k.wav", -20, "", 0},
                      LimiterSpeechCase{"TwoTalkers", "en_male_16k.wav", 0, "en_female_16k.wav", 0},
                      LimiterSpeechCase{"TwoLoudTalkers", "en_male_16k.wav", 6, "en_female_16k.wav", 6}),
    [](const ::testing::TestParamInfo<LimiterSpeechCase>& info) { return std::string(info.param.name); });

// Speech users fed to the mixer and to the reference model; the mixes must
// agree in every sample.
struct Feed {
  // Fields are appended one by one in host byte order, so no struct padding gets into the stream
  // that the model reads.
  std::vector<uint8_t> bytes;
  void U32(uint32_t v) { Raw(&v, 4); }
  void Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

TEST(ConferenceMixerTest, SpeechMixesMatchTheReferenceModel) {
  if (std::system("/usr/bin/python3 -c 'import numpy' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "numpy missing";
  const char* names[] = {"en_male_16k.wav", "en_female_16k.wav", "de_male_16k.wav"};
  std::vector<kolvane::test::Wav> voices(3);
  for (int i = 0; i < 3; i++) {
    const std::string path = kolvane::test::SpeechFile(names[i]);
    if (path.empty() || !kolvane::test::ReadWav(path, &voices[i])) GTEST_SKIP() << "no speech";
  }
  const std::string dir = kolvane::test::MakeTempDir("mix_reference");
  const float noises[8] = {0.0f, 0.5f, 1.0f, 2.5f, 0.0f, 4.0f, 1.5f, 9.0f};
  for (int users = 1; users <= 8; users++) {
    MixerHarness mixer;
    Feed feed;
    const int blocks = 600;
    // The stream opens with the block length and the number of blocks. Each block then has an
    // event count followed by its events.
    feed.U32(160);
    feed.U32(blocks);
    std::vector<int16_t> ours;
    for (int b = 0; b < blocks; b++) {
      // Users join one by one; user 2 leaves at block 400 and comes back at 500.
      std::vector<int> present;
      for (int u = 0; u < users; u++)
        if (b >= 10 * u && !(u == 2 && b >= 400 && b < 500)) present.push_back(u);
      // A leave is an event of its own: with 8 users, block 400 has 7 frames and 1 leave.
      uint32_t events = static_cast<uint32_t>(present.size()) + ((users > 2 && b == 400) ? 1 : 0);
      feed.U32(events);
      if (users > 2 && b == 400) {
        // Kind 1 is a leave and ends after this byte; kind 0 below goes on with samples, voice
        // flag and noise level. The leave comes before the block's frames in both the stream and
        // the mixer.
        int32_t uid = 100 + 2;
        uint8_t kind = 1;
        feed.Raw(&uid, 4);
        feed.Raw(&kind, 1);
        mixer->ReduceParticipantList(uid);
      }
      for (int u : present) {
        const kolvane::test::Wav& v = voices[u % 3];
        // Runs from -10 dB for user 0 to -40 dB for user 7, then times 4, so the factors fall from
        // 1.26 to 0.04 and the users differ in loudness.
        const double gain = std::pow(10.0, (-10.0 - 30.0 * u / 7.0) / 20.0) * 4;
        AudioFrame f;
        Fill(f, 16000, 1, 0, false, noises[u]);
        double power = 0;
        for (int s = 0; s < 160; s++) {
          // Users 0, 3 and 6 share a voice file; the offset of 37000 samples per user shifts them
          // against each other.
          const size_t at = (static_cast<size_t>(b) * 160 + s + static_cast<size_t>(u) * 37000) % v.samples.size();
          const double x = std::max(-32768.0, std::min(32767.0, v.samples[at] * gain));
          f.samples_[s] = static_cast<int16_t>(x);
          power += x * x;
        }
        const bool voice = power / 160 > 300.0 * 300.0;
        f.voice_state_ = voice ? AudioFrame::kVoiceActive : AudioFrame::kVoicePassive;
        int32_t uid = 100 + u;
        uint8_t kind = 0, vad = voice ? 1 : 0;
        feed.Raw(&uid, 4);
        feed.Raw(&kind, 1);
        feed.Raw(f.samples_, 320);
        feed.Raw(&vad, 1);
        feed.Raw(&noises[u], 4);
        mixer->UpdateParticipantList(uid, f);
      }
      ASSERT_EQ(mixer->Process(), 0);
      AudioFrame out;
      mixer->ReturnCurrentMixedFrame(out);
      ASSERT_EQ(out.length_per_channel_, 160);
      ours.insert(ours.end(), out.samples_, out.samples_ + 160);
    }
    const std::string in = dir + "/in.bin", ref = dir + "/ref.bin";
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(feed.bytes.data(), 1, feed.bytes.size(), f);
    std::fclose(f);
    const std::string cmd = std::string("/usr/bin/python3 ") + KOLVANE_SOURCE_DIR +
                            "/voice_engine/mixing/conference/tools/mix_reference.py " + in + " " + ref;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<int16_t> expected(ours.size());
    f = std::fopen(ref.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(expected.data(), 2, expected.size(), f), expected.size());
    std::fclose(f);
    double power = 0;
    for (int16_t v : ours) power += double(v) * v;
    std::printf("%d users: mix RMS %.0f\n", users, std::sqrt(power / ours.size()));
    // Two silent mixes would agree as well, so the mix must have an RMS above 100.
    EXPECT_GT(power / ours.size(), 100.0 * 100.0);
    // ours.size() stands for no difference found. A first difference at sample 1000 would be
    // reported as block 6.
    size_t first = ours.size();
    for (size_t i = 0; i < ours.size(); i++)
      if (ours[i] != expected[i]) {
        first = i;
        break;
      }
    EXPECT_EQ(first, ours.size()) << users << " users: first difference in block " << first / 160
                                  << " (" << ours[first < ours.size() ? first : 0] << " vs "
                                  << expected[first < ours.size() ? first : 0] << ")";
  }
  kolvane::test::RemoveTree(dir);
}

}  // namespace
}  // namespace TavixRTC
