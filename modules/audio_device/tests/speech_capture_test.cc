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

TEST(SpeechCapture, MaleSpeechAt48kMatchesSoxAt32k) {
  const std::string source = kolvane::test::SpeechFile("en_male_48k.wav");
  if (source.empty()) GTEST_SKIP() << "no speech files";
  kolvane::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string reference = dir.file("sox_32k.wav");
  ASSERT_EQ(std::system(("sox '" + source + "' -r 32000 '" + reference + "'").c_str()), 0);
  kolvane::test::Wav ref;
  ASSERT_TRUE(kolvane::test::ReadWav(reference, &ref));
  ASSERT_EQ(ref.channels, 1);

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
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 300; }));
  ASSERT_EQ(adm->StopRecording(), 0);
  adm->Release();
  ResetVirtualDevices();

  std::vector<double> cap;
  for (const auto& b : transport.Recorded()) {
    for (int16_t s : b.samples) cap.push_back(s);
  }
  // The capture began at the file's start, give or take the pipeline: the
  // best alignment within the first 150 ms, over a 1 s stretch from 0.5 s.
  const size_t start = 16000, length = 32000;
  ASSERT_GT(cap.size(), start + length + 5000);
  ASSERT_GT(ref.samples.size(), start + length + 5000);
  int bestLag = 0;
  double best = -1e300;
  for (int lag = -4800; lag <= 4800; lag++) {
    double sum = 0;
    for (size_t i = start; i < start + length; i += 2) sum += cap[i] * ref.samples[i - lag];
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  double rr = 0, cr = 0;
  for (size_t i = start; i < start + length; i++) {
    const double r = ref.samples[i - bestLag];
    rr += r * r;
    cr += cap[i] * r;
  }
  const double gain = cr / rr;
  double signal = 0, noise = 0;
  for (size_t i = start; i < start + length; i++) {
    const double r = gain * ref.samples[i - bestLag];
    signal += r * r;
    noise += (cap[i] - r) * (cap[i] - r);
  }
  const double snr = 10 * std::log10(signal / noise);
  std::printf("speech capture against sox: lag %d samples, gain %.3f, SNR %.1f dB\n", bestLag, gain, snr);
  EXPECT_NEAR(20 * std::log10(gain), 0.0, 0.5);
  EXPECT_GE(snr, 35.0);
}

}  // namespace
