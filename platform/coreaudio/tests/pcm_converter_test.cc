/*
 * Drives the PCM converters through the AudioConverter calls, feeding them a generated sine and
 * judging what comes out by a sine fit. Each test installs the converters, describes the two
 * formats, creates a converter, pulls fixed-size blocks in which the converter calls back for its
 * input, and disposes of it. The first blocks are dropped before measuring, so the fit sees
 * settled output. The last test checks refusals and the live converter count instead of sound.
 */
#include "platform/coreaudio/pcm_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/audiotoolbox/audio_converter.h"
#include "platform/coreaudio/tests/sine_fit.h"

namespace {

// Builds an interleaved, packed format whose sizes all follow from the channel count and sample
// width. Two float channels give 2 * 32 / 8 = 8 bytes per frame; mono 16-bit gives 2. One packet
// is one frame, so packet counts in the converter calls are frame counts.
AudioStreamBasicDescription Pcm(double rate, UInt32 channels, bool isFloat) {
  AudioStreamBasicDescription f{};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                   kAudioFormatFlagIsPacked;
  f.mBitsPerChannel = isFloat ? 32 : 16;
  f.mChannelsPerFrame = channels;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = channels * f.mBitsPerChannel / 8;
  f.mBytesPerPacket = f.mBytesPerFrame;
  return f;
}

// A 1 kHz sine at half scale on every channel (or only on the even ones), as
// float frames.
struct SineSource {
  double rate;
  UInt32 channels;
  bool evenOnly = false;
  // Runs on across callbacks, so consecutive blocks join without a phase jump however many frames
  // each call asks for. A jump would show up as distortion in the fit.
  uint64_t frame = 0;
  // Holds the samples the converter reads after Proc returns, so it must outlive the call. The
  // next callback overwrites it.
  std::vector<float> block;
  static OSStatus Proc(AudioConverterRef, UInt32* frames, AudioBufferList* data,
                       AudioStreamPacketDescription**, void* user) {
    auto* s = static_cast<SineSource*>(user);
    // The request is met in full and *frames is left as it came, so the source never runs dry.
    s->block.resize(static_cast<size_t>(*frames) * s->channels);
    for (UInt32 i = 0; i < *frames; i++, s->frame++) {
      // The phase comes from the frame number, not from a running sum, so rounding does not build
      // up. At 48 kHz a period is 48 frames, and frame 12 is the peak, 0.5.
      const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * s->frame / s->rate));
      for (UInt32 c = 0; c < s->channels; c++) s->block[i * s->channels + c] = s->evenOnly && c % 2 ? 0 : v;
    }
    data->mBuffers[0].mData = s->block.data();
    data->mBuffers[0].mDataByteSize = static_cast<UInt32>(s->block.size() * sizeof(float));
    data->mBuffers[0].mNumberChannels = s->channels;
    return 0;
  }
};

TEST(PcmConverter, SineAt48kStereoFloatReaches32kMono16WithinBounds) {
  platform::coreaudio::InstallPcmConverters();
  AudioStreamBasicDescription in = Pcm(48000, 2, true), out = Pcm(32000, 1, false);
  AudioConverterRef conv = nullptr;
  ASSERT_EQ(AudioConverterNew(&in, &out, &conv), 0);
  SineSource source;
  source.rate = 48000;
  source.channels = 2;
  std::vector<double> samples;
  std::vector<int16_t> block(320);
  for (int b = 0; b < 150; b++) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    // 320 mono frames of 2 bytes each.
    list.mBuffers[0].mDataByteSize = 640;
    list.mBuffers[0].mData = block.data();
    // Goes in as the room available and comes back as the frames delivered, so it is set afresh
    // for each pull.
    UInt32 frames = 320;
    ASSERT_EQ(AudioConverterFillComplexBuffer(conv, &SineSource::Proc, &source, &frames, &list, nullptr), 0);
    ASSERT_EQ(frames, 320u) << "block " << b;  // every pull is a whole block
    // Skips 3200 frames, 100 ms at 32 kHz, which leaves 140 blocks or 44800 samples to measure.
    if (b >= 10) {
      for (int16_t s : block) samples.push_back(s / 32768.0);
    }
  }
  const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(samples, 32000, 1000);
  const double bestF = m.frequency, amplitude = m.amplitude, thdnDb = m.thdnDb;
  // Level against the source's peak of 0.5. The 0.2 dB allowed below admits amplitudes from about
  // 0.489 to 0.512.
  const double levelDb = 20 * std::log10(amplitude / 0.5);
  std::printf("1 kHz through the converter: %.2f Hz, level %+.3f dB, THD+N %.1f dB\n", bestF, levelDb, thdnDb);
  EXPECT_NEAR(bestF, 1000.0, 1.0);
  EXPECT_NEAR(levelDb, 0.0, 0.2);
  EXPECT_LE(thdnDb, -60.0);
  EXPECT_EQ(AudioConverterDispose(conv), 0);
}

