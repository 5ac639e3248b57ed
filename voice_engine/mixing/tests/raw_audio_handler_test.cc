/*
 * Drives RawAudioHandler with 10 ms frames and checks when the observer is called, what it is
 * given and what ends up in the frame. Each test sets the handler's rate, channels and sample
 * count; the frame-based tests then run CheckRawAudioDataFormat before the read, read-write or
 * write call, while the mixed stream goes straight in. The observer is reached through the global
 * ExternalAudioFrameObserver, so an Installed guard ties it to the test's scope. Ramp samples that
 * encode block and position make a delay or a lost block visible in the values.
 */
#include "voice_engine/mixing/files/raw_audio_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace TavixRTC {
namespace {

class Observer : public tavix::media::IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame& f) override { return Take(f, 0); }
  bool onPlaybackAudioFrame(AudioFrame& f) override { return Take(f, 1); }
  bool onMixedAudioFrame(AudioFrame& f) override { return Take(f, 2); }
  bool onPlaybackAudioFrameBeforeMixing(unsigned int, AudioFrame&) override { return true; }

  // Shared by the three counting callbacks; the index says which stream called: 0 recorded, 1
  // playback, 2 mixed. The samples are copied to seen before they are changed, so seen holds what
  // the handler delivered and not the answer.
  bool Take(AudioFrame& f, int call) {
    calls[call]++;
    last = f;
    seen.assign(f.buffer, f.buffer + f.samples * f.channels);
    for (int i = 0; i < f.samples * f.channels; i++) {
      if (write_value_set) {
        f.buffer[i] = write_value;
      } else if (negate) {
        f.buffer[i] = static_cast<int16_t>(-f.buffer[i]);
      }
    }
    return answer;
  }
  int calls[3] = {0, 0, 0};
  AudioFrame last;
  std::vector<int16_t> seen;
  bool answer = true;
  bool negate = false;
  bool write_value_set = false;
  int16_t write_value = 0;
};

// Installs the observer for one test.
struct Installed {
  explicit Installed(Observer* o) { ExternalAudioFrameObserver = o; }
  // Cleared because the observer lives on the test's stack and the global would otherwise outlive
  // it.
  ~Installed() { ExternalAudioFrameObserver = nullptr; }
};

// Fills 10 ms with a ramp that restarts at 1000 × block, the same value in each channel: sample 5
// of mono block 3 is 3005.
void Frame(AudioFrame& f, int rate, int channels, int block) {
  f.sample_rate_hz_ = rate;
  f.num_channels_ = channels;
  f.length_per_channel_ = rate / 100;
  for (int i = 0; i < f.SampleCount(); i++)
    f.samples_[i] = static_cast<int16_t>(1000 * block + i / channels);
}

TEST(RawAudioHandlerTest, Checks) {
  AudioFrame f;
  Frame(f, 48000, 2, 0);
  struct {
    int rate, channels, required;
    bool ok;
  } cases[] = {{16000, 1, 160, true}, {16000, 1, 100, false}, {16000, 1, 480, true},
               {-1, -1, -1, true},    {48000, 2, 3840, true}, {48000, 2, 4000, false},
               {-1, 2, 959, false}};
  for (const auto& c : cases) {
    RawAudioHandler h;
    h.sample_rate_ = c.rate;
    h.channels_ = c.channels;
    h.required_samples_ = c.required;
    EXPECT_EQ(h.CheckRawAudioDataFormat(f), c.ok) << c.rate << " " << c.required;
    // This holds for the last row too: its rate is filled in although 959 samples fail the check.
    if (c.rate == -1) {
      EXPECT_EQ(h.sample_rate_, 48000);
    }
    if (c.required == -1) {
      EXPECT_EQ(h.required_samples_, 960);
    }
  }
}

TEST(RawAudioHandlerTest, ReadConvertsEveryBlockOnce) {
  Observer o;
  Installed installed(&o);
  RawAudioHandler h;
  h.sample_rate_ = 16000;
  h.channels_ = 1;
  h.required_samples_ = 160;
  AudioFrame f;
  Frame(f, 48000, 2, 0);
  ASSERT_TRUE(h.CheckRawAudioDataFormat(f));
  tavix::media::IAudioFrameObserver::AudioFrame raw;
  for (int b = 0; b < 10; b++) {
    Frame(f, 48000, 2, b);
    const int16_t before = f.samples_[5];
    // The result is inverted: false means the observer accepted. The last argument picks the
    // recorded stream (true) or the playback stream (false).
    EXPECT_FALSE(h.ProcessRawAudioDataRead(raw, f, true));
    EXPECT_EQ(f.samples_[5], before);  // read only: the frame stays
    EXPECT_EQ(o.calls[0], b + 1);
    EXPECT_EQ(o.last.samples, 160);
    EXPECT_EQ(o.last.channels, 1);
    EXPECT_EQ(o.last.samplesPerSec, 16000);
  }
  EXPECT_EQ(o.calls[1], 0);
  o.answer = false;
  EXPECT_TRUE(h.ProcessRawAudioDataRead(raw, f, false));
  EXPECT_EQ(o.calls[1], 1);
}

