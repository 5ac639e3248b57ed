// Speech through the platform device's capture conversion against sox's own
// conversion of the same file to 32 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

using namespace platform::coreaudio;
using kolvane::test::RecordingTransport;

// The defaults fail the tests: a gain of 0 is minus infinity in dB, and an SNR of 0 is below the
// 35 dB asked for.
struct Comparison {
  int lag = 0;  // samples |test| runs behind |ref|
  double gain = 0;
  double snrDb = 0;
};

// Aligns |test| to |ref| over 1 s from 0.5 s (lags 0 to 300 ms), fits the
// gain and gives the signal-to-noise ratio of the difference.
Comparison Compare(const std::vector<double>& test, const std::vector<int16_t>& ref) {
  // Counted in samples at 32 kHz, so both inputs must be mono at that rate.
  const size_t start = 16000, length = 32000;
  const int maxLag = 9600;
  Comparison c;
  // |test| needs 57600 samples (1.8 s), as it is read up to the longest lag past the span; |ref|
  // needs 48000.
  if (test.size() < start + length + maxLag || ref.size() < start + length) return c;
  double best = -1e300;
  for (int lag = 0; lag <= maxLag; lag++) {
    double sum = 0;
    // Every second sample is enough to find the peak and halves the work; the gain and the noise
    // below use all of them.
    for (size_t i = start; i < start + length; i += 2) sum += test[i + lag] * ref[i];
    if (sum > best) {
      best = sum;
      c.lag = lag;
    }
  }
  double rr = 0, cr = 0;
  for (size_t i = start; i < start + length; i++) {
    rr += static_cast<double>(ref[i]) * ref[i];
    cr += test[i + c.lag] * ref[i];
  }
  // This is the least-squares gain, the one that leaves the smallest difference: a |test| at half
  // of |ref| gives 0.5. A plain level change therefore does not count as noise.
  c.gain = cr / rr;
  double signal = 0, noise = 0;
  for (size_t i = start; i < start + length; i++) {
    const double r = c.gain * ref[i];
    signal += r * r;
    // Whatever the scaled reference does not explain is noise: conversion errors, but also gaps,
    // repeated blocks or a delay that drifts within the second.
    noise += (test[i + c.lag] - r) * (test[i + c.lag] - r);
  }
  c.snrDb = 10 * std::log10(signal / noise);
  return c;
}

// A virtual microphone plays the 48 kHz file into the module, and what reaches the transport is
// compared with sox's conversion of the same file.
TEST(SpeechCapture, MaleSpeechAt48kMatchesSoxAt32k) {
  const std::string source = kolvane::test::SpeechFile("en_male_48k.wav");
  if (source.empty()) GTEST_SKIP() << "no speech files";
  kolvane::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string reference = dir.file("sox_32k.wav");
  // The rate stands after the input and before the output name, so sox applies it to the output.
  // The quotes keep a path with spaces in one piece.
  ASSERT_EQ(std::system(("sox '" + source + "' -r 32000 '" + reference + "'").c_str()), 0);
  kolvane::test::Wav ref;
  ASSERT_TRUE(kolvane::test::ReadWav(reference, &ref));
  ASSERT_EQ(ref.channels, 1);

  // Starting from an empty list makes the device added below the only one, so that index 0 selects
  // it.
  ResetVirtualDevices();
  VirtualDeviceDescription mic;
  mic.inputChannels = 1;
  mic.outputChannels = 0;
  mic.sampleRate = 48000;
  AudioDeviceID id = AddVirtualDevice(mic);
  InputSource wav;
  wav.kind = InputSource::kWav;
  wav.wavPath = source;
  ASSERT_TRUE(SetVirtualDeviceInput(id, wav));
  SetDefaultVirtualDevice(true, id);
  FlushNotificationsForTesting();
  TavixRTC::Config config;
  TavixRTC::AudioDeviceModule* adm =
      TavixRTC::CreateAudioDeviceModule(config, 3, TavixRTC::AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm, nullptr);
  adm->AddRef();
  RecordingTransport transport;
  adm->RegisterAudioCallback(&transport);
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  // At 320 samples a block, 300 blocks are 96000 samples, well above the 57600 that Compare needs.
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 300; }));
  ASSERT_EQ(adm->StopRecording(), 0);
  adm->Release();
  ResetVirtualDevices();

  std::vector<double> cap;
  for (const auto& b : transport.Recorded()) {
    // The samples keep their 16-bit scale, the same as the reference; otherwise the gain could not
    // come out near 1.
    for (int16_t s : b.samples) cap.push_back(s);
  }
  const Comparison c = Compare(cap, ref.samples);
  std::printf("speech capture against sox: lag %d samples, gain %.3f, SNR %.1f dB\n", c.lag, c.gain, c.snrDb);
  // Half a decibel either way allows a gain of about 0.944 to 1.059.
  EXPECT_NEAR(20 * std::log10(c.gain), 0.0, 0.5);
  EXPECT_GE(c.snrDb, 35.0);
}