// Devices may have up to 64 channels; beyond the eight with standard layouts
// mono is the mean of all channels and stereo takes the even channels left
// and the odd ones right. A sine on every channel (or on the even ones only)
// at 48 kHz, converted to the engine's 32 kHz 16-bit mono or stereo.
TEST(PcmConverter, WideDevicesMixToMonoAndStereoKeepingTheLevel) {
  platform::coreaudio::InstallPcmConverters();
  // The rows with the sine on even channels only tell left from right, which equal channels
  // cannot. They also catch summing in place of averaging: 36 inputs have 18 even ones, and their
  // plain sum would be about 25 dB too loud. For mono rows rightDb is not read.
  struct Case {
    UInt32 inChannels, outChannels;
    bool evenOnly;
    double leftDb, rightDb;  // level of each output channel against the sine; -99: silent
  } cases[] = {
      {1, 1, false, 0, 0},     {2, 1, false, 0, 0},      {9, 1, false, 0, 0},     {16, 1, false, 0, 0},
      {36, 1, false, 0, 0},    {64, 1, false, 0, 0},     {16, 2, false, 0, 0},    {36, 2, true, 0, -99},
      {64, 2, true, 0, -99},   {9, 2, true, 0, -99},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message. A failed ASSERT still ends the whole test, so later
    // rows do not run.
    SCOPED_TRACE(testing::Message() << c.inChannels << " -> " << c.outChannels << (c.evenOnly ? " (even)" : ""));
    AudioStreamBasicDescription in = Pcm(48000, c.inChannels, true), out = Pcm(32000, c.outChannels, false);
    AudioConverterRef conv = nullptr;
    ASSERT_EQ(AudioConverterNew(&in, &out, &conv), 0);
    SineSource source;
    source.rate = 48000;
    source.channels = c.inChannels;
    source.evenOnly = c.evenOnly;
    std::vector<double> channel[2];
    std::vector<int16_t> block(320 * c.outChannels);
    for (int b = 0; b < 60; b++) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0].mNumberChannels = c.outChannels;
      list.mBuffers[0].mDataByteSize = static_cast<UInt32>(block.size() * 2);
      list.mBuffers[0].mData = block.data();
      UInt32 frames = 320;
      ASSERT_EQ(AudioConverterFillComplexBuffer(conv, &SineSource::Proc, &source, &frames, &list, nullptr), 0);
      ASSERT_EQ(frames, 320u);
      // The block test sits in the loop condition, so the first ten blocks are pulled but not
      // kept. Fifty remain, 16000 samples per channel.
      for (UInt32 i = 0; b >= 10 && i < frames; i++) {
        for (UInt32 k = 0; k < c.outChannels; k++) channel[k].push_back(block[i * c.outChannels + k] / 32768.0);
      }
    }
    for (UInt32 k = 0; k < c.outChannels; k++) {
      const double want = k == 0 ? c.leftDb : c.rightDb;
      // A silent channel has no sine to fit and no finite level in dB, so its peak is checked
      // instead. The limit lets through 16-bit values up to 32, since 32 / 32768 is just under
      // 0.001.
      if (want < -90) {
        double peak = 0;
        for (double v : channel[k]) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 1e-3) << "channel " << k;
        continue;
      }
      const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(channel[k], 32000, 1000);
      EXPECT_NEAR(m.frequency, 1000.0, 1.0) << "channel " << k;
      EXPECT_NEAR(20 * std::log10(m.amplitude / 0.5), want, 0.2) << "channel " << k;
      EXPECT_LE(m.thdnDb, -60.0) << "channel " << k;
    }
    EXPECT_EQ(AudioConverterDispose(conv), 0);
  }
}