TEST(RawAudioHandlerTest, ReadWriteEveryThirdBlockSilentUntilTheFirstAnswer) {
  Observer o;
  o.negate = true;
  Installed installed(&o);
  RawAudioHandler h;
  h.sample_rate_ = 16000;
  h.channels_ = 1;
  h.required_samples_ = 480;
  AudioFrame f;
  Frame(f, 16000, 1, 0);
  ASSERT_TRUE(h.CheckRawAudioDataFormat(f));
  tavix::media::IAudioFrameObserver::AudioFrame raw;
  std::vector<std::vector<int16_t>> in, out;
  for (int b = 0; b < 12; b++) {
    Frame(f, 16000, 1, b);
    // Copied before the call, since the handler overwrites the frame in place.
    in.emplace_back(f.samples_, f.samples_ + 160);
    EXPECT_FALSE(h.ProcessRawAudioDataReadWrite(raw, f, true));
    out.emplace_back(f.samples_, f.samples_ + 160);
    // 480 samples are three blocks, so the calls come at b = 2, 5, 8 and 11.
    EXPECT_EQ(o.calls[0], (b + 1) / 3) << b;
  }
  for (int b = 0; b < 2; b++)
    for (int16_t v : out[static_cast<size_t>(b)]) ASSERT_EQ(v, 0) << b;
  // From the third block on: the observer's answer, two blocks late.
  for (int b = 2; b < 12; b++)
    for (int i = 0; i < 160; i++) ASSERT_EQ(out[b][i], -in[b - 2][i]) << b << " " << i;
}

TEST(RawAudioHandlerTest, WriteReplacesTheFrameUnlessRefused) {
  Observer o;
  o.write_value_set = true;
  o.write_value = 1234;
  Installed installed(&o);
  RawAudioHandler h;
  h.sample_rate_ = 16000;
  h.channels_ = 1;
  h.required_samples_ = 320;
  AudioFrame f;
  Frame(f, 16000, 1, 0);
  ASSERT_TRUE(h.CheckRawAudioDataFormat(f));
  tavix::media::IAudioFrameObserver::AudioFrame raw;
  for (int b = 0; b < 4; b++) {
    Frame(f, 16000, 1, b);
    EXPECT_FALSE(h.ProcessRawAudioDataWrite(raw, f, false));
    for (int i = 0; i < 160; i++) ASSERT_EQ(f.samples_[i], 1234);
  }
  // One call yields 320 samples, enough for two blocks, so the observer is asked at b = 0 and b =
  // 2 only. Nothing is left over for the refused call that follows.
  EXPECT_EQ(o.calls[1], 2);
  o.answer = false;
  Frame(f, 16000, 1, 9);
  EXPECT_TRUE(h.ProcessRawAudioDataWrite(raw, f, false));
  EXPECT_EQ(f.samples_[10], 9000 + 10);  // unchanged
  // The observer's format differs from the stream's: converted back.
  RawAudioHandler up;
  up.sample_rate_ = 16000;
  up.channels_ = 1;
  up.required_samples_ = 160;
  o.answer = true;
  Frame(f, 48000, 2, 0);
  ASSERT_TRUE(up.CheckRawAudioDataFormat(f));
  for (int b = 0; b < 20; b++) {
    Frame(f, 48000, 2, b);
    EXPECT_FALSE(up.ProcessRawAudioDataWrite(raw, f, false));
  }
  // Samples 500 and 501 are the left and right of one instant, so the mono answer must reach both
  // channels. Only the last of 20 blocks is looked at, after the conversion has had time to
  // settle.
  EXPECT_EQ(f.samples_[500], 1234);
  EXPECT_EQ(f.samples_[501], 1234);
}

TEST(RawAudioHandlerTest, NoObserverAndMixedStream) {
  ExternalAudioFrameObserver = nullptr;
  RawAudioHandler h;
  h.sample_rate_ = 32000;
  h.channels_ = 1;
  h.required_samples_ = 320;
  AudioFrame f;
  Frame(f, 32000, 1, 1);
  ASSERT_TRUE(h.CheckRawAudioDataFormat(f));
  tavix::media::IAudioFrameObserver::AudioFrame raw;
  // Without an observer each call returns true, as for a refusal, and the frame keeps its ramp:
  // 1000 + 3 at sample 3.
  EXPECT_TRUE(h.ProcessRawAudioDataRead(raw, f, true));
  EXPECT_TRUE(h.ProcessRawAudioDataReadWrite(raw, f, true));
  EXPECT_TRUE(h.ProcessRawAudioDataWrite(raw, f, true));
  EXPECT_EQ(f.samples_[3], 1003);

  Observer o;
  Installed installed(&o);
  std::vector<int16_t> mono(160, 77);
  RawAudioHandler mixed;
  mixed.sample_rate_ = 16000;
  mixed.channels_ = 1;
  mixed.required_samples_ = 320;
  // False here even though the observer was not called: 160 of the 320 samples are only collected,
  // and the second block completes them.
  EXPECT_FALSE(mixed.ProcessMixedRawAudioData(raw, mono.data(), 16000, 160));
  EXPECT_EQ(o.calls[2], 0);
  EXPECT_FALSE(mixed.ProcessMixedRawAudioData(raw, mono.data(), 16000, 160));
  EXPECT_EQ(o.calls[2], 1);
  EXPECT_EQ(o.seen, std::vector<int16_t>(320, 77));
  // A mono 48 kHz mix to a stereo 16 kHz observer.
  RawAudioHandler converted;
  converted.sample_rate_ = 16000;
  converted.channels_ = 2;
  converted.required_samples_ = 320;
  std::vector<int16_t> mono48(480, 500);
  for (int b = 0; b < 5; b++) converted.ProcessMixedRawAudioData(raw, mono48.data(), 48000, 480);
  // 320 samples in stereo are 160 per channel, one 10 ms block, so five blocks make five calls on
  // top of the earlier one.
  EXPECT_EQ(o.calls[2], 6);
  EXPECT_EQ(o.last.channels, 2);
}

}  // namespace
}  // namespace TavixRTC
