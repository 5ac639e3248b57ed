// The fixed-point helpers against an independent reference written from their
// definitions (tests/reference/dsp_reference.py).
#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/audio_vector.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"
#include "modules/audio_coding/netjitter/dtmf_tone_generator.h"
#include "modules/audio_coding/netjitter/tests/dsp_golden_vectors.h"

namespace TavixRTC {
namespace {

using namespace netjitter_golden;

TEST(GoldenTest, ParabolicFitAtEveryRate) {
  // Entry m of these three arrays belongs together, so they must keep one order. The multiplier is
  // the rate over 8000, so 6 stands for 48000 Hz.
  const int* indices[] = {kFitIndex1, kFitIndex2, kFitIndex4, kFitIndex6};
  const int16_t* values[] = {kFitValue1, kFitValue2, kFitValue4, kFitValue6};
  const int mults[] = {1, 2, 4, 6};
  for (int m = 0; m < 4; ++m) {
    for (int t = 0; t < 8; ++t) {
      int16_t points[3] = {kFitInput[t][0], kFitInput[t][1], kFitInput[t][2]};
      // The call writes its result over this starting position, so each case begins again from 10.
      int index = 10;
      int16_t value;
      DspHelper::ParabolicFit(points, mults[m], &index, &value);
      EXPECT_EQ(indices[m][t], index) << "fs_mult " << mults[m] << " case " << t;
      EXPECT_EQ(values[m][t], value) << "fs_mult " << mults[m] << " case " << t;
    }
  }
}

TEST(GoldenTest, RampsMuteAndCrossFade) {
  int16_t out[24];
  // With the factor in Q14 and the step in Q20, 50000 adds about 781 a sample: 8000 would pass
  // 16384 (1.0) at the 11th step, well within the 24 samples.
  EXPECT_EQ(kRampFinal, DspHelper::RampSignal(kSignal, 24, 8000, 50000, out));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(kRampOut[i], out[i]) << i;
  // This overwrites |out|, so the rising ramp has to be compared before it.
  EXPECT_EQ(kRampDownFinal, DspHelper::RampSignal(kSignal, 24, 16000, -300000, out));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(kRampDownOut[i], out[i]) << i;
  int16_t muted[24];
  // Muting works in place, hence the copy of the shared signal.
  for (int i = 0; i < 24; ++i) muted[i] = kSignal[i];
  DspHelper::MuteSignal(muted, 20000, 24);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(kMuteOut[i], muted[i]) << i;
  AudioVector a, b;
  a.PushBack(kSignal, 10);
  b.PushBack(kSignal + 10, 10);
  // The last 5 samples of |a| blend with the first 5 of |b|: 10 + 10 - 5 = 15 remain.
  a.CrossFade(b, 5);
  ASSERT_EQ(15u, a.Size());
  for (int i = 0; i < 15; ++i) EXPECT_EQ(kCrossFadeOut[i], a[i]) << i;
}

TEST(GoldenTest, DtmfToneSamples) {
  struct Case {
    int fs, event, attenuation;
    const int16_t* expected;
  };
  for (const Case& c : {Case{8000, 5, 10, kDtmf8k}, Case{48000, 11, 0, kDtmf48k}}) {
    // A new generator for each case starts the tone from its first sample.
    DtmfToneGenerator generator;
    ASSERT_EQ(0, generator.Init(c.fs, c.event, c.attenuation));
    AudioMultiVector out(1);
    ASSERT_EQ(24, generator.Generate(24, &out));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(c.expected[i], out[0][i]) << c.fs << " at " << i;
  }
}

}  // namespace
}  // namespace TavixRTC