// The engine's stereo or mono playout onto a wide output device: every
// channel carries it at its level.
TEST(PcmConverter, MonoPlayoutSpreadsOverEveryChannelOfAWideDevice) {
  platform::coreaudio::InstallPcmConverters();
  // Rate and sample type match on both sides, so only the spreading over channels is exercised.
  AudioStreamBasicDescription in = Pcm(48000, 1, true), out = Pcm(48000, 24, true);
  AudioConverterRef conv = nullptr;
  ASSERT_EQ(AudioConverterNew(&in, &out, &conv), 0);
  SineSource source;
  source.rate = 48000;
  source.channels = 1;
  std::vector<float> block(480 * 24);
  std::vector<std::vector<double>> channels(24);
  for (int b = 0; b < 40; b++) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 24;
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(block.size() * sizeof(float));
    list.mBuffers[0].mData = block.data();
    UInt32 frames = 480;
    ASSERT_EQ(AudioConverterFillComplexBuffer(conv, &SineSource::Proc, &source, &frames, &list, nullptr), 0);
    for (UInt32 i = 0; b >= 5 && i < frames; i++) {
      // Output is float here, so samples are taken as they are, without the 32768 scaling of the
      // 16-bit tests.
      for (int k = 0; k < 24; k++) channels[k].push_back(block[i * 24 + k]);
    }
  }
  for (int k = 0; k < 24; k++) {
    const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(channels[k], 48000, 1000);
    // Each channel must carry the full level. Dividing the signal among 24 channels would read
    // about -27.6 dB.
    EXPECT_NEAR(20 * std::log10(m.amplitude / 0.5), 0.0, 0.2) << "channel " << k;
  }
  EXPECT_EQ(AudioConverterDispose(conv), 0);
}

TEST(PcmConverter, UnsupportedLayoutsAreRefusedAndConvertersCounted) {
  platform::coreaudio::InstallPcmConverters();
  // The count covers the whole process, so the checks compare with this starting value, not with
  // zero.
  const int live = platform::audiotoolbox::LiveConverters();
  AudioStreamBasicDescription ok = Pcm(44100, 2, false);
  AudioStreamBasicDescription planar = Pcm(48000, 2, true);
  planar.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
  AudioStreamBasicDescription wide = Pcm(48000, 65, true);  // more than any device has
  AudioStreamBasicDescription odd = Pcm(48000, 2, false);
  odd.mBitsPerChannel = 24;
  AudioConverterRef conv = nullptr;
  EXPECT_NE(AudioConverterNew(&planar, &ok, &conv), 0);
  EXPECT_NE(AudioConverterNew(&wide, &ok, &conv), 0);
  EXPECT_NE(AudioConverterNew(&odd, &ok, &conv), 0);
  // A refused creation must leave nothing counted as live.
  EXPECT_EQ(platform::audiotoolbox::LiveConverters(), live);
  // Equal input and output formats are accepted too. The calls below need a real converter, hence
  // ASSERT.
  ASSERT_EQ(AudioConverterNew(&ok, &ok, &conv), 0);
  EXPECT_EQ(platform::audiotoolbox::LiveConverters(), live + 1);
  UInt32 bitRate = 64000;
  // An encoder bit rate means nothing to PCM output. The size passed is right for the value, so
  // the refusal concerns the property itself.
  EXPECT_NE(AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof(bitRate), &bitRate), 0);
  EXPECT_EQ(AudioConverterDispose(conv), 0);
  EXPECT_EQ(platform::audiotoolbox::LiveConverters(), live);
}

}  // namespace