// Female speech at 16 kHz, made 32 kHz by sox, is what the engine plays; the
// device runs at 44.1 kHz and writes a WAV, which sox reads back at 32 kHz.
TEST(SpeechCapture, FemaleSpeechPlayedAt44kMatchesWhatTheEngineGave) {
  const std::string source = kolvane::test::SpeechFile("en_female_16k.wav");
  if (source.empty()) GTEST_SKIP() << "no speech files";
  kolvane::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string engine32 = dir.file("engine_32k.wav"), played = dir.file("played_44k.wav"),
                    back32 = dir.file("back_32k.wav");
  ASSERT_EQ(std::system(("sox '" + source + "' -r 32000 '" + engine32 + "'").c_str()), 0);
  kolvane::test::Wav engine;
  ASSERT_TRUE(kolvane::test::ReadWav(engine32, &engine));

  // Hands the speech out in place of the base class's signal, while the base goes on counting the
  // requests that WaitFor looks at below.
  class Speaker : public RecordingTransport {
   public:
    explicit Speaker(const std::vector<int16_t>& s) : speech(s) {}
    int32_t NeedMorePlayData(const uint32_t n, const uint8_t b, const uint8_t c, const uint32_t r, void* out,
                             uint32_t& made) override {
      // Counted by the base; its ramp is then replaced by the speech.
      RecordingTransport::NeedMorePlayData(n, b, c, r, out, made);
      int16_t* o = static_cast<int16_t*>(out);
      for (uint32_t i = 0; i < n; i++, position++) {
        // |position| moves once per frame, so all channels carry the same sample; past the end of
        // the speech there is silence.
        const int16_t v = position < speech.size() ? speech[position] : 0;
        for (uint32_t k = 0; k < c; k++) o[i * c + k] = v;
      }
      made = n;
      return 0;
    }
    // Only a reference: |engine| must outlive the speaker and its samples must not change during
    // playout.
    const std::vector<int16_t>& speech;
    size_t position = 0;
  } speaker(engine.samples);

  ResetVirtualDevices();
  VirtualDeviceDescription out;
  out.outputChannels = 2;
  out.sampleRate = 44100;
  AudioDeviceID id = AddVirtualDevice(out);
  // The WAV is attached before the module starts playing, so the file has the speech from its
  // beginning.
  ASSERT_TRUE(SetVirtualDeviceOutputWav(id, played));
  SetDefaultVirtualDevice(false, id);
  FlushNotificationsForTesting();
  TavixRTC::Config config;
  TavixRTC::AudioDeviceModule* adm =
      TavixRTC::CreateAudioDeviceModule(config, 4, TavixRTC::AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm, nullptr);
  adm->AddRef();
  adm->RegisterAudioCallback(&speaker);
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_TRUE(speaker.WaitFor([](RecordingTransport& t) { return t.RequestsLocked() >= 300; }));
  ASSERT_EQ(adm->StopPlayout(), 0);
  adm->Release();
  ResetVirtualDevices();  // closes the WAV

  // Mixing down to one channel keeps the level, because both channels were given the same samples.
  ASSERT_EQ(std::system(("sox '" + played + "' -r 32000 -c 1 '" + back32 + "'").c_str()), 0);
  kolvane::test::Wav back;
  ASSERT_TRUE(kolvane::test::ReadWav(back32, &back));
  std::vector<double> heard(back.samples.begin(), back.samples.end());
  // The playout delay appears as the lag, which has to lie within the 0 to 300 ms that Compare
  // searches.
  const Comparison c = Compare(heard, engine.samples);
  std::printf("speech playout against the engine's audio: lag %d samples, gain %.3f, SNR %.1f dB\n", c.lag,
              c.gain, c.snrDb);
  EXPECT_NEAR(20 * std::log10(c.gain), 0.0, 0.5);
  EXPECT_GE(c.snrDb, 35.0);
}

}  // namespace
