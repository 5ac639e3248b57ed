// Audio frames, frame operations, the level meter and sample conversions.
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/audio_frame/audio_frame_operations.h"
#include "common_audio/audio_frame/audio_level.h"
#include "common_audio/include/audio_util.h"
#include "gtest/gtest.h"

namespace TavixRTC {
namespace {

// The tests build small frames with this helper, run one operation and compare chosen samples and
// fields with values worked out by hand. The helper sets the shape and the first channels * length
// samples, leaving later samples and the other fields as they were. Many checks look at the last
// sample in use or one just past it, to catch wrong lengths. Refused operations are checked for
// leaving the frame unchanged as well as for their return code. The meter tests also depend on the
// number of blocks fed, since a level is published only on every eleventh.
void Fill(AudioFrame* f, int channels, int length, int16_t value) {
  f->num_channels_ = channels;
  f->length_per_channel_ = length;
  for (int i = 0; i < channels * length; i++) f->samples_[i] = value;
}

TEST(AudioFrameTest, DefaultsAndCopy) {
  AudioFrame f;
  EXPECT_EQ(f.stream_id_, -1);
  EXPECT_EQ(f.num_channels_, 1);
  EXPECT_EQ(f.speech_kind_, AudioFrame::kSpeechUndefined);
  EXPECT_EQ(f.voice_state_, AudioFrame::kVoiceUnknown);
  EXPECT_EQ(f.frame_energy_, 0xFFFFFFFFu);
  EXPECT_EQ(f.samples_[AudioFrame::kMaxFrameSamples - 1], 0);

  // Two channels of 160 make 320 samples, so index 320 is the first one that a copy must leave
  // alone.
  Fill(&f, 2, 160, 1234);
  f.stream_id_ = 7;
  f.rtp_timestamp_ = 99;
  f.sample_rate_hz_ = 16000;
  f.noise_level_ = 1.5f;
  f.speech_kind_ = AudioFrame::kSpeechConcealed;
  AudioFrame g;
  g.samples_[320] = 55;  // beyond the copied samples: kept
  g.CopyFrom(f);
  EXPECT_EQ(g.stream_id_, 7);
  EXPECT_EQ(g.rtp_timestamp_, 99u);
  EXPECT_EQ(g.num_channels_, 2);
  EXPECT_EQ(g.noise_level_, 1.5f);
  EXPECT_EQ(g.speech_kind_, AudioFrame::kSpeechConcealed);
  EXPECT_EQ(g.samples_[319], 1234);
  EXPECT_EQ(g.samples_[320], 55);
  g.CopyFrom(g);  // self copy is a no-op
  EXPECT_EQ(g.samples_[0], 1234);

  g >>= 2;
  EXPECT_EQ(g.samples_[0], 1234 >> 2);
  // The shift rounds towards minus infinity: -5 >> 1 is -3, where a division by 2 would give -2.
  Fill(&g, 1, 2, -5);
  g >>= 1;
  EXPECT_EQ(g.samples_[0], -3);
}

TEST(AudioFrameTest, AddMixesWithSaturation) {
  struct Case {
    // The first two sums, 40000 and -40000, lie outside 16 bits and must clip; the third stays in
    // range.
    int16_t a, b, sum;
  } cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {100, -300, -200}};
  for (const Case& c : cases) {
    for (int channels : {1, 2}) {
      AudioFrame a, b;
      Fill(&a, channels, 80, c.a);
      Fill(&b, channels, 80, c.b);
      // A known energy, so that the check below shows the mix resetting it to the all-ones
      // default.
      a.frame_energy_ = 12;
      a += b;
      EXPECT_EQ(a.samples_[0], c.sum);
      // The last sample shows that the mix covers all channels and not just the first 80 values.
      EXPECT_EQ(a.samples_[channels * 80 - 1], c.sum);
      EXPECT_EQ(a.frame_energy_, 0xFFFFFFFFu);
    }
  }
}

TEST(AudioFrameTest, AddCopiesIntoAnEmptyFrameAndRefusesMismatches) {
  AudioFrame src;
  Fill(&src, 1, 160, 77);
  AudioFrame empty;
  // Length 0 with a matching channel count: the add then acts as a copy and takes over the
  // source's length.
  Fill(&empty, 1, 0, 0);
  empty += src;
  EXPECT_EQ(empty.length_per_channel_, 160);
  EXPECT_EQ(empty.samples_[159], 77);

  AudioFrame shorter;
  Fill(&shorter, 1, 80, 5);
  // A marker: a refused add must return before it resets the energy.
  shorter.frame_energy_ = 3;
  shorter += src;  // lengths differ and this one is not empty: nothing
  EXPECT_EQ(shorter.length_per_channel_, 80);
  EXPECT_EQ(shorter.samples_[0], 5);
  EXPECT_EQ(shorter.frame_energy_, 3u);

  AudioFrame stereo;
  // The length equals that of src, so only the channel count can cause the refusal.
  Fill(&stereo, 2, 160, 5);
  stereo += src;  // channel counts differ
  EXPECT_EQ(stereo.samples_[0], 5);
}

TEST(AudioFrameTest, AddCombinesVoiceActivityAndSpeechType) {
  using F = AudioFrame;
  // Active on either side wins. Otherwise unknown on either side gives unknown, and passive needs
  // both to be passive. The mixed pairs appear in both orders where the result must not depend on
  // the order.
  struct Case {
    F::VADActivity a, b, out;
  } cases[] = {
      {F::kVoiceActive, F::kVoicePassive, F::kVoiceActive},
      {F::kVoicePassive, F::kVoiceActive, F::kVoiceActive},
      {F::kVoicePassive, F::kVoiceUnknown, F::kVoiceUnknown},
      {F::kVoiceUnknown, F::kVoicePassive, F::kVoiceUnknown},
      {F::kVoicePassive, F::kVoicePassive, F::kVoicePassive},
  };
  for (const Case& c : cases) {
    F a, b;
    Fill(&a, 1, 10, 0);
    Fill(&b, 1, 10, 0);
    a.voice_state_ = c.a;
    b.voice_state_ = c.b;
    a.speech_kind_ = F::kSpeechNormal;
    b.speech_kind_ = F::kSpeechNormal;
    a += b;
    EXPECT_EQ(a.voice_state_, c.out);
    EXPECT_EQ(a.speech_kind_, F::kSpeechNormal);
  }
  F a, b;
  Fill(&a, 1, 10, 0);
  Fill(&b, 1, 10, 0);
  // Differing speech kinds cannot be merged and become undefined, whereas equal ones were kept
  // above.
  a.speech_kind_ = F::kSpeechConcealed;
  b.speech_kind_ = F::kSpeechNormal;
  a += b;
  EXPECT_EQ(a.speech_kind_, F::kSpeechUndefined);
  EXPECT_EQ(a.frame_energy_, 0xFFFFFFFFu);
}

TEST(AudioFrameOperationsTest, MonoStereoConversions) {
  AudioFrame f;
  // 1920 is the longest mono frame that can be doubled, giving 3840 samples; 1921 is refused
  // below.
  Fill(&f, 1, 1920, 0);
  for (int i = 0; i < 1920; i++) f.samples_[i] = static_cast<int16_t>(i);
  ASSERT_EQ(AudioFrameOperations::MonoToStereo(&f), 0);
  EXPECT_EQ(f.num_channels_, 2);
  EXPECT_EQ(f.samples_[3838], 1919);
  EXPECT_EQ(f.samples_[3839], 1919);
  // Stereo index 2 is the left sample of pair 1. Its value shows that widening within one array
  // did not overwrite sources before they were read.
  EXPECT_EQ(f.samples_[2], 1);
  EXPECT_EQ(AudioFrameOperations::MonoToStereo(&f), -1);  // already stereo

  AudioFrame big;
  Fill(&big, 1, 1921, 9);
  // A marker just behind the 1921 filled samples, which a refused conversion must not touch.
  big.samples_[1921] = 4;
  EXPECT_EQ(AudioFrameOperations::MonoToStereo(&big), -1);
  EXPECT_EQ(big.num_channels_, 1);
  EXPECT_EQ(big.samples_[1921], 4);

  AudioFrame s;
  Fill(&s, 2, 3, 0);
  // The extreme pairs need a sum wider than 16 bits: 65534 >> 1 is 32767, and -65535 >> 1 rounds
  // down to -32768.
  const int16_t pairs[6] = {32767, 32767, -32768, -32767, 3, -4};
  std::memcpy(s.samples_, pairs, sizeof(pairs));
  ASSERT_EQ(AudioFrameOperations::StereoToMono(&s), 0);
  EXPECT_EQ(s.num_channels_, 1);
  EXPECT_EQ(s.samples_[0], 32767);
  EXPECT_EQ(s.samples_[1], -32768);
  EXPECT_EQ(s.samples_[2], -1);  // (3 - 4) >> 1
  // The frame is mono by now, so a second conversion is refused.
  EXPECT_EQ(AudioFrameOperations::StereoToMono(&s), -1);

  int16_t left[3];
  AudioFrameOperations::StereoToMono2(pairs, 3, left);
  EXPECT_EQ(left[1], -32768);
  // The left sample 3 is kept here, where the average would be -1. Pair 1 cannot tell the two
  // apart, since both give -32768.
  EXPECT_EQ(left[2], 3);
}

TEST(AudioFrameOperationsTest, SwapMuteAndScale) {
  AudioFrame f;
  Fill(&f, 2, 2, 0);
  const int16_t lr[4] = {20000, 1, -20000, 2};
  std::memcpy(f.samples_, lr, sizeof(lr));
  AudioFrameOperations::SwapStereoChannels(&f);
  EXPECT_EQ(f.samples_[0], 1);
  EXPECT_EQ(f.samples_[1], 20000);
  // A second swap restores the original order for the scaling checks.
  AudioFrameOperations::SwapStereoChannels(&f);

  ASSERT_EQ(AudioFrameOperations::Scale(2.0f, 1.0f, f), 0);
  EXPECT_EQ(f.samples_[0], static_cast<int16_t>(40000));  // -25536: no saturation
  EXPECT_EQ(f.samples_[0], -25536);
  EXPECT_EQ(f.samples_[1], 1);
  // -20000 * 2 = -40000, which wraps to -40000 + 65536 = 25536.
  EXPECT_EQ(f.samples_[2], 25536);
  // Scaling works in place, so the input is restored before each new gain.
  std::memcpy(f.samples_, lr, sizeof(lr));
  ASSERT_EQ(AudioFrameOperations::Scale(0.5f, -1.5f, f), 0);
  EXPECT_EQ(f.samples_[1], -1);  // -1.5 truncates towards zero
  EXPECT_EQ(f.samples_[3], -3);

  std::memcpy(f.samples_, lr, sizeof(lr));
  ASSERT_EQ(AudioFrameOperations::ScaleWithSat(2.0f, f), 0);
  EXPECT_EQ(f.samples_[0], 32767);
  EXPECT_EQ(f.samples_[2], -32768);
  EXPECT_EQ(f.samples_[3], 4);

  AudioFrame mono;
  Fill(&mono, 1, 4, 7);
  // Separate left and right gains need a stereo frame; mono is refused and keeps its samples.
  EXPECT_EQ(AudioFrameOperations::Scale(2.0f, 2.0f, mono), -1);
  EXPECT_EQ(mono.samples_[0], 7);
  mono.frame_energy_ = 5;
  AudioFrameOperations::Mute(mono);
  EXPECT_EQ(mono.samples_[3], 0);
  // Muting sets the energy to 0, a known value, and not to the all-ones default.
  EXPECT_EQ(mono.frame_energy_, 0u);
}

TEST(AudioLevelTest, UpdatesEveryEleventhBlockAndDecays) {
  AudioLevel level;
  AudioFrame loud, quiet;
  Fill(&loud, 1, 160, 32767);
  // The magnitude of -32768 does not fit in int16_t; the full-range level must still read 32767.
  loud.samples_[5] = -32768;
  Fill(&quiet, 1, 160, 0);
  // Ten blocks only gather the peak; the eleventh publishes it.
  for (int i = 0; i < 10; i++) {
    level.ComputeLevel(loud);
    ASSERT_EQ(level.Level(), 0) << i;
  }
  level.ComputeLevel(loud);
  EXPECT_EQ(level.Level(), 9);
  EXPECT_EQ(level.LevelFullRange(), 32767);
  // The peak decays to 8191 and, with silence, reports position 8 next.
  for (int i = 0; i < 11; i++) level.ComputeLevel(quiet);
  EXPECT_EQ(level.Level(), 5);
  // A quarter of the previous peak: 32767 >> 2 = 8191.
  EXPECT_EQ(level.LevelFullRange(), 8191);
  level.Clear();
  EXPECT_EQ(level.Level(), 0);
  EXPECT_EQ(level.LevelFullRange(), 0);

  // Peaks around the steps of the level scale. 999 / 1000 is position 0, yet peaks above 250 are
  // lifted to level 1, so 250 and 251 differ.
  const struct { int16_t peak; int8_t level; } cases[] = {
      {250, 0}, {251, 1}, {999, 1}, {1000, 1}, {3500, 3}, {22000, 9}};
  for (const auto& c : cases) {
    // A new meter for each case, so that no decayed peak carries over from the one before.
    AudioLevel l;
    AudioFrame f;
    Fill(&f, 2, 80, 0);
    // Index 100 lies in the second half of the 160 values, so a meter that ignored the channel
    // count would miss it.
    f.samples_[100] = c.peak;
    for (int i = 0; i < 11; i++) l.ComputeLevel(f);
    EXPECT_EQ(l.Level(), c.level) << c.peak;
  }
}

TEST(AudioLevelTest, IsReadWhileFedFromAnotherThread) {
  AudioLevel level;
  AudioFrame f;
  Fill(&f, 1, 160, 12000);
  std::thread feeder([&] {
    for (int i = 0; i < 2000; i++) level.ComputeLevel(f);
  });
  int8_t last = 0;
  for (int i = 0; i < 2000; i++) {
    last = level.Level();
    // While the feeder runs, the exact value depends on timing, so only the range can be checked.
    ASSERT_GE(last, 0);
    ASSERT_LE(last, 9);
  }
  // After the join the result is fixed: 2000 blocks contain 181 full rounds of eleven, and each
  // round sees the peak of 12000 again.
  feeder.join();
  EXPECT_EQ(level.Level(), 6);  // 12000 / 1000 = position 12

  VolumeMonitor a;
  a.volume = 3;
  VolumeMonitor b(std::move(a));
  EXPECT_EQ(b.volume, 3);
  // The move must leave the new object with a level meter as well as the volume.
  ASSERT_NE(b.level, nullptr);
}

TEST(AudioUtilTest, Conversions) {
  const int16_t s[4] = {32767, -32768, 0, 16384};
  float f[4];
  S16ToFloat(s, 4, f);
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_EQ(f[2], 0.0f);
  int16_t back[4];
  FloatToS16(f, 4, back);
  // Converting to float and back must return every sample exactly, both extremes included.
  EXPECT_EQ(std::memcmp(back, s, sizeof(s)), 0);

  // Values outside -1 to 1 must clip, and -0.5 must map to -16384.
  const float edges[6] = {1.5f, -1.0f, -1.5f, 0.99999f, -0.5f, 0.0f};
  int16_t e[6];
  FloatToS16(edges, 6, e);
  EXPECT_EQ(e[0], 32767);
  EXPECT_EQ(e[1], -32768);
  EXPECT_EQ(e[2], -32768);
  EXPECT_EQ(e[4], -16384);
  EXPECT_EQ(e[5], 0);

  // These floats are already in the 16-bit range. Halves round away from zero (2.5 to 3, -2.5 to
  // -3), and 1e9 clips to 32767.
  const float s16[7] = {32766.5f, 32766.4f, -32767.5f, -32767.4f, 2.5f, -2.5f, 1e9f};
  int16_t r[7];
  FloatS16ToS16(s16, 7, r);
  EXPECT_EQ(r[0], 32767);
  EXPECT_EQ(r[1], 32766);
  EXPECT_EQ(r[2], -32768);
  EXPECT_EQ(r[3], -32767);
  EXPECT_EQ(r[4], 3);
  EXPECT_EQ(r[5], -3);
  EXPECT_EQ(r[6], 32767);

  int16_t a[3] = {30000, -30000, 5};
  const int16_t b[3] = {10000, -10000, -6};
  // The sum replaces a; the first two pairs clip at either end, while 5 - 6 gives -1.
  SaturateAddS16(a, b, 3);
  EXPECT_EQ(a[0], 32767);
  EXPECT_EQ(a[1], -32768);
  EXPECT_EQ(a[2], -1);
}

TEST(AudioUtilTest, InterleaveRoundTrip) {
  const int16_t inter[6] = {1, 2, 3, 4, 5, 6};
  int16_t l[3], rr[3];
  int16_t* chans[2] = {l, rr};
  Deinterleave(inter, 3, 2, chans);
  // Sample i of channel c comes from inter[2 * i + c], so l[2] is inter[4] = 5.
  EXPECT_EQ(l[2], 5);
  EXPECT_EQ(rr[0], 2);
  int16_t out[6] = {0};
  const int16_t* cchans[2] = {l, rr};
  Interleave(cchans, 3, 2, out);
  EXPECT_EQ(std::memcmp(out, inter, sizeof(out)), 0);
  int16_t untouched[6] = {9, 9, 9, 9, 9, 9};
  // With zero channels nothing may be written, which the nines reveal.
  Interleave(cchans, 3, 0, untouched);
  EXPECT_EQ(untouched[0], 9);
}

}  // namespace
}  // namespace TavixRTC
